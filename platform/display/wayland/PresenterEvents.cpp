// The Wayland presenter's seat: the pointer (its implicit grab feeds the
// mouse poller while a button is held, wherever the pointer goes), the
// keyboard through xkbcommon with the compositor's keymap, the repeat of a
// held key (compositors send one press and one release), and the cursor.
// While a grabbing menu is open, all input goes to it, whichever of our
// surfaces the compositor names: compositors differ in which surface has the
// pointer while the press that opened the menu is held.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AppDefs.h"
#include "InterfaceDefs.h"
#include "Report.h"
#include "display/wayland/PresenterImpl.h"
#include "display/x11/InputDecoder.h"
#include "x11/Utf8.h"

namespace platform {

namespace {

constexpr uint32_t kDoubleClickTime = 500;  // ms, as on X11
// A press this soon after the compositor closed a menu is the click that
// closed it.
constexpr int kDismissingClickMs = 100;
constexpr float kDoubleClickSlop = 4;

int32 button_bit(uint32_t button) {
    switch (button) {
        case BTN_LEFT: return B_PRIMARY_MOUSE_BUTTON;
        case BTN_RIGHT: return B_SECONDARY_MOUSE_BUTTON;
        case BTN_MIDDLE: return B_TERTIARY_MOUSE_BUTTON;
        default: return 0;
    }
}

// A plain arrow, for a compositor with no cursor theme at all: 1 is the
// outline, 2 the fill.
constexpr int kArrowWidth = 11, kArrowHeight = 17;
constexpr const char *kArrow[kArrowHeight] = {
    "1          ", "11         ", "121        ", "1221       ", "12221      ", "122221     ",
    "1222221    ", "12222221   ", "122222221  ", "1222222221 ", "12222211111", "1221221    ",
    "121 1221   ", "11  1221   ", "1    1221  ", "     1221  ", "      11   ",
};

}  // namespace

BPoint WaylandPresenter::Impl::ScreenPoint(const WaylandWindow *win, double x, double y) {
    return BPoint(std::floor((float)win->spec.frame.left + (float)x),
                  std::floor((float)win->spec.frame.top + (float)y));
}

BPoint WaylandPresenter::Impl::KitPoint(const WaylandWindow *from, const WaylandWindow *to, double x, double y) {
    BPoint at = ScreenPoint(from, x, y);
    if (from->popup || !to || !to->popup) return at;
    // A point on a toplevel, for a menu: moved by the slide of the menu
    // that opened from it, so that it keeps its place against the menus.
    const WaylandWindow *root = to;
    while (root->parent && root->parent->popup) root = root->parent;
    return at - root->placed;
}

WaylandWindow *WaylandPresenter::Impl::InputTarget(WaylandWindow *surfaceWindow) {
    if (WaylandWindow *menu = GrabbingPopup()) return menu;
    return surfaceWindow;
}

void WaylandPresenter::Impl::Emit(WaylandWindow *win, const InputEvent &event) {
    InputSink s;
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
        s = sink;
    }
    if (s && win) s(win->key, event);
}

void WaylandPresenter::Impl::UpdatePointer() {
    if (!pointerFocus) return;
    std::lock_guard<std::mutex> lock(pointerMutex);
    pointerState.where = ScreenPoint(pointerFocus, pointerX, pointerY);
    pointerState.buttons = buttons;
}

