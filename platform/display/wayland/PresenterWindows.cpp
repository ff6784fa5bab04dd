// The Wayland presenter's windows: a wl_surface each, given the role of an
// xdg_toplevel or an xdg_popup while it is shown, double-buffered pixels
// with damage, pop-ups placed on the presenter's screen relative to the
// window they open from, and activation through xdg_activation_v1.
#include <algorithm>
#include <cerrno>

#include "AppDefs.h"
#include "Report.h"
#include "display/wayland/PresenterImpl.h"

namespace platform {

namespace {

const xdg_surface_listener kXdgSurfaceListener = {
    [](void *data, xdg_surface *surface, uint32_t serial) {
        auto *win = static_cast<WaylandWindow *>(data);
        xdg_surface_ack_configure(surface, serial);
        if (!win->configured) {
            // The first configure: the whole window goes on screen with the
            // commit that takes the ack.
            win->configured = true;
            BRect all(0, 0, win->width - 1, win->height - 1);
            win->damage = all;
            for (ShmBuffer &b : win->buffers) b.stale = all;
        } else if (!win->damage.IsValid()) {
            // A later configure (focus, a state) is taken by a commit too.
            win->damage = BRect(0, 0, 0, 0);
        }
        win->impl->Commit(win);
    },
};

const xdg_toplevel_listener kToplevelListener = {
    // configure: the size is ours (min = max, or the kit's), the states
    // change nothing we draw.
    [](void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {},
    // close
    [](void *data, xdg_toplevel *) {
        auto *win = static_cast<WaylandWindow *>(data);
        InputEvent quit;
        quit.what = B_QUIT_REQUESTED;
        win->impl->Emit(win, quit);
    },
    nullptr,  // configure_bounds and wm_capabilities, of versions not asked for
    nullptr,
};

const xdg_popup_listener kPopupListener = {
    // configure: where the compositor put it, relative to its parent.
    [](void *data, xdg_popup *, int32_t x, int32_t y, int32_t, int32_t) {
        auto *win = static_cast<WaylandWindow *>(data);
        if (!win->parent) return;
        const BPoint offset = win->impl->ContentOffset(win->parent);
        BPoint at(win->parent->spec.frame.left + (float)x - offset.x,
                  win->parent->spec.frame.top + (float)y - offset.y);
        if (at != win->spec.frame.LeftTop())
            report_debug("the compositor placed a pop-up at (%d, %d) of its parent, not where it was asked", x, y);
        win->placed = win->parent->placed + at - win->spec.frame.LeftTop();
    },
    // popup_done
    [](void *data, xdg_popup *) {
        auto *win = static_cast<WaylandWindow *>(data);
        win->impl->PopupDone(win);
    },
    nullptr,  // repositioned, of a version not asked for
};

}  // namespace

WaylandWindow *WaylandPresenter::Impl::Find(BWindow *key) {
    auto it = windows.find(key);
    return it == windows.end() ? nullptr : it->second.get();
}

WaylandWindow *WaylandPresenter::Impl::Find(wl_surface *surface) {
    if (!surface) return nullptr;
    for (auto &[key, win] : windows)
        if (win->surface == surface) return win.get();
    return nullptr;
}

void WaylandPresenter::Impl::Open(BWindow *key, const WindowSpec &spec, Surface *pixels) {
    if (Find(key)) return;
    auto owned = std::make_unique<WaylandWindow>();
    WaylandWindow *win = owned.get();
    win->impl = this;
    win->key = key;
    win->spec = spec;
    win->pixels = pixels;
    win->width = std::max(1, (int)spec.frame.IntegerWidth() + 1);
    win->height = std::max(1, (int)spec.frame.IntegerHeight() + 1);
    win->surface = wl_compositor_create_surface(compositor);
    win->bufferScale = scale.load();
    windows[key] = std::move(owned);
}

void WaylandPresenter::Impl::Close(BWindow *key) {
    WaylandWindow *win = Find(key);
    if (!win) return;
    DropRole(win);
    for (auto &[k, other] : windows)
        if (other->parent == win) other->parent = nullptr;
    if (pointerFocus == win) pointerFocus = nullptr;
    if (keyboardFocus == win) keyboardFocus = nullptr;
    for (ShmBuffer &b : win->buffers) b.Reset();
    if (win->surface) wl_surface_destroy(win->surface);
    windows.erase(key);
}

WaylandWindow *WaylandPresenter::Impl::GrabbingPopup() {
    // The root of the open grabbing menu: the one the kit asked to grab.
    for (auto &[key, win] : windows)
        if (win->popup && win->spec.grab) return win.get();
    return nullptr;
}

void WaylandPresenter::Impl::Show(BWindow *key) {
    WaylandWindow *win = Find(key);
    if (!win || !win->surface) return;
    bool popup = win->spec.kind == WindowKind::Popup;
    if (holding && !popup) {
        win->held = true;
        return;
    }
    win->shown = true;
    if (win->xdgSurface) return;  // on screen already
    win->configured = false;
    win->bufferScale = scale.load();
    wl_surface_set_buffer_scale(win->surface, win->bufferScale);

    if (popup) {
        // Opened from the deepest pop-up shown (a submenu from its menu),
        // else from the window that had the input last.
        WaylandWindow *parent = nullptr;
        for (auto &[k, other] : windows) {
            if (other.get() == win || !other->popup) continue;
            bool deeper = parent && other->parent == parent;
            if (!parent || deeper) parent = other.get();
        }
        if (!parent) {
            for (WaylandWindow *w : {keyboardFocus, pointerFocus})
                if (w && w->toplevel) {
                    parent = w;
                    break;
                }
        }
        if (!parent) {
            for (auto &[k, other] : windows)
                if (other->toplevel && (!parent || other->focusSerial > parent->focusSerial)) parent = other.get();
        }
        if (!parent) {
            report_trouble("cannot show a pop-up window: no window of ours is on screen to open it from");
            win->shown = false;
            return;
        }
        win->parent = parent;
        win->placed = BPoint();
        win->xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, win->surface);
        xdg_surface_add_listener(win->xdgSurface, &kXdgSurfaceListener, win);
        xdg_positioner *positioner = xdg_wm_base_create_positioner(wmBase);
        xdg_positioner_set_size(positioner, win->width, win->height);
        // The anchor must lie inside the parent; the rest of the way is an
        // offset.
        // In the parent's window geometry, which a frame of libdecor's
        // makes larger than its content.
        const BPoint offset = ContentOffset(parent);
        int px = (int)(win->spec.frame.left - parent->spec.frame.left + offset.x);
        int py = (int)(win->spec.frame.top - parent->spec.frame.top + offset.y);
        int ax = std::clamp(px, (int)offset.x, std::max((int)offset.x + parent->width - 1, 0));
        int ay = std::clamp(py, (int)offset.y, std::max((int)offset.y + parent->height - 1, 0));
        xdg_positioner_set_anchor_rect(positioner, ax, ay, 1, 1);
        xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_LEFT);
        xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
        xdg_positioner_set_offset(positioner, px - ax, py - ay);
        xdg_positioner_set_constraint_adjustment(
            positioner, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
        win->popup = xdg_surface_get_popup(win->xdgSurface, parent->xdgSurface, positioner);
        xdg_positioner_destroy(positioner);
        xdg_popup_add_listener(win->popup, &kPopupListener, win);
        // A grabbing menu's submenus grab too: a compositor may refuse a
        // plain pop-up over a grabbing one. The grab needs the serial of
        // the press (of a button or a key) that opened the menu.
        bool wantGrab = win->spec.grab || (parent->popup && parent->grabbing);
        if (wantGrab && seat && inputSerial) {
            xdg_popup_grab(win->popup, seat, inputSerial);
            win->grabbing = true;
        }
        wl_surface_commit(win->surface);
        return;
    }

