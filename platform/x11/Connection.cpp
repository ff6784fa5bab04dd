#include "x11/Connection.h"

#include <map>
#include <mutex>
#include <vector>

#include "Report.h"
#include "x11/ErrorTrap.h"

namespace platform::x11 {

namespace {
std::once_flag gInstallOnce;
std::mutex gLostMutex;
struct ConnectionState {
    std::function<void()> callback;
    bool lost = false;
};
std::map<Display *, ConnectionState> gConnections;

// Kept until the process ends: a presenter that ends during static
// destruction still clears it.
std::mutex gWindowsDisplayMutex;
std::string *gWindowsDisplay = new std::string;

std::mutex gKeptMutex;
std::vector<const void *> *gKept = nullptr;

int handle_io_error(Display *) {
    // The per-connection exit handler below decides what happens; returning
    // here lets Xlib go on to it.
    return 0;
}

void handle_io_exit(Display *display, void *) {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        ConnectionState &state = gConnections[display];
        if (state.lost) return;
        state.lost = true;
        callback = state.callback;
    }
    if (callback) callback();
}
}  // namespace

void install_error_handlers() {
    std::call_once(gInstallOnce, [] {
        if (!XInitThreads()) report_trouble("Xlib cannot be used from several threads here");
        XSetErrorHandler(handle_error);
        XSetIOErrorHandler(handle_io_error);
    });
}

Display *open_connection(const char *name) {
    install_error_handlers();
    Display *display = XOpenDisplay(name);
    if (!display) return nullptr;
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        gConnections[display] = ConnectionState{};
    }
    XSetIOErrorExitHandler(display, handle_io_exit, nullptr);
    return display;
}

void on_connection_lost(Display *display, std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    gConnections[display].callback = std::move(callback);
}

bool connection_lost(Display *display) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    auto it = gConnections.find(display);
    return it != gConnections.end() && it->second.lost;
}

void close_connection(Display *display) {
    if (!display) return;
    bool lost;
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        auto it = gConnections.find(display);
        lost = it != gConnections.end() && it->second.lost;
        if (it != gConnections.end()) gConnections.erase(it);
    }
    // A lost connection is left as it is: closing it would block or raise
    // the I/O error again.
    if (lost) keep_after_loss(display);
    else XCloseDisplay(display);
}

void keep_after_loss(const void *memory) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    if (!gKept) gKept = new std::vector<const void *>;
    gKept->push_back(memory);
}

void set_windows_display(const std::string &name) {
    std::lock_guard<std::mutex> lock(gWindowsDisplayMutex);
    *gWindowsDisplay = name;
}

void clear_windows_display(const std::string &name) {
    std::lock_guard<std::mutex> lock(gWindowsDisplayMutex);
    if (*gWindowsDisplay == name) gWindowsDisplay->clear();
}

std::string windows_display() {
    std::lock_guard<std::mutex> lock(gWindowsDisplayMutex);
    return *gWindowsDisplay;
}

}  // namespace platform::x11

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer reports from inside system libraries that are not built
// with it: libX11 unlocks the display twice on its way out of a lost
// connection, and GLib hands memory between its D-Bus worker and other
// threads through atomics the sanitizer cannot see. Weak, so that a program
// may give its own list.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions() {
    return "mutex:libX11.so.6\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n";
}
#endif