namespace {

int32 modifiers_of(xkb_state *state) {
    if (!state) return 0;
    int32 m = 0;
    auto on = [state](const char *name) {
        return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (on(XKB_MOD_NAME_SHIFT)) m |= B_SHIFT_KEY;
    if (on(XKB_MOD_NAME_CTRL)) m |= B_CONTROL_KEY;
    if (on(XKB_MOD_NAME_ALT)) m |= B_COMMAND_KEY;
    if (on(XKB_MOD_NAME_CAPS)) m |= B_CAPS_LOCK;
    return m;
}

// The pointer's events on one of our surfaces.
void pointer_event(WaylandPresenter::Impl *self, uint32_t what, int32 bit = 0) {
    WaylandWindow *from = self->pointerFocus;
    if (!from) return;
    WaylandWindow *to = self->InputTarget(from);
    if (what == B_MOUSE_DOWN) {
        // A press the compositor sends right after it closed the menu for
        // it is the click that closed the menu: not delivered, nor its
        // release.
        if (self->menuDismissed &&
            WaylandClock::now() - self->menuDismissedAt < std::chrono::milliseconds(kDismissingClickMs)) {
            self->swallowedBits |= (uint32_t)bit;
            self->menuDismissed = false;
            return;
        }
        self->menuDismissed = false;
        if (to != from || to->popup) self->menuPressBits |= (uint32_t)bit;
    } else if (what == B_MOUSE_UP) {
        if (self->swallowedBits & (uint32_t)bit) {
            self->swallowedBits &= ~(uint32_t)bit;
            return;
        }
        // The release of a press the menu took is the menu's; with the menu
        // gone it goes to no window.
        if (self->menuPressBits & (uint32_t)bit) {
            self->menuPressBits &= ~(uint32_t)bit;
            if (!self->GrabbingPopup()) return;
        }
    }
    InputEvent in;
    in.what = what;
    in.screenWhere = WaylandPresenter::Impl::KitPoint(from, to, self->pointerX, self->pointerY);
    in.where = BPoint(in.screenWhere.x - to->spec.frame.left, in.screenWhere.y - to->spec.frame.top);
    in.buttons = (int32)self->buttons;
    in.modifiers = modifiers_of(self->keyState);
    if (what == B_MOUSE_DOWN) in.clicks = self->clickCount;
    self->Emit(to, in);
}

const wl_pointer_listener kPointerListener = {
    // enter
    [](void *data, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        self->pointerFocus = self->Find(surface);
        self->pointerEnterSerial = serial;
        self->pointerX = wl_fixed_to_double(x);
        self->pointerY = wl_fixed_to_double(y);
        self->SetCursor();
        self->UpdatePointer();
        pointer_event(self, B_MOUSE_MOVED);
    },
    // leave: the pointer is on another client's surface, or none.
    [](void *data, wl_pointer *, uint32_t, wl_surface *surface) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        if (self->pointerFocus && self->pointerFocus->surface == surface) self->pointerFocus = nullptr;
        // Whatever was held was released where we cannot see it.
        std::lock_guard<std::mutex> lock(self->pointerMutex);
        self->buttons = 0;
        self->pointerState.buttons = 0;
    },
    // motion
    [](void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        self->pointerX = wl_fixed_to_double(x);
        self->pointerY = wl_fixed_to_double(y);
        self->UpdatePointer();
        pointer_event(self, B_MOUSE_MOVED);
    },
    // button
    [](void *data, wl_pointer *, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        int32 bit = button_bit(button);
        if (!bit || !self->pointerFocus) return;
        bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
        if (pressed) {
            self->inputSerial = serial;
            self->buttons |= (uint32_t)bit;
            BPoint at = WaylandPresenter::Impl::ScreenPoint(self->pointerFocus, self->pointerX, self->pointerY);
            bool again = button == self->lastClickButton && time - self->lastClickTime <= kDoubleClickTime &&
                         std::fabs(at.x - self->lastClickWhere.x) <= kDoubleClickSlop &&
                         std::fabs(at.y - self->lastClickWhere.y) <= kDoubleClickSlop;
            self->clickCount = again ? self->clickCount + 1 : 1;
            self->lastClickButton = button;
            self->lastClickTime = time;
            self->lastClickWhere = at;
        } else {
            self->buttons &= ~(uint32_t)bit;
        }
        self->UpdatePointer();
        pointer_event(self, pressed ? B_MOUSE_DOWN : B_MOUSE_UP, bit);
    },
    // axis, frame, axis_source, axis_stop, axis_discrete: the kit has no wheel.
    [](void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {}, [](void *, wl_pointer *) {},
    [](void *, wl_pointer *, uint32_t) {}, [](void *, wl_pointer *, uint32_t, uint32_t) {},
    [](void *, wl_pointer *, uint32_t, int32_t) {},
    nullptr,  // axis_value120, of a version not asked for
};

// What a key means to the kit, as the X11 decoder makes it: a special key's
// byte, else the character of its symbol; false for a modifier alone.
bool decode_key(WaylandPresenter::Impl *self, uint32_t code, bool down, InputEvent *in) {
    if (!self->keyState) return false;
    xkb_keysym_t sym = xkb_state_key_get_one_sym(self->keyState, code);
    const xkb_keysym_t *plainSyms = nullptr;
    xkb_layout_index_t layout = xkb_state_key_get_layout(self->keyState, code);
    int n =
        xkb_keymap_key_get_syms_by_level(self->keymap, code, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &plainSyms);
    xkb_keysym_t plain = n > 0 ? plainSyms[0] : sym;
    in->what = down ? B_KEY_DOWN : B_KEY_UP;
    in->modifiers = modifiers_of(self->keyState);
    in->key = (int32)code;
    if (int special = special_key(sym)) {
        in->bytes = std::string(1, (char)special);
        in->rawChar = special;
        if (special == B_FUNCTION_KEY) in->key = function_key_code(sym);
    } else if (uint32_t cp = xkb_keysym_to_utf32(sym); cp >= 0x20 && cp != 0x7f) {
        in->bytes = x11::utf8_encode(cp);
        uint32_t raw = xkb_keysym_to_utf32(plain);
        in->rawChar = (int32)(raw ? raw : cp);
    } else {
        return false;
    }
    return true;
}

void key_event(WaylandPresenter::Impl *self, uint32_t code, bool down) {
    WaylandWindow *to = self->InputTarget(self->keyboardFocus);
    if (!to) return;
    InputEvent in;
    if (!decode_key(self, code, down, &in)) return;
    if (self->pointerFocus) {
        in.screenWhere = WaylandPresenter::Impl::KitPoint(self->pointerFocus, to, self->pointerX, self->pointerY);
        in.where = BPoint(in.screenWhere.x - to->spec.frame.left, in.screenWhere.y - to->spec.frame.top);
    }
    self->Emit(to, in);
}

void activation_event(WaylandPresenter::Impl *self, WaylandWindow *win, bool active) {
    // Focus moving to and from our own menu changes nothing for the window
    // below it, as with the X11 grab.
    if (!win || !win->toplevel || self->GrabbingPopup()) return;
    InputEvent in;
    in.what = B_WINDOW_ACTIVATED;
    in.active = active;
    self->Emit(win, in);
}

const wl_keyboard_listener kKeyboardListener = {
    // keymap
    [](void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
            close(fd);
            return;
        }
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            report_trouble("cannot read the compositor's keymap");
            return;
        }
        xkb_keymap *keymap = xkb_keymap_new_from_buffer(self->xkb, static_cast<const char *>(map),
                                                        strnlen(static_cast<const char *>(map), size),
                                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        munmap(map, size);
        if (!keymap) {
            report_trouble("cannot compile the compositor's keymap");
            return;
        }
        if (self->keyState) xkb_state_unref(self->keyState);
        if (self->keymap) xkb_keymap_unref(self->keymap);
        self->keymap = keymap;
        self->keyState = xkb_state_new(keymap);
    },
    // enter
    [](void *data, wl_keyboard *, uint32_t, wl_surface *surface, wl_array *) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        WaylandWindow *win = self->Find(surface);
        self->keyboardFocus = win;
        if (!win) return;
        win->focusSerial = ++self->focusCount;
        activation_event(self, win, true);
    },
    // leave
    [](void *data, wl_keyboard *, uint32_t, wl_surface *surface) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        self->repeatKey = 0;
        WaylandWindow *win = self->Find(surface);
        if (self->keyboardFocus == win) self->keyboardFocus = nullptr;
        activation_event(self, win, false);
    },
    // key
    [](void *data, wl_keyboard *, uint32_t serial, uint32_t, uint32_t key, uint32_t state) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        uint32_t code = key + 8;  // evdev to xkb
        bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
        if (down) {
            self->inputSerial = serial;
            if (self->keymap && self->repeatRate > 0 && xkb_keymap_key_repeats(self->keymap, code)) {
                self->repeatKey = code;
                self->repeatNext = WaylandClock::now() + std::chrono::milliseconds(self->repeatDelay);
            }
        } else if (self->repeatKey == code) {
            self->repeatKey = 0;
        }
        key_event(self, code, down);
    },
    // modifiers
    [](void *data, wl_keyboard *, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        if (self->keyState) xkb_state_update_mask(self->keyState, depressed, latched, locked, 0, 0, group);
    },
    // repeat_info
    [](void *data, wl_keyboard *, int32_t rate, int32_t delay) {
        auto *self = static_cast<WaylandPresenter::Impl *>(data);
        self->repeatRate = std::clamp(rate, 0, 1000);
        self->repeatDelay = std::clamp(delay, 0, 10000);
        if (self->repeatRate == 0) self->repeatKey = 0;
    },
};

}  // namespace

