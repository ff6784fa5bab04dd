/*
 * Writes the window properties that tell a window manager how to treat a window: its place and
 * size, allowed functions, type, title, class, process and icon. PresenterAtoms::Intern has to
 * succeed first, since the setters use the atoms it stores. A hint that cannot be allocated is
 * reported and the others are still written, so a window may end up with fewer hints but is never
 * refused.
 */
#include "display/x11/WmHints.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "Report.h"
#include "storage/Resources.h"
#include "x11/Names.h"
#include "x11/Properties.h"
#include "x11/Utf8.h"

namespace platform {

namespace {

struct WmFunctions {
    // False when every function is allowed; no Motif property is then written and bits goes
    // unused.
    bool restricted;
    long bits;
};

// The functions in the Motif hints that window managers read for this:
// moving always, the others as the window's flags allow.
WmFunctions functions_of(const WindowSpec &spec) {
    enum { kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32 };
    long bits = kMove;
    if (spec.resizable) bits |= kResize;
    if (spec.minimizable) bits |= kMinimize;
    // Maximizing changes the size, so a window of fixed size never offers it, whatever zoomable
    // says.
    if (spec.zoomable && spec.resizable) bits |= kMaximize;
    if (spec.closable) bits |= kClose;
    // All flags set give 2+4+8+16+32 = 62, unrestricted. Clearing resizable alone also drops
    // maximize and leaves 4+8+32 = 44, restricted.
    return {bits != (kResize | kMove | kMinimize | kMaximize | kClose), bits};
}

}  // namespace

bool PresenterAtoms::Intern(Display *display) {
    // Names and fields are paired by position: a new atom goes at the same index in both lists, or
    // the atoms after it land in the wrong fields.
    static const char *const kNames[] = {"WM_PROTOCOLS",
                                         "WM_DELETE_WINDOW",
                                         "_NET_WM_NAME",
                                         "_NET_WM_ICON_NAME",
                                         "UTF8_STRING",
                                         "_NET_SUPPORTING_WM_CHECK",
                                         "_NET_ACTIVE_WINDOW",
                                         "_NET_WM_WINDOW_TYPE",
                                         "_NET_WM_WINDOW_TYPE_NORMAL",
                                         "_NET_WM_WINDOW_TYPE_DIALOG",
                                         "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                         "_NET_WM_PID",
                                         "_MOTIF_WM_HINTS",
                                         "_NET_WM_ICON"};
    constexpr int kCount = sizeof kNames / sizeof kNames[0];
    Atom atoms[kCount] = {};
    // One round trip for all of them. False creates atoms the server does not know yet, so this
    // also works with no window manager running.
    if (!XInternAtoms(display, const_cast<char **>(kNames), kCount, False, atoms)) return false;
    Atom *fields[kCount] = {&protocols,       &deleteWindow, &netWmName,  &netWmIconName, &utf8,
                            &supportingCheck, &activeWindow, &windowType, &typeNormal,    &typeDialog,
                            &typePopupMenu,   &netWmPid,     &motifHints, &netWmIcon};
    for (int i = 0; i < kCount; i++) *fields[i] = atoms[i];
    return true;
}

void set_size_hints(Display *display, Window window, const WindowSpec &spec, int x, int y, int width, int height,
                    const PresenterAtoms &atoms) {
    if (XSizeHints *hints = XAllocSizeHints()) {
        // Marking the position and size as the user's choice makes window managers inclined to
        // keep them instead of placing the window themselves.
        hints->flags = USPosition | USSize | PPosition | PSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->width = width;
        hints->height = height;
        // The position is that of the contents, not of the frame put around them, so adding a
        // frame does not shift the contents.
        hints->win_gravity = StaticGravity;
        if (!spec.resizable) {
            hints->flags |= PMinSize | PMaxSize;
            // Equal minimum and maximum pin the size, so this has to be written again with each
            // new size.
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
        }
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
    } else {
        report_trouble("out of memory for a window's size hints");
    }

    const WmFunctions f = functions_of(spec);
    if (f.restricted) {
        // Only the functions field is flagged as given; the zeros after it are ignored, not taken
        // as a wish for no decorations.
        long motif[5] = {1 /* functions given */, f.bits, 0, 0, 0};
        x11::write_long_property(display, window, atoms.motifHints, atoms.motifHints, motif, 5);
    }
}

void set_top_level_hints(Display *display, Window window, const PresenterAtoms &atoms) {
    if (XWMHints *wm = XAllocWMHints()) {
        wm->flags = InputHint | StateHint;
        wm->input = True;
        wm->initial_state = NormalState;
        XSetWMHints(display, window, wm);
        XFree(wm);
    } else {
        report_trouble("out of memory for a window's hints");
    }
    // WM_CLASS: the program's name, and as the class the same name with a
    // capital, as X programs name themselves (and as desktop entries name
    // the class in StartupWMClass).
    std::string name = program_invocation_short_name;
    std::string cclass = program_display_name(name.c_str());
    if (XClassHint *cls = XAllocClassHint()) {
        // The hint only borrows both strings, which must live until XSetClassHint has copied them;
        // XFree then releases the structure alone.
        cls->res_name = name.data();
        cls->res_class = cclass.data();
        XSetClassHint(display, window, cls);
        XFree(cls);
    } else {
        report_trouble("out of memory for a window's class hint");
    }
    // With this protocol listed, the close button sends the window a message; otherwise a window
    // manager may cut the whole connection.
    Atom protocols[1] = {atoms.deleteWindow};
    if (!XSetWMProtocols(display, window, protocols, 1))
        report_trouble("cannot set WM_PROTOCOLS: the window manager's close button will not reach the window");
    long pid = (long)getpid();
    x11::write_long_property(display, window, atoms.netWmPid, XA_CARDINAL, &pid, 1);

    // The icon resource is already in _NET_WM_ICON's layout; Xlib takes
    // 32-bit items as longs.
    static const std::vector<long> icon = [] {
        std::span<const uint32> data = application_icon_data();
        return std::vector<long>(data.begin(), data.end());
    }();
    if (!icon.empty())
        x11::write_long_property(display, window, atoms.netWmIcon, XA_CARDINAL, icon.data(), (int)icon.size());
}

// Kinds other than Popup and Modal get the normal type.
void set_window_type(Display *display, Window window, WindowKind kind, const PresenterAtoms &atoms) {
    Atom type = kind == WindowKind::Popup   ? atoms.typePopupMenu
                : kind == WindowKind::Modal ? atoms.typeDialog
                                            : atoms.typeNormal;
    x11::write_id_property(display, window, atoms.windowType, XA_ATOM, type);
}

void set_title(Display *display, Window window, const std::string &title, const PresenterAtoms &atoms) {
    // The title is written twice: in the older form, and as UTF-8 for window managers that read
    // the _NET names. If the conversion fails, the UTF-8 pair below still carries it.
    if (Result<XTextProperty> text = x11::latin1_text_property(display, title)) {
        XSetWMName(display, window, &*text);
        XSetWMIconName(display, window, &*text);
        // The converted text is ours to free, after both the name and the icon name have used it.
        XFree(text->value);
    } else {
        report_trouble("cannot convert the window title \"%s\" for WM_NAME: %s", title.c_str(), text.Reason().c_str());
    }
    x11::write_utf8_property(display, window, atoms.netWmName, atoms.utf8, title);
    x11::write_utf8_property(display, window, atoms.netWmIconName, atoms.utf8, title);
}

}  // namespace platform
