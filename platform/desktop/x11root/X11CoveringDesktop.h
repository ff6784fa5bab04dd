// Finding a desktop window that covers the root: a file manager's or a
// desktop environment's own window of type _NET_WM_WINDOW_TYPE_DESKTOP,
// which shows its own picture over the root's background.
#pragma once
#include <X11/Xlib.h>

#include <string>

namespace platform::x11 {

struct CoveringDesktop {
    Window window = 0;
    std::string program;  // WM_CLASS as "name", "class"; empty when unset
};

// Among the root's viewable children (and, for a window manager's frame,
// the client inside it) the windows of type _NET_WM_WINDOW_TYPE_DESKTOP that
// together cover each of the n points; false when some point stays
// uncovered. A few round trips per top-level window: call it when the
// windows change, not on every read. Trap errors around it (windows may go
// while we look).
bool find_covering_desktop(Display *display, Window root, const int *xs, const int *ys, int n, CoveringDesktop *found);

}  // namespace platform::x11
