/*
 * Translates X events into the kit's input events. Decode turns one event into one InputEvent, or
 * returns false when there is nothing to report, while PointerAfter computes only the pointer's
 * position and buttons after an event. Both build on the small mapping functions for buttons,
 * modifiers and keys. The decoder remembers the last press to count clicks, so presses have to be
 * passed to Decode in order. Close requests are recognised only once SetCloseAtoms has supplied
 * the atoms.
 */
#include "display/x11/InputDecoder.h"

#include <X11/keysym.h>

#include <cstdlib>

#include "AppDefs.h"
#include "InterfaceDefs.h"
#include "x11/Utf8.h"

namespace platform {

namespace {

// X numbers the middle button 2 and the right one 3, so the second button is the tertiary one
// here. The result 0 makes Decode drop the event and leaves the button set in PointerAfter
// unchanged.
int32 button_bit(unsigned int button) {
    switch (button) {
        case Button1: return B_PRIMARY_MOUSE_BUTTON;
        case Button2: return B_TERTIARY_MOUSE_BUTTON;
        case Button3: return B_SECONDARY_MOUSE_BUTTON;
        default: return 0;  // wheel and extra buttons
    }
}

}  // namespace

int32 buttons_from_state(unsigned int state) {
    int32 b = 0;
    if (state & Button1Mask) b |= B_PRIMARY_MOUSE_BUTTON;
    if (state & Button3Mask) b |= B_SECONDARY_MOUSE_BUTTON;
    if (state & Button2Mask) b |= B_TERTIARY_MOUSE_BUTTON;
    return b;
}

int32 modifiers_from_state(unsigned int state) {
    int32 m = 0;
    if (state & ShiftMask) m |= B_SHIFT_KEY;
    if (state & ControlMask) m |= B_CONTROL_KEY;
    // Mod1 is usually the Alt key, which acts as the kit's command key.
    if (state & Mod1Mask) m |= B_COMMAND_KEY;
    if (state & LockMask) m |= B_CAPS_LOCK;
    return m;
}

// The kit's byte for a key that has one, else 0. Keypad keys give the same byte as their main
// counterparts, and Shift+Tab, which X reports as XK_ISO_Left_Tab, is still B_TAB.
int special_key(KeySym sym) {
    switch (sym) {
        case XK_Up:
        case XK_KP_Up: return B_UP_ARROW;
        case XK_Down:
        case XK_KP_Down: return B_DOWN_ARROW;
        case XK_Left:
        case XK_KP_Left: return B_LEFT_ARROW;
        case XK_Right:
        case XK_KP_Right: return B_RIGHT_ARROW;
        case XK_Tab:
        case XK_ISO_Left_Tab:
        case XK_KP_Tab: return B_TAB;
        case XK_Return:
        case XK_KP_Enter: return B_ENTER;
        case XK_Escape: return B_ESCAPE;
        case XK_BackSpace: return B_BACKSPACE;
        case XK_Delete:
        case XK_KP_Delete: return B_DELETE;
        case XK_Home:
        case XK_KP_Home: return B_HOME;
        case XK_End:
        case XK_KP_End: return B_END;
        case XK_Page_Up:
        case XK_KP_Page_Up: return B_PAGE_UP;
        case XK_Page_Down:
        case XK_KP_Page_Down: return B_PAGE_DOWN;
        case XK_Insert:
        case XK_KP_Insert: return B_INSERT;
        default: break;
    }
    // All function keys share one byte; Decode puts the code that tells them apart into the
    // event's key field.
    if (function_key_code(sym)) return B_FUNCTION_KEY;
    return 0;
}

int32 function_key_code(KeySym sym) {
    // The F keysyms are consecutive, so F5 gives B_F1_KEY + 4.
    if (sym >= XK_F1 && sym <= XK_F12) return B_F1_KEY + (int32)(sym - XK_F1);
    if (sym == XK_Menu) return B_CONTEXT_MENU_KEY;
    return 0;
}

void InputDecoder::SetCloseAtoms(Atom protocols, Atom deleteWindow) {
    fProtocols = protocols;
    fDeleteWindow = deleteWindow;
}

// Returns false and leaves the pointer untouched for events other than button, motion and crossing
// ones. It accepts wheel buttons and crossings caused by grabs, which Decode drops, because their
// position still counts.
bool InputDecoder::PointerAfter(const XEvent &event, PointerState *pointer) {
    int x, y;
    int32 buttons;
    switch (event.type) {
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent &b = event.xbutton;
            int32 bit = button_bit(b.button);
            buttons = buttons_from_state(b.state);
            // X reports the state from before the event, so the button itself must be added or
            // removed. Releasing the only held button arrives with its mask still set and ends as
            // 0.
            buttons = event.type == ButtonPress ? (buttons | bit) : (buttons & ~bit);
            x = b.x_root;
            y = b.y_root;
            break;
        }
        case MotionNotify:
            buttons = buttons_from_state(event.xmotion.state);
            x = event.xmotion.x_root;
            y = event.xmotion.y_root;
            break;
        case EnterNotify:
        case LeaveNotify:
            buttons = buttons_from_state(event.xcrossing.state);
            x = event.xcrossing.x_root;
            y = event.xcrossing.y_root;
            break;
        default: return false;
    }
    pointer->where = BPoint((float)x, (float)y);
    pointer->buttons = (uint32)buttons;
    return true;
}

