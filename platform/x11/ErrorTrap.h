// Catching the protocol errors of a few requests.
//
// Installed by connect_display (Connection.h), the error handler gives each
// protocol error to the innermost trap alive on the calling thread for the
// Display it came from; errors nobody traps are ignored.
#pragma once
#include <X11/Xlib.h>

namespace platform::x11 {

int handle_error(Display *display, XErrorEvent *event);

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

private:
    friend int handle_error(Display *, XErrorEvent *);
    Display *fDisplay;
    ErrorTrap *fPrevious;
    bool fSync;
    int fError = 0;
};

}  // namespace platform::x11
