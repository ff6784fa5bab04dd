#include "display/x11/XErrors.h"

#include <map>
#include <mutex>

namespace platform::x11 {

namespace {
std::once_flag gInstallOnce;
std::mutex gLostMutex;
struct ConnectionState {
    std::function<void()> callback;
    bool lost = false;
};
std::map<Display *, ConnectionState> gConnections;

thread_local ErrorTrap *tTrap = nullptr;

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

int handle_error(Display *display, XErrorEvent *event) {
    for (ErrorTrap *trap = tTrap; trap; trap = trap->fPrevious) {
        if (trap->fDisplay == display) {
            if (trap->fError == 0) trap->fError = event->error_code;
            return 0;
        }
    }
    // An error nobody waits for (a window that vanished between our request
    // and the server's handling of it): ignore it.
    return 0;
}

void install_error_handlers() {
    std::call_once(gInstallOnce, [] {
        XInitThreads();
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
    // A lost connection is left as it is: closing it would only raise the
    // I/O error again. Its memory is reclaimed at exit.
    if (!lost) XCloseDisplay(display);
}

ErrorTrap::ErrorTrap(Display *display, bool sync) : fDisplay(display), fPrevious(tTrap), fSync(sync) {
    if (fSync && !connection_lost(display)) XSync(display, False);
    fError = 0;
    tTrap = this;
}

ErrorTrap::~ErrorTrap() {
    if (fSync && !connection_lost(fDisplay)) XSync(fDisplay, False);
    tTrap = fPrevious;
}

int ErrorTrap::Sync() {
    if (!connection_lost(fDisplay)) XSync(fDisplay, False);
    return fError;
}

}  // namespace platform::x11
