// The X11 presenter's windows: making and freeing them, showing and hiding,
// the grabs of menus, focus without a window manager, moves and resizes.
#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "AppDefs.h"
#include "Report.h"
#include "display/x11/PresenterImpl.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "x11/Properties.h"

namespace platform {

namespace {

// Grab asks for these words only after its last try has failed, so GrabSuccess needs no case of
// its own.
const char *grab_status_name(int status) {
    switch (status) {
        case AlreadyGrabbed: return "another client holds it";
        case GrabInvalidTime: return "invalid time";
        case GrabNotViewable: return "the window is not viewable";
        case GrabFrozen: return "frozen by another grab";
        default: return "refused";
    }
}

}  // namespace

// Null for an id that is not one of ours, and also for one that Gone or Close has already erased.
PresentedWindow *X11Presenter::Impl::Find(Window xid) {
    auto it = byXid.find(xid);
    return it == byXid.end() ? nullptr : it->second;
}

PresentedWindow *X11Presenter::Impl::Find(BWindow *key) {
    auto it = windows.find(key);
    return it == windows.end() ? nullptr : it->second.get();
}

// Creates the window unmapped; Show puts it on screen. A second Open for the same key leaves the
// first window as it is.
void X11Presenter::Impl::Open(BWindow *key, const WindowSpec &spec, Surface *surface) {
    if (Find(key)) return;
    auto owned = std::make_unique<PresentedWindow>();
    PresentedWindow *win = owned.get();
    win->key = key;
    win->spec = spec;
    win->surface = surface;
    // The kit's frames include their last pixel: left 0 and right 99 give an IntegerWidth of 99,
    // so 100 pixels. X refuses a window of zero size, hence the minimum of 1.
    win->width = std::max(1, (int)spec.frame.IntegerWidth() + 1);
    win->height = std::max(1, (int)spec.frame.IntegerHeight() + 1);
    int x = (int)spec.frame.left, y = (int)spec.frame.top;
    bool popup = spec.kind == WindowKind::Popup;

    XSetWindowAttributes attrs{};
    // Without a background the server paints nothing before our own painting, which avoids a
    // flash. Border pixel and colour map are given outright because their defaults come from the
    // parent, which fails with BadMatch when the visual or depth differs from the root's. The bit
    // gravity keeps the old contents at the top left through a resize.
    unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask | CWBitGravity | CWColormap;
    attrs.background_pixmap = None;
    attrs.border_pixel = 0;
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask | LeaveWindowMask;
    win->colormap = systemColormap ? systemColormap : DefaultColormap(dpy, screen);
    attrs.colormap = win->colormap;
    if (popup) {
        // Keeps the window manager from placing or decorating a popup, which is why popups get no
        // size or top-level hints below.
        attrs.override_redirect = True;
        attrs.save_under = True;
        mask |= CWOverrideRedirect | CWSaveUnder;
    }
    // Only the server sees scaled numbers; win keeps kit pixels. At scale 2 a 100 x 50 window at
    // (10, 20) is created as 200 x 100 at (20, 40).
    win->xid = XCreateWindow(dpy, root, ToX(x), ToX(y), (unsigned)ToX(win->width), (unsigned)ToX(win->height), 0, depth,
                             InputOutput, visual, mask, &attrs);
    win->gc = XCreateGC(dpy, win->xid, 0, nullptr);
    XSetGraphicsExposures(dpy, win->gc, False);

    if (!popup) {
        set_size_hints(dpy, win->xid, win->spec, ToX(x), ToX(y), ToX(win->width), ToX(win->height), atoms);
        set_top_level_hints(dpy, win->xid, atoms);
        if (spec.kind == WindowKind::Modal) {
            for (auto &[k, other] : windows) {
                if (other->spec.kind == WindowKind::Titled) {
                    XSetTransientForHint(dpy, win->xid, other->xid);
                    break;
                }
            }
        }
    }
    set_window_type(dpy, win->xid, spec.kind, atoms);
    set_title(dpy, win->xid, spec.title, atoms);
    // byXid only borrows the pointer, while windows owns the object. Moving the unique_ptr leaves
    // the object where it is, so win stays valid until Close erases the key.
    byXid[win->xid] = win;
    windows[key] = std::move(owned);
}

// Releases what the window holds on the connection but leaves both maps alone. The xid is kept
// too, since Close still needs it to erase the byXid entry.
void X11Presenter::Impl::FreeWindow(PresentedWindow *win) {
    win->image.reset();  // client memory only, once the connection is lost
    // A lost connection takes no more requests; its GC is freed by the
    // thread that met the loss, and kept on any other.
    if (thread.Lost()) {
        if (win->gc && x11::connection_lost_here(dpy))
            XFreeGC(dpy, win->gc);
        else if (win->gc)
            x11::keep_after_loss(win->gc);
    } else {
        if (win->gc) XFreeGC(dpy, win->gc);
        // The xid is 0 after Gone, when there is nothing left to destroy. The GC is a server
        // resource of its own that outlives the window, so it is freed either way.
        if (win->xid) XDestroyWindow(dpy, win->xid);
    }
    win->gc = nullptr;
}

void X11Presenter::Impl::Gone(Window xid) {
    // Ours leave byXid before the server reports their end, so this one was
    // destroyed by another client: no request names it any more, and the
    // window is asked to quit, as when it is closed.
    PresentedWindow *win = Find(xid);
    if (!win) return;
    byXid.erase(xid);
    // The entry stays in windows until the kit calls Close; until then the zero xid makes Show,
    // Hide, Activate, Move, Resize and SetTitle return without a request.
    win->xid = 0;
    win->mapped = win->shown = false;
    // The server ends a grab itself once the grab window is no longer viewable, so only the flags
    // need clearing.
    win->pointerGrabbed = win->keyboardGrabbed = false;
    InputEvent quit;
    quit.what = B_QUIT_REQUESTED;
    Emit(win, quit);
}

void X11Presenter::Impl::Close(BWindow *key) {
    PresentedWindow *win = Find(key);
    if (!win) return;
    Ungrab(win);
    FreeWindow(win);
    if (!thread.Lost()) XSync(dpy, False);
    // Events already queued for the window find no window and are dropped.
    byXid.erase(win->xid);
    // Destroys win, so it comes after the last read of win->xid. After Gone that id is 0 and the
    // erase above finds nothing.
    windows.erase(key);
}

// The root's property names a check window, which must carry the same property naming itself. This
// tells a live window manager from a property left behind by one that has ended: its window is
// then gone, which the trap catches, or the id no longer answers with itself.
bool X11Presenter::Impl::WindowManagerRunning() {
    Window first = x11::read_id_property(dpy, root, atoms.supportingCheck, XA_WINDOW);
    if (!first) return false;
    x11::ErrorTrap trap(dpy);
    Window second = x11::read_id_property(dpy, first, atoms.supportingCheck, XA_WINDOW);
    if (trap.Sync() != 0) return false;
    return second == first;
}

void X11Presenter::Impl::Grab(PresentedWindow *win) {
    // The window is viewable once the server has handled the map; the
    // pointer may still be grabbed implicitly by the press that opened us
    // (ours, so it transfers), or briefly by someone else: retry.
    int status = GrabSuccess;
    // Up to 50 tries 2 ms apart, so about 100 ms for the pointer and as much again for the
    // keyboard, during which the presenter thread serves nothing else.
    for (int attempt = 0; attempt < 50; attempt++) {
        status =
            XGrabPointer(dpy, win->xid, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (status == GrabSuccess) break;
        if (thread.Lost()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    win->pointerGrabbed = status == GrabSuccess;
    if (!win->pointerGrabbed) report_trouble("cannot grab the pointer for a menu: %s", grab_status_name(status));
    // Tried even when the pointer grab failed; each grab has its own flag, so Ungrab gives back
    // just what was obtained.
    for (int attempt = 0; attempt < 50; attempt++) {
        status = XGrabKeyboard(dpy, win->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) break;
        if (thread.Lost()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    win->keyboardGrabbed = status == GrabSuccess;
    if (!win->keyboardGrabbed) report_trouble("cannot grab the keyboard for a menu: %s", grab_status_name(status));
}

// Ungrabbing in X names no window, so the flags keep a window that never grabbed from ending
// another's grab. Calling this twice does no harm.
void X11Presenter::Impl::Ungrab(PresentedWindow *win) {
    if (win->pointerGrabbed && !thread.Lost()) XUngrabPointer(dpy, CurrentTime);
    if (win->keyboardGrabbed && !thread.Lost()) XUngrabKeyboard(dpy, CurrentTime);
    win->pointerGrabbed = win->keyboardGrabbed = false;
}

void X11Presenter::Impl::Focus(PresentedWindow *win) {
    x11::ErrorTrap trap(dpy);
    XSetInputFocus(dpy, win->xid, RevertToParent, CurrentTime);
    // The window may be gone or not yet viewable; the next activation tries
    // again.
    trap.Sync();
}

void X11Presenter::Impl::Show(BWindow *key) {
    PresentedWindow *win = Find(key);
    if (!win || !win->xid) return;  // none, or destroyed by another client
    // Nothing is mapped yet: ActivateFront clears holding first and then calls Show again for each
    // held window. Popups are not held back.
    if (holding && win->spec.kind != WindowKind::Popup) {
        win->held = true;
        return;
    }
    win->shown = true;
    XMapRaised(dpy, win->xid);
    // Makes the server handle the map request before Grab or Focus, both of which need a viewable
    // window.
    XSync(dpy, False);
    if (thread.Lost()) return;
    if (win->spec.kind == WindowKind::Popup) {
        win->mapped = true;
        if (win->spec.grab) Grab(win);
        return;
    }
    // With a window manager the map request is redirected to it and may be carried out later, so
    // mapped is not set here. Without one, installing the colour map and giving the focus fall to
    // us.
    if (!WindowManagerRunning()) {
        win->mapped = true;
        if (systemColormap) XInstallColormap(dpy, systemColormap);
        Focus(win);
    }
}

void X11Presenter::Impl::Hide(BWindow *key) {
    PresentedWindow *win = Find(key);
    if (!win || !win->xid) return;  // none, or destroyed by another client
    // A window hidden during a hidden launch must not appear when ActivateFront shows the held
    // ones.
    win->held = false;
    Ungrab(win);
    XUnmapWindow(dpy, win->xid);
    XSync(dpy, False);
    win->mapped = false;
    win->shown = false;
}

void X11Presenter::Impl::Activate(BWindow *key, Time time) {
    PresentedWindow *win = Find(key);
    if (!win || !win->xid || win->held) return;  // none, destroyed by another client, or held off screen
    if (win->spec.kind == WindowKind::Popup) {
        XRaiseWindow(dpy, win->xid);
        return;
    }
    if (WindowManagerRunning()) {
        // The request goes to the root window with the substructure masks, where the window
        // manager listens. The time lets it judge the request against the user's latest activity.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = win->xid;
        e.xclient.message_type = atoms.activeWindow;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // from an application
        e.xclient.data.l[1] = (long)time;
        if (!XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e))
            report_trouble("cannot ask the window manager to activate a window");
    } else {
        XRaiseWindow(dpy, win->xid);
        Focus(win);
    }
}

void X11Presenter::Impl::Move(BWindow *key, BPoint where) {
    PresentedWindow *win = Find(key);
    if (!win || !win->xid) return;
    // Fractions are cut toward zero, so (10.7, -3.2) becomes (10, -3), and (20, -6) on the server
    // at scale 2.
    int x = (int)where.x, y = (int)where.y;
    if (win->spec.kind != WindowKind::Popup)
        set_size_hints(dpy, win->xid, win->spec, ToX(x), ToX(y), ToX(win->width), ToX(win->height), atoms);
    XMoveWindow(dpy, win->xid, ToX(x), ToX(y));
    win->spec.frame.OffsetTo(where);
}

void X11Presenter::Impl::Resize(BWindow *key, int width, int height) {
    PresentedWindow *win = Find(key);
    // Unlike Open, which raises an empty size to 1, an empty or negative size is ignored here and
    // the window keeps its old one.
    if (!win || !win->xid || width <= 0 || height <= 0) return;
    win->width = width;
    win->height = height;
    if (win->spec.kind != WindowKind::Popup)
        set_size_hints(dpy, win->xid, win->spec, ToX((int)win->spec.frame.left), ToX((int)win->spec.frame.top),
                       ToX(width), ToX(height), atoms);
    XResizeWindow(dpy, win->xid, (unsigned)ToX(width), (unsigned)ToX(height));
    // The inverse of Open's sum: left 10 and width 100 give right 109, the last pixel inside the
    // frame.
    win->spec.frame.right = win->spec.frame.left + width - 1;
    win->spec.frame.bottom = win->spec.frame.top + height - 1;
}

void X11Presenter::Impl::SetTitle(BWindow *key, const std::string &title) {
    if (PresentedWindow *win = Find(key); win && win->xid) {
        win->spec.title = title;
        set_title(dpy, win->xid, title, atoms);
    }
}

}  // namespace platform