bool InputDecoder::Decode(const XEvent &event, const KeyLookup &key, InputEvent *out) {
    // Filled locally and moved out at the end, so a false return leaves *out as it was.
    InputEvent in;
    switch (event.type) {
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent &b = event.xbutton;
            // Wheel and extra buttons leave before the click state is touched, so they do not
            // break a double click.
            if (!button_bit(b.button)) return false;
            PointerState after;
            PointerAfter(event, &after);
            in.what = event.type == ButtonPress ? B_MOUSE_DOWN : B_MOUSE_UP;
            in.where = BPoint((float)b.x, (float)b.y);
            in.screenWhere = BPoint((float)b.x_root, (float)b.y_root);
            in.buttons = (int32)after.buttons;
            in.modifiers = modifiers_from_state(b.state);
            if (event.type == ButtonPress) {
                // Each press is compared with the one before it, so a third quick press counts 3.
                // Root coordinates keep the distance right even if the window moved in between.
                bool again = b.button == fLastClickButton && b.time - fLastClickTime <= kDoubleClickTime &&
                             std::abs(b.x_root - fLastClickX) <= kDoubleClickSlop &&
                             std::abs(b.y_root - fLastClickY) <= kDoubleClickSlop;
                fClickCount = again ? fClickCount + 1 : 1;
                fLastClickButton = b.button;
                fLastClickTime = b.time;
                fLastClickX = b.x_root;
                fLastClickY = b.y_root;
                in.clicks = fClickCount;
            }
            break;
        }
        case MotionNotify: {
            const XMotionEvent &m = event.xmotion;
            in.what = B_MOUSE_MOVED;
            in.where = BPoint((float)m.x, (float)m.y);
            in.screenWhere = BPoint((float)m.x_root, (float)m.y_root);
            in.buttons = buttons_from_state(m.state);
            in.modifiers = modifiers_from_state(m.state);
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            const XCrossingEvent &c = event.xcrossing;
            // Crossings made by a grab starting or ending are not real pointer movement.
            if (c.mode != NotifyNormal) return false;
            // Entering and leaving are reported as moves, so the window also learns the position
            // at which the pointer left.
            in.what = B_MOUSE_MOVED;
            in.where = BPoint((float)c.x, (float)c.y);
            in.screenWhere = BPoint((float)c.x_root, (float)c.y_root);
            in.buttons = buttons_from_state(c.state);
            in.modifiers = modifiers_from_state(c.state);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            const XKeyEvent &k = event.xkey;
            in.what = event.type == KeyPress ? B_KEY_DOWN : B_KEY_UP;
            in.modifiers = modifiers_from_state(k.state);
            in.key = (int32)k.keycode;
            // The order matters: named keys win over characters, and key.text is used only when
            // the keysym gives neither.
            if (int special = special_key(key.sym)) {
                in.bytes = std::string(1, (char)special);
                in.rawChar = special;
                // Replaces the keycode, since the byte alone does not say which function key it
                // was.
                if (special == B_FUNCTION_KEY) in.key = function_key_code(key.sym);
            } else if (uint32 cp = x11::keysym_character(key.sym)) {
                in.bytes = x11::utf8_encode(cp);
                uint32 raw = x11::keysym_character(key.plain);
                // The character of key.plain, or the typed one when key.plain has none.
                in.rawChar = (int32)(raw ? raw : cp);
            } else if (key.text.size() == 1 && (unsigned char)key.text[0] < 0x80) {
                in.bytes = key.text;
                in.rawChar = (unsigned char)key.text[0];
            } else {
                return false;  // a modifier key alone, or a symbol without a character
            }
            in.where = BPoint((float)k.x, (float)k.y);
            in.screenWhere = BPoint((float)k.x_root, (float)k.y_root);
            break;
        }
        case FocusIn:
        case FocusOut: {
            const XFocusChangeEvent &f = event.xfocus;
            // Focus changes caused by a keyboard grab, or by focus moving to or from a child
            // window, do not change which window is active.
            if (f.mode == NotifyGrab || f.mode == NotifyUngrab) return false;
            if (f.detail == NotifyPointer || f.detail == NotifyInferior) return false;
            in.what = B_WINDOW_ACTIVATED;
            in.active = event.type == FocusIn;
            break;
        }
        case ClientMessage: {
            const XClientMessageEvent &c = event.xclient;
            // Format 32 is checked before data.l is read, as only then does the message hold
            // longs. Unset atoms match nothing.
            if (!fProtocols || c.message_type != fProtocols || c.format != 32 || (Atom)c.data.l[0] != fDeleteWindow)
                return false;
            in.what = B_QUIT_REQUESTED;
            break;
        }
        default: return false;
    }
    *out = std::move(in);
    return true;
}

}  // namespace platform
