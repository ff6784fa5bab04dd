#include "x11/ErrorTrap.h"

#include "x11/Connection.h"

namespace platform::x11 {

namespace {
thread_local ErrorTrap *tTrap = nullptr;
}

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
