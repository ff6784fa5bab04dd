/*
 * Finds out whether windows of the desktop type lie over a given set of points of the root window,
 * and names one such window. Each viewable top-level window that is, or directly holds, a
 * desktop-type window marks the points inside its rectangle. The answer is yes when no point is
 * left unmarked, even if it took several windows to cover them.
 */
#include "desktop/x11root/X11CoveringDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

namespace platform::x11 {

namespace {

bool has_type(Display *display, Window window, Atom typeProperty, Atom desktopType) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    // Reads at most 32 atoms, as the length counts 32-bit units. A window may list several types,
    // and a match anywhere among them is enough.
    if (XGetWindowProperty(display, window, typeProperty, 0, 32, False, XA_ATOM, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_ATOM && format == 32 && data) {
        // Xlib hands over format 32 data as an array of long, even where long has 64 bits, so
        // stepping by 32-bit integers would misread it.
        const unsigned long *atoms = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < items && !found; i++) found = atoms[i] == desktopType;
    }
    if (data) XFree(data);
    return found;
}

std::string program_of(Display *display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return "";
    std::string s = std::string("\"") + (hint.res_name ? hint.res_name : "") + "\", \"" +
                    (hint.res_class ? hint.res_class : "") + "\"";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return s;
}

// The window itself when it is of the desktop type, else such a window
// directly inside it (a frame's client); 0 for none.
Window desktop_window(Display *display, Window window, Atom typeProperty, Atom desktopType) {
    if (has_type(display, window, typeProperty, desktopType)) return window;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(display, window, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; i++)
            if (has_type(display, children[i], typeProperty, desktopType)) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool find_covering_desktop(Display *display, Window root, const int *xs, const int *ys, int n, CoveringDesktop *found) {
    Atom typeProperty = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom desktopType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &r, &parent, &children, &count)) return false;
    std::vector<bool> covered((size_t)n, false);
    CoveringDesktop first;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        Window desktop = desktop_window(display, children[i], typeProperty, desktopType);
        if (!desktop) continue;
        // x and y give the outer corner of the border, so the border counts twice: x 10, width 100
        // and border 2 make right 114, with 113 the last covered column.
        int right = a.x + a.width + 2 * a.border_width, bottom = a.y + a.height + 2 * a.border_width;
        bool any = false;
        for (int k = 0; k < n; k++) {
            if (xs[k] >= a.x && xs[k] < right && ys[k] >= a.y && ys[k] < bottom) {
                covered[(size_t)k] = true;
                any = true;
            }
        }
        // XQueryTree lists children from bottom to top, so this keeps the lowest covering window.
        // The rectangle tested is the top-level window's, while the one recorded may be the client
        // inside it.
        if (any && !first.window) {
            first.window = desktop;
            first.program = program_of(display, desktop);
        }
    }
    if (children) XFree(children);
    // One uncovered point is enough for a no, and found is then left untouched.
    for (int k = 0; k < n; k++)
        if (!covered[(size_t)k]) return false;
    *found = first;
    return true;
}

}  // namespace platform::x11
