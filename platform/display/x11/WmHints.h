// What a window tells the window manager: its size and position hints
// (USPosition + StaticGravity, so the content lands at the requested point),
// the functions it may offer, titles, WM_CLASS, protocols and window type.
#pragma once
#include <X11/Xlib.h>

#include <string>

#include "display/Presenter.h"

namespace platform {

// The atoms the presenter uses, interned in one round trip.
struct PresenterAtoms {
    Atom protocols = 0, deleteWindow = 0, netWmName = 0, netWmIconName = 0, utf8 = 0, supportingCheck = 0,
         activeWindow = 0, windowType = 0, typeNormal = 0, typeDialog = 0, typePopupMenu = 0, netWmPid = 0,
         motifHints = 0, netWmIcon = 0;

    bool Intern(Display *display);
};

// WM_NORMAL_HINTS for the content at (x, y), width x height (fixed when the
// window is not resizable), and _MOTIF_WM_HINTS when the window offers less
// than every function.
void set_size_hints(Display *display, Window window, const WindowSpec &spec, int x, int y, int width, int height,
                    const PresenterAtoms &atoms);
// WM_HINTS, WM_CLASS (the program's name), WM_PROTOCOLS (WM_DELETE_WINDOW),
// _NET_WM_PID and, when the executable carries an icon, _NET_WM_ICON of a
// top-level window.
void set_top_level_hints(Display *display, Window window, const PresenterAtoms &atoms);
// _NET_WM_WINDOW_TYPE for the kind of window.
void set_window_type(Display *display, Window window, WindowKind kind, const PresenterAtoms &atoms);
// The title: _NET_WM_NAME and _NET_WM_ICON_NAME in UTF-8, WM_NAME and
// WM_ICON_NAME in Latin-1.
void set_title(Display *display, Window window, const std::string &title, const PresenterAtoms &atoms);

}  // namespace platform