void WaylandPresenter::Impl::SeatCapabilities(uint32_t caps) {
    bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER, hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasPointer && !pointer) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &kPointerListener, this);
    } else if (!hasPointer && pointer) {
        if (seatVersion >= 3)
            wl_pointer_release(pointer);
        else
            wl_pointer_destroy(pointer);
        pointer = nullptr;
        pointerFocus = nullptr;
    }
    if (hasKeyboard && !keyboard) {
        keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard, &kKeyboardListener, this);
    } else if (!hasKeyboard && keyboard) {
        if (seatVersion >= 3)
            wl_keyboard_release(keyboard);
        else
            wl_keyboard_destroy(keyboard);
        keyboard = nullptr;
        keyboardFocus = nullptr;
        repeatKey = 0;
    }
}

int WaylandPresenter::Impl::RepeatTimeout() const {
    if (!repeatKey || repeatRate <= 0) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(repeatNext - WaylandClock::now()).count();
    return (int)std::clamp<long long>(left, 0, 10000);
}

void WaylandPresenter::Impl::KeyRepeat() {
    if (!repeatKey || repeatRate <= 0) return;
    auto now = WaylandClock::now();
    if (now < repeatNext) return;
    auto interval = std::chrono::microseconds(1000000 / repeatRate);
    repeatNext += interval;
    // Behind by more than a repeat (a busy thread): one now, the next in
    // one interval, none made up.
    if (repeatNext < now) repeatNext = now + interval;
    key_event(this, repeatKey, true);
}

