/*
 * Caches the root window's current workspace and workspace count, and lists monitor names on
 * request. OpenDisplay selects property events and takes the first reading; after that TakeEvents,
 * run when Fd() turns readable, reads both properties again if either changed. Results cross
 * threads through two atomics, while MonitorNames shares nothing but the stored display name.
 */
#include "desktop/xfce/XfceWorkspaces.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

#include "x11/Connection.h"

namespace platform {

void XfceWorkspaces::OpenDisplay(const std::string &name) {
    // Kept even when connecting fails, since MonitorNames connects by it later.
    fName = name;
    if (name.empty()) return;
    fDisplay = x11::connect_display(name.c_str()).Take();
    if (!fDisplay) return;
    fRoot = DefaultRootWindow(fDisplay);
    fCurrentAtom = XInternAtom(fDisplay, "_NET_CURRENT_DESKTOP", False);
    fNumberAtom = XInternAtom(fDisplay, "_NET_NUMBER_OF_DESKTOPS", False);
    // Selected before the first read, so a change that falls between the two still arrives as an
    // event.
    XSelectInput(fDisplay, fRoot, PropertyChangeMask);
    ReadDesktops();
    XFlush(fDisplay);
}

// May be called repeatedly; the workspace numbers last read stay.
void XfceWorkspaces::CloseDisplay() {
    if (fDisplay) x11::close_connection(fDisplay);
    fDisplay = nullptr;
}

int XfceWorkspaces::Fd() const { return fDisplay ? ConnectionNumber(fDisplay) : -1; }

void XfceWorkspaces::ReadDesktops() {
    auto cardinal = [&](Atom atom, long fallback) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        long value = fallback;
        // Xlib hands back format 32 items as C longs, even where long has 64 bits, hence the cast
        // below.
        if (XGetWindowProperty(fDisplay, fRoot, atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_CARDINAL && format == 32 && items == 1 && data)
            value = *reinterpret_cast<long *>(data);
        // A property of the wrong type or format can still come with a buffer.
        if (data) XFree(data);
        return value;
    };
    long current = cardinal(fCurrentAtom, 0);
    long number = cardinal(fNumberAtom, 1);
    // Each number is checked alone: a current of 1024 is kept, 1025 becomes 0, and a count of 0
    // becomes 1.
    fCurrentDesktop = current < 0 || current > kMaxWorkspace ? 0 : (int)current;
    fNumberOfDesktops = number < 1 || number > kMaxWorkspace ? 1 : (int)number;
}

bool XfceWorkspaces::TakeEvents() {
    if (!fDisplay) return false;
    bool changed = false;
    // XPending reads what the socket holds; reading the properties again
    // may queue more events behind their replies, taken in the next round.
    for (;;) {
        if (x11::connection_lost(fDisplay)) {
            CloseDisplay();
            return changed;
        }
        bool workspaces = false;
        while (XPending(fDisplay) > 0) {
            XEvent event;
            XNextEvent(fDisplay, &event);
            if (event.type == PropertyNotify &&
                (event.xproperty.atom == fCurrentAtom || event.xproperty.atom == fNumberAtom))
                workspaces = true;
        }
        if (!workspaces || x11::connection_lost(fDisplay)) break;
        ReadDesktops();
        changed = true;
        // Events already in Xlib's queue would not make the descriptor readable again, so they are
        // taken now.
        if (XEventsQueued(fDisplay, QueuedAlready) == 0) break;
    }
    if (fDisplay && x11::connection_lost(fDisplay)) CloseDisplay();
    return changed;
}

std::vector<std::string> XfceWorkspaces::MonitorNames() const {
    std::vector<std::string> names;
    Display *display = fName.empty() ? nullptr : x11::connect_display(fName.c_str()).Take();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5: 1.4 falls through to "0".
    if (display && XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5)) && !x11::connection_lost(display)) {
        int count = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count && !x11::connection_lost(display); i++) {
            char *name = XGetAtomName(display, monitors[i].name);
            // The name becomes one segment of a property path, which a slash would split.
            if (name && *name && !std::strchr(name, '/')) names.push_back(name);
            if (name) XFree(name);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (display) x11::close_connection(display);
    // Without RandR xfdesktop numbers its monitors.
    if (names.empty()) names.push_back("0");
    return names;
}

}  // namespace platform