    if (DecorateToplevel(win)) return;
    win->xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, win->surface);
    xdg_surface_add_listener(win->xdgSurface, &kXdgSurfaceListener, win);
    win->toplevel = xdg_surface_get_toplevel(win->xdgSurface);
    xdg_toplevel_add_listener(win->toplevel, &kToplevelListener, win);
    // The desktop entry of the same name gives the window its icon and name.
    xdg_toplevel_set_app_id(win->toplevel, program_invocation_short_name);
    xdg_toplevel_set_title(win->toplevel, win->spec.title.c_str());
    if (!win->spec.resizable) {
        // Tiling compositors float a window that cannot change its size.
        xdg_toplevel_set_min_size(win->toplevel, win->width, win->height);
        xdg_toplevel_set_max_size(win->toplevel, win->width, win->height);
    }
    if (win->spec.kind == WindowKind::Modal) {
        for (auto &[k, other] : windows)
            if (other->spec.kind == WindowKind::Titled && other->toplevel) {
                xdg_toplevel_set_parent(win->toplevel, other->toplevel);
                break;
            }
    }
    if (decorations) {
        win->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, win->toplevel);
        zxdg_toplevel_decoration_v1_set_mode(win->decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    wl_surface_commit(win->surface);
    // A launcher's token brings our first window to the front.
    if (!startToken.empty() && activation) {
        xdg_activation_v1_activate(activation, startToken.c_str(), win->surface);
        startToken.clear();
    }
}

void WaylandPresenter::Impl::DropRole(WaylandWindow *win) {
    // Pop-ups opened from this one go first: only the topmost may be
    // destroyed.
    for (auto &[k, other] : windows)
        if (other->parent == win && other->xdgSurface) DropRole(other.get());
    bool had = win->xdgSurface != nullptr;
    if (win->decoration) zxdg_toplevel_decoration_v1_destroy(win->decoration);
#ifdef HALCYRA_HAVE_LIBDECOR
    if (win->frame) {
        DropFrame(win);  // its xdg_toplevel and xdg_surface with it
        win->toplevel = nullptr;
        win->xdgSurface = nullptr;
    }
#endif
    if (win->toplevel) xdg_toplevel_destroy(win->toplevel);
    if (win->popup) xdg_popup_destroy(win->popup);
    if (win->xdgSurface) xdg_surface_destroy(win->xdgSurface);
    win->decoration = nullptr;
    win->toplevel = nullptr;
    win->popup = nullptr;
    win->xdgSurface = nullptr;
    win->grabbing = false;
    win->configured = false;
    if (had && win->surface) {
        // Unmapped: a later showing starts from an empty surface.
        wl_surface_attach(win->surface, nullptr, 0, 0);
        wl_surface_commit(win->surface);
    }
}

void WaylandPresenter::Impl::Hide(BWindow *key) {
    WaylandWindow *win = Find(key);
    if (!win) return;
    win->held = false;
    win->shown = false;
    DropRole(win);
    if (keyboardFocus == win) keyboardFocus = nullptr;
}

void WaylandPresenter::Impl::PopupDone(WaylandWindow *win) {
    // The compositor closed the menu (a click elsewhere, another window
    // taking the input): the open grabbing menu is told as a quit request,
    // the way its own Escape closes it. The click is not delivered.
    WaylandWindow *root = win;
    while (root->parent && root->parent->popup) root = root->parent;
    DropRole(root);
    InputEvent quit;
    quit.what = B_QUIT_REQUESTED;
    if (root->spec.grab) {
        menuDismissed = true;
        menuDismissedAt = WaylandClock::now();
        Emit(root, quit);
    }
}

void WaylandPresenter::Impl::Commit(WaylandWindow *win) {
    if (!win->surface || !win->xdgSurface || !win->configured || !win->damage.IsValid() || !win->pixels) return;
    const int s = win->bufferScale;
    const int bw = win->width * s, bh = win->height * s;
    ShmBuffer *buffer = nullptr;
    for (ShmBuffer &b : win->buffers) {
        if (b.Valid() && (b.Width() != bw || b.Height() != bh) && !b.Busy()) b.Reset();
        if (!b.Valid()) {
            if (Result<void> made = b.Create(shm, bw, bh); !made) {
                report_trouble("cannot show a window's pixels: %s", made.Reason().c_str());
                return;
            }
            b.stale = BRect(0, 0, win->width - 1, win->height - 1);
        }
        if (!b.Busy() && b.Width() == bw && b.Height() == bh) {
            buffer = &b;
            break;
        }
    }
    // Both are on the compositor's side: the next release commits.
    if (!buffer) return;
    {
        Surface *surface = win->pixels;
        std::lock_guard<std::mutex> lock(surface->mutex);
        int sw = surface->width, sh = surface->height;
        if (sw <= 0 || sh <= 0 || surface->pixels.size() < (size_t)sw * (size_t)sh) return;
        BRect r = buffer->stale;
        if (r.IsValid()) {
            int x0 = std::max((int)r.left, 0), y0 = std::max((int)r.top, 0);
            int x1 = std::min({(int)r.right + 1, sw, win->width}), y1 = std::min({(int)r.bottom + 1, sh, win->height});
            buffer->Fill(surface->pixels.data(), sw, x0, y0, x1, y1, s);
        }
        buffer->stale = BRect();
    }
    const BRect &d = win->damage;
    wl_surface_attach(win->surface, buffer->Buffer(), 0, 0);
    wl_surface_damage_buffer(win->surface, (int)d.left * s, (int)d.top * s, ((int)d.IntegerWidth() + 1) * s,
                             ((int)d.IntegerHeight() + 1) * s);
    buffer->SetBusy();
    wl_surface_commit(win->surface);
    win->damage = BRect();
}

void WaylandPresenter::Impl::ApplyScale() {
    for (auto &[key, win] : windows) {
        win->bufferScale = scale.load();
        if (!win->surface) continue;
        wl_surface_set_buffer_scale(win->surface, win->bufferScale);
        BRect all(0, 0, win->width - 1, win->height - 1);
        win->damage = all;
        for (ShmBuffer &b : win->buffers) b.stale = all;
        Commit(win.get());
    }
}

void WaylandPresenter::Impl::Resize(BWindow *key, int width, int height) {
    WaylandWindow *win = Find(key);
    if (!win || width <= 0 || height <= 0) return;
    win->width = width;
    win->height = height;
    win->spec.frame.right = win->spec.frame.left + width - 1;
    win->spec.frame.bottom = win->spec.frame.top + height - 1;
#ifdef HALCYRA_HAVE_LIBDECOR
    if (win->frame && !win->spec.resizable) {
        libdecor_frame_set_min_content_size(win->frame, width, height);
        libdecor_frame_set_max_content_size(win->frame, width, height);
    } else
#endif
        if (win->toplevel && !win->spec.resizable) {
        xdg_toplevel_set_min_size(win->toplevel, width, height);
        xdg_toplevel_set_max_size(win->toplevel, width, height);
    }
    BRect all(0, 0, width - 1, height - 1);
    win->damage = all;
    for (ShmBuffer &b : win->buffers) b.stale = all;
    Commit(win);
}

void WaylandPresenter::Impl::SetTitle(BWindow *key, const std::string &title) {
    WaylandWindow *win = Find(key);
    if (!win) return;
    win->spec.title = title;
#ifdef HALCYRA_HAVE_LIBDECOR
    if (win->frame) {
        libdecor_frame_set_title(win->frame, title.c_str());
        return;
    }
#endif
    if (win->toplevel) xdg_toplevel_set_title(win->toplevel, title.c_str());
}

void WaylandPresenter::Impl::Activate(BWindow *key, const std::string &token) {
    WaylandWindow *win = Find(key);
    if (!win || !win->toplevel || win->held || !activation) return;
    if (!token.empty()) {
        xdg_activation_v1_activate(activation, token.c_str(), win->surface);
        return;
    }
    // A token of our own, from the last input we had: compositors raise a
    // window for it when that input was recent, or mark it as wanting
    // attention.
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation);
    struct Asked {
        Impl *impl;
        BWindow *key;
    };
    static const xdg_activation_token_v1_listener kTokenListener = {
        [](void *data, xdg_activation_token_v1 *request, const char *token) {
            auto *asked = static_cast<Asked *>(data);
            if (WaylandWindow *win = asked->impl->Find(asked->key); win && win->surface && asked->impl->activation)
                xdg_activation_v1_activate(asked->impl->activation, token, win->surface);
            xdg_activation_token_v1_destroy(request);
            delete asked;
        },
    };
    xdg_activation_token_v1_add_listener(request, &kTokenListener, new Asked{this, key});
    if (seat && inputSerial) xdg_activation_token_v1_set_serial(request, inputSerial, seat);
    xdg_activation_token_v1_set_app_id(request, program_invocation_short_name);
    if (keyboardFocus && keyboardFocus->surface) xdg_activation_token_v1_set_surface(request, keyboardFocus->surface);
    xdg_activation_token_v1_commit(request);
}

void WaylandPresenter::Impl::ActivateFront(const std::string &token) {
    if (holding) {
        holding = false;
        std::vector<BWindow *> held;
        for (auto &[key, win] : windows)
            if (win->held) held.push_back(key);
        for (BWindow *key : held) {
            Find(key)->held = false;
            Show(key);
        }
    }
    WaylandWindow *front = nullptr;
    for (auto &[key, win] : windows) {
        if (!win->shown || !win->toplevel) continue;
        if (!front || win->focusSerial > front->focusSerial) front = win.get();
    }
    if (front) Activate(front->key, token);
}

}  // namespace platform
