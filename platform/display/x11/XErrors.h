// Process-wide X error and I/O error handling shared by every connection the
// platform opens (the presenter's and the desktop's).
//
// Xlib's default handlers end the program on any protocol error and on a lost
// connection. We install our own once: protocol errors are recorded for the
// trap active on the calling thread and otherwise ignored; a lost connection
// marks that Display dead and calls the callback registered for it instead of
// exiting.
#pragma once
#include <X11/Xlib.h>

#include <functional>

namespace platform::x11 {

// Installs the handlers (idempotent) and XInitThreads.
void install_error_handlers();

// Opens a connection with the handlers installed; NULL on failure.
Display *open_connection(const char *name);

// Called (on the thread that made the failing Xlib call) when the connection
// is lost. After that no Xlib call may be made on the Display except
// forget_connection.
void on_connection_lost(Display *display, std::function<void()> callback);
bool connection_lost(Display *display);
// Closes the connection (unless it was lost) and forgets its callback.
void close_connection(Display *display);

// After a connection is lost no Xlib call may be made on it, not even one
// that only frees memory (the thread that met the error may still hold the
// display's lock). What Xlib allocated for it (the Display, GCs) is kept
// here instead, reachable, until the process ends.
void keep_after_loss(const void *memory);

// Records the protocol errors raised by requests made on one Display from
// this thread while the trap is alive. The constructor syncs, so earlier
// errors are not counted; Sync() waits for the replies of everything issued
// so far and returns the first error code since construction (0 for none).
class ErrorTrap {
public:
    // sync false: the caller knows nothing is outstanding on the connection
    // and ends with a round trip of its own (XGetImage, Sync()); saves the
    // two round trips of construction and destruction.
    explicit ErrorTrap(Display *display, bool sync = true);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    int Sync();
    int Error() const { return fError; }  // without syncing
    void Clear() { fError = 0; }

private:
    friend int handle_error(Display *, XErrorEvent *);
    Display *fDisplay;
    ErrorTrap *fPrevious;
    bool fSync;
    int fError = 0;
};

}  // namespace platform::x11