void WaylandPresenter::Impl::SetCursor() {
    if (!pointer || !pointerFocus) return;
    int s = scale.load();
    if (!cursorSurface) cursorSurface = wl_compositor_create_surface(compositor);
    if (!cursorTheme || cursorScale != s) {
        if (cursorTheme) wl_cursor_theme_destroy(cursorTheme);
        int size = 24;
        if (const char *env = std::getenv("XCURSOR_SIZE")) size = std::clamp(std::atoi(env), 0, 256) ?: 24;
        // An unknown or missing theme gives libwayland-cursor's own cursors.
        cursorTheme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size * s, shm);
        cursorScale = s;
    }
    wl_cursor *cursor = nullptr;
    if (cursorTheme) cursor = wl_cursor_theme_get_cursor(cursorTheme, "left_ptr");
    if (cursorTheme && !cursor) cursor = wl_cursor_theme_get_cursor(cursorTheme, "default");
    wl_buffer *buffer = nullptr;
    int hotX = 0, hotY = 0, bufferScale = s;
    if (cursor && cursor->image_count > 0) {
        wl_cursor_image *image = cursor->images[0];
        buffer = wl_cursor_image_get_buffer(image);
        hotX = (int)image->hotspot_x / s;
        hotY = (int)image->hotspot_y / s;
    }
    if (!buffer) {
        if (!fallbackCursor.Valid()) {
            if (!fallbackCursor.Create(shm, kArrowWidth, kArrowHeight, WL_SHM_FORMAT_ARGB8888)) return;
            for (int y = 0; y < kArrowHeight; y++)
                for (int x = 0; x < kArrowWidth; x++) {
                    char c = kArrow[y][x];
                    fallbackCursor.Pixels()[y * kArrowWidth + x] = c == '1' ? 0xFF000000u : c == '2' ? 0xFFFFFFFFu : 0u;
                }
        }
        buffer = fallbackCursor.Buffer();
        bufferScale = 1;
    }
    wl_surface_set_buffer_scale(cursorSurface, bufferScale);
    wl_surface_attach(cursorSurface, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(cursorSurface);
    wl_pointer_set_cursor(pointer, pointerEnterSerial, cursorSurface, hotX, hotY);
}

void WaylandPresenter::Impl::DropSeat() {
    SeatCapabilities(0);
    if (cursorSurface) wl_surface_destroy(cursorSurface);
    cursorSurface = nullptr;
    if (cursorTheme) wl_cursor_theme_destroy(cursorTheme);
    cursorTheme = nullptr;
    fallbackCursor.Reset();
}

}  // namespace platform
