// Frames for the top-level windows where the compositor draws none (GNOME
// Shell, weston): libdecor's, with its cairo plugin's title bar, which moves
// the window, minimises and closes it. Where the compositor offers
// zxdg_decoration_manager_v1 it draws the frames itself (sway, KWin), and
// libdecor is not used. libdecor's objects live on the display's default
// queue, which the presenter thread dispatches with its own.
#include "AppDefs.h"
#include "Report.h"
#include "display/wayland/PresenterImpl.h"

namespace platform {

#ifdef HALCYRA_HAVE_LIBDECOR

namespace {

void decor_error(libdecor *, libdecor_error error, const char *message) {
    report_trouble("the window frames (libdecor) fail: %s (%d)", message ? message : "", (int)error);
}

void frame_configure(libdecor_frame *frame, libdecor_configuration *configuration, void *data) {
    auto *win = static_cast<WaylandWindow *>(data);
    // The size is ours: min = max, or what the kit has.
    libdecor_state *state = libdecor_state_new(win->width, win->height);
    libdecor_frame_commit(frame, state, configuration);
    libdecor_state_free(state);
    BRect all(0, 0, win->width - 1, win->height - 1);
    if (!win->configured) {
        win->configured = true;
        for (ShmBuffer &b : win->buffers) b.stale = all;
    }
    win->damage = all;
    win->impl->Commit(win);
}

void frame_close(libdecor_frame *, void *data) {
    auto *win = static_cast<WaylandWindow *>(data);
    InputEvent quit;
    quit.what = B_QUIT_REQUESTED;
    win->impl->Emit(win, quit);
}

// The frame's subsurfaces want the main surface committed.
void frame_commit(libdecor_frame *, void *data) {
    auto *win = static_cast<WaylandWindow *>(data);
    if (win->surface) wl_surface_commit(win->surface);
}

// The frame took the pointer from a grabbing menu.
void frame_dismiss_popup(libdecor_frame *, const char *, void *data) {
    auto *win = static_cast<WaylandWindow *>(data);
    if (WaylandWindow *menu = win->impl->GrabbingPopup()) win->impl->PopupDone(menu);
}

// The listeners, the reserved slots left empty.
libdecor_interface *decor_interface() {
    static libdecor_interface iface = [] {
        libdecor_interface i{};
        i.error = decor_error;
        return i;
    }();
    return &iface;
}

libdecor_frame_interface *frame_interface() {
    static libdecor_frame_interface iface = [] {
        libdecor_frame_interface i{};
        i.configure = frame_configure;
        i.close = frame_close;
        i.commit = frame_commit;
        i.dismiss_popup = frame_dismiss_popup;
        return i;
    }();
    return &iface;
}

}  // namespace

void WaylandPresenter::Impl::StartDecorations() {
    if (decorations || decor) return;
    decor = libdecor_new(display, decor_interface());
    if (!decor) report_trouble("no window frames on this compositor: libdecor cannot start");
}

bool WaylandPresenter::Impl::DecorateToplevel(WaylandWindow *win) {
    if (!decor) return false;
    win->frame = libdecor_decorate(decor, win->surface, frame_interface(), win);
    if (!win->frame) return false;
    libdecor_frame_set_app_id(win->frame, program_invocation_short_name);
    libdecor_frame_set_title(win->frame, win->spec.title.c_str());
    if (!win->spec.resizable) {
        libdecor_frame_set_min_content_size(win->frame, win->width, win->height);
        libdecor_frame_set_max_content_size(win->frame, win->width, win->height);
        libdecor_frame_unset_capabilities(win->frame, LIBDECOR_ACTION_RESIZE);
        libdecor_frame_unset_capabilities(win->frame, LIBDECOR_ACTION_FULLSCREEN);
    }
    if (!win->spec.closable) libdecor_frame_unset_capabilities(win->frame, LIBDECOR_ACTION_CLOSE);
    if (!win->spec.minimizable) libdecor_frame_unset_capabilities(win->frame, LIBDECOR_ACTION_MINIMIZE);
    if (win->spec.kind == WindowKind::Modal) {
        for (auto &[k, other] : windows)
            if (other->spec.kind == WindowKind::Titled && other->frame) {
                libdecor_frame_set_parent(win->frame, other->frame);
                break;
            }
    }
    libdecor_frame_map(win->frame);
    win->xdgSurface = libdecor_frame_get_xdg_surface(win->frame);
    win->toplevel = libdecor_frame_get_xdg_toplevel(win->frame);
    if (!startToken.empty() && activation) {
        xdg_activation_v1_activate(activation, startToken.c_str(), win->surface);
        startToken.clear();
    }
    return true;
}

void WaylandPresenter::Impl::DropFrame(WaylandWindow *win) {
    libdecor_frame_unref(win->frame);
    win->frame = nullptr;
}

BPoint WaylandPresenter::Impl::ContentOffset(const WaylandWindow *win) {
    if (!win->frame) return BPoint(0, 0);
    int x = 0, y = 0;
    libdecor_frame_translate_coordinate(win->frame, 0, 0, &x, &y);
    return BPoint((float)x, (float)y);
}

void WaylandPresenter::Impl::StopDecorations() {
    if (decor) libdecor_unref(decor);
    decor = nullptr;
}

#else

void WaylandPresenter::Impl::StartDecorations() {
    if (!decorations) report_debug("no window frames on this compositor: built without libdecor");
}
bool WaylandPresenter::Impl::DecorateToplevel(WaylandWindow *) { return false; }
void WaylandPresenter::Impl::DropFrame(WaylandWindow *) {}
BPoint WaylandPresenter::Impl::ContentOffset(const WaylandWindow *) { return BPoint(0, 0); }
void WaylandPresenter::Impl::StopDecorations() {}

#endif

}  // namespace platform
