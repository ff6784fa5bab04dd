// Putting the desktop back as the user had it.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Application.h"
#include "Report.h"
#include "app/Running.h"
#include "desktop/Desktop.h"
#include "x11/Connection.h"
#include "x11/Names.h"

namespace {

// Whether an application of SIGNATURE holds its instance name on the X
// display NAME for this user (on any screen). False when the display
// cannot be reached: then nothing of ours can be drawing on it.
bool running_on_display(const std::string &name, const char *signature) {
    platform::Result<Display *> connection = platform::x11::connect_display(name.c_str());
    if (!connection) {
        report_debug("restore: no display %s (%s), so no Halcyra runs on it", printable(name).c_str(),
                     connection.Reason().c_str());
        return false;
    }
    Display *dpy = connection.Take();
    bool held = false;
    for (int screen = 0; screen < ScreenCount(dpy) && !held; screen++) {
        std::string selection = platform::instance_name(signature ? signature : "", (unsigned long)getuid(), screen);
        if (selection.empty()) continue;
        Atom atom = XInternAtom(dpy, selection.c_str(), False);
        held = XGetSelectionOwner(dpy, atom) != None;
    }
    platform::x11::close_connection(dpy);
    return held;
}

}  // namespace

int restore_desktop_settings(const char *signature) {
    const std::string program = platform::program_display_name(program_invocation_short_name);
    // Any instance of this user, on any display or none the environment
    // names, would record and set its own values again at once.
    platform::Result<bool> running = platform::application_running(signature);
    if (!running) {
        report_trouble("cannot tell whether %s is running: %s; quit it first, then restore", program.c_str(),
                       printable(running.Reason()).c_str());
        return 1;
    }
    if (*running) {
        report_trouble("%s is running and would set its colour again: quit it first, then restore", program.c_str());
        return 1;
    }
    platform::DesktopContext context;
    const char *display = std::getenv("DISPLAY");
    if (display && *display) {
        platform::x11::install_error_handlers();
        context.x11Display = display;
        if (running_on_display(context.x11Display, signature)) {
            report_trouble("%s is running on %s and would set its colour again: quit it first, then restore",
                           program.c_str(), printable(display).c_str());
            return 1;
        }
    }
    return platform::restore_desktop(context);
}
