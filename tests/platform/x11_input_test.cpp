// The X11 presenter's input decoder: X events, built here without a server,
// to the kit's input records.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "AppDefs.h"
#include "InterfaceDefs.h"
#include "display/x11/InputDecoder.h"

namespace {

using platform::InputDecoder;
using platform::InputEvent;
using platform::KeyLookup;

// Feeds hand-built X events to the decoder and compares the records that come out, field by field.
// Small builders fill in the events and matching builders the expected records, so a table row
// reads as one event and its result. One table runs each row on a fresh decoder, a second sends
// its presses in order through a single decoder because click counting depends on what came
// before, and a third calls the static PointerAfter, which needs no decoder. The atoms are
// arbitrary but distinct numbers: with no server to intern them, only equality counts.
constexpr Atom kProtocols = 301, kDeleteWindow = 302, kOther = 303;

// As in X, state holds the buttons and modifiers from before the event: a press of Button1 with
// nothing held has state 0, its release has Button1Mask. x and y are relative to the window, rootX
// and rootY to the screen. time is in milliseconds and is set just by the click-counting test.
XEvent button(int type, unsigned int which, unsigned int state, int x, int y, int rootX, int rootY, Time time = 0) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.button = which;
    e.xbutton.state = state;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = rootX;
    e.xbutton.y_root = rootY;
    e.xbutton.time = time;
    return e;
}

// A motion names no button of its own, so what is held has to be read from state: Button1Mask |
// ShiftMask must come out as the primary button and the Shift modifier.
XEvent motion(unsigned int state, int x, int y, int rootX, int rootY) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.state = state;
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.x_root = rootX;
    e.xmotion.y_root = rootY;
    return e;
}

// mode tells a real crossing (NotifyNormal) from one that a grab causes (NotifyGrab,
// NotifyUngrab). The first must give a B_MOUSE_MOVED, for entering and leaving alike, the others
// no record.
XEvent crossing(int type, int mode, unsigned int state, int x, int y, int rootX, int rootY) {
    XEvent e{};
    e.xcrossing.type = type;
    e.xcrossing.mode = mode;
    e.xcrossing.state = state;
    e.xcrossing.x = x;
    e.xcrossing.y = y;
    e.xcrossing.x_root = rootX;
    e.xcrossing.y_root = rootY;
    return e;
}

// The positions and the default keycode are repeated in keyed(), which builds the expected record.
// Change them in both places together.
XEvent keyEvent(int type, unsigned int state, unsigned int keycode = 38) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.state = state;
    e.xkey.keycode = keycode;
    e.xkey.x = 7;
    e.xkey.y = 8;
    e.xkey.x_root = 107;
    e.xkey.y_root = 108;
    return e;
}

// mode and detail each can rule a focus change out: a NotifyGrab or NotifyUngrab mode, or a
// NotifyPointer or NotifyInferior detail, must give no record.
XEvent focus(int type, int mode, int detail) {
    XEvent e{};
    e.xfocus.type = type;
    e.xfocus.mode = mode;
    e.xfocus.detail = detail;
    return e;
}

// data0 goes in as a long, which is how Xlib hands over 32-bit client data even where long has 64
// bits. A close request needs all three to fit: the protocols atom as type, format 32 and the
// delete-window atom in data0. The table breaks one of them at a time.
XEvent client(Atom type, int format, long data0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.message_type = type;
    e.xclient.format = format;
    e.xclient.data.l[0] = data0;
    return e;
}

// One row of the decoding table. key stays empty for events that are not keys, and expected is {}
// in the rows that emit nothing.
struct Case {
    const char *name;
    XEvent event;
    KeyLookup key;
    bool emits;
    InputEvent expected;  // compared when emits
};

// bytes, rawChar, key and active stay as a new InputEvent has them. The test compares them too, so
// a mouse event that put something else there would fail. Presses pass clicks as 1; releases,
// motion and crossings keep 0.
InputEvent mouse(uint32 what, BPoint where, BPoint screen, int32 buttons, int32 modifiers, int32 clicks = 0) {
    InputEvent e;
    e.what = what;
    e.where = where;
    e.screenWhere = screen;
    e.buttons = buttons;
    e.modifiers = modifiers;
    e.clicks = clicks;
    return e;
}

// The record for an event from keyEvent(). bytes is what was typed and rawChar the character
// without modifiers, so Shift with a gives "A" and 'a'.
InputEvent keyed(uint32 what, std::string bytes, int32 rawChar, int32 modifiers = 0) {
    InputEvent e;
    e.what = what;
    e.where = BPoint(7, 8);
    e.screenWhere = BPoint(107, 108);
    e.bytes = std::move(bytes);
    e.rawChar = rawChar;
    e.modifiers = modifiers;
    // The default keycode of keyEvent(), which the decoder has to pass on unchanged.
    e.key = 38;
    return e;
}

// A function key: B_FUNCTION_KEY, with which one in "key".
InputEvent function_key(int32 code, int32 modifiers = 0) {
    InputEvent e = keyed(B_KEY_DOWN, "\x10", B_FUNCTION_KEY, modifiers);
    // Replaces the keycode that keyed() put there. bytes and rawChar are the same for F1 and F12,
    // so this field alone tells them apart.
    e.key = code;
    return e;
}

// Position, buttons and modifiers stay at their defaults, so a focus change must not bring any of
// them along.
InputEvent activated(bool active) {
    InputEvent e;
    e.what = B_WINDOW_ACTIVATED;
    e.active = active;
    return e;
}

InputEvent quit() {
    InputEvent e;
    e.what = B_QUIT_REQUESTED;
    return e;
}

// sym is the symbol with the modifiers applied, plain the one without them. Where text is empty,
// the bytes have to come from the symbol: XK_eacute is U+00E9 and becomes the UTF-8 pair c3 a9.
// For keypad 5 the plain symbol, XK_KP_Begin, has no character, and rawChar is then the '5' that
// was typed.
KeyLookup lookup(KeySym sym, KeySym plain, std::string text = "") { return KeyLookup{sym, plain, std::move(text)}; }

TEST(InputDecoder, EachEventBecomesTheKitsInput) {
    const unsigned int b1 = Button1Mask;
    // The text of a lookup is not always what the record holds: Return comes with "\r" and must
    // give "\n", Control with a comes with "\x01" and must give "a". With no symbol at all, the
    // text counts if it is ASCII: "\x02" gives a record, "\xe9" none. The keysym 0x1000153 is
    // 0x1000000 plus the code point, so the record has U+0153 and its UTF-8 bytes c5 93.
    const Case cases[] = {
        // Buttons: the state is before the event, the record after it.
        {"left press",
         button(ButtonPress, Button1, 0, 10, 20, 110, 120),
         {},
         true,
         mouse(B_MOUSE_DOWN, {10, 20}, {110, 120}, B_PRIMARY_MOUSE_BUTTON, 0, 1)},
        {"left release",
         button(ButtonRelease, Button1, b1, 10, 20, 110, 120),
         {},
         true,
         mouse(B_MOUSE_UP, {10, 20}, {110, 120}, 0, 0)},
        {"right press with left held",
         button(ButtonPress, Button3, b1, 1, 2, 3, 4),
         {},
         true,
         mouse(B_MOUSE_DOWN, {1, 2}, {3, 4}, B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON, 0, 1)},
        {"middle press",
         button(ButtonPress, Button2, 0, 1, 2, 3, 4),
         {},
         true,
         mouse(B_MOUSE_DOWN, {1, 2}, {3, 4}, B_TERTIARY_MOUSE_BUTTON, 0, 1)},
        {"wheel", button(ButtonPress, Button4, 0, 1, 2, 3, 4), {}, false, {}},
        {"press outside the window (negative)",
         button(ButtonPress, Button1, 0, -5, -6, 95, 94),
         {},
         true,
         mouse(B_MOUSE_DOWN, {-5, -6}, {95, 94}, B_PRIMARY_MOUSE_BUTTON, 0, 1)},
        // Modifiers.
        {"shift control alt caps",
         button(ButtonRelease, Button1, b1 | ShiftMask | ControlMask | Mod1Mask | LockMask, 0, 0, 0, 0),
         {},
         true,
         mouse(B_MOUSE_UP, {0, 0}, {0, 0}, 0, B_SHIFT_KEY | B_CONTROL_KEY | B_COMMAND_KEY | B_CAPS_LOCK)},
        // Motion and crossings.
        {"drag",
         motion(b1 | ShiftMask, 500, 400, 600, 500),
         {},
         true,
         mouse(B_MOUSE_MOVED, {500, 400}, {600, 500}, B_PRIMARY_MOUSE_BUTTON, B_SHIFT_KEY)},
        {"enter",
         crossing(EnterNotify, NotifyNormal, 0, 3, 4, 103, 104),
         {},
         true,
         mouse(B_MOUSE_MOVED, {3, 4}, {103, 104}, 0, 0)},
        {"leave",
         crossing(LeaveNotify, NotifyNormal, b1, -1, 4, 99, 104),
         {},
         true,
         mouse(B_MOUSE_MOVED, {-1, 4}, {99, 104}, B_PRIMARY_MOUSE_BUTTON, 0)},
        {"enter because of a grab", crossing(EnterNotify, NotifyGrab, 0, 3, 4, 103, 104), {}, false, {}},
        {"leave because of an ungrab", crossing(LeaveNotify, NotifyUngrab, 0, 3, 4, 103, 104), {}, false, {}},
        // Keys: the kit's key bytes for special keys.
        {"up", keyEvent(KeyPress, 0), lookup(XK_Up, XK_Up), true, keyed(B_KEY_DOWN, "\x1e", B_UP_ARROW)},
        {"keypad down", keyEvent(KeyPress, 0), lookup(XK_KP_Down, XK_KP_Down), true,
         keyed(B_KEY_DOWN, "\x1f", B_DOWN_ARROW)},
        {"left", keyEvent(KeyPress, 0), lookup(XK_Left, XK_Left), true, keyed(B_KEY_DOWN, "\x1c", B_LEFT_ARROW)},
        {"right", keyEvent(KeyPress, 0), lookup(XK_Right, XK_Right), true, keyed(B_KEY_DOWN, "\x1d", B_RIGHT_ARROW)},
        {"tab", keyEvent(KeyPress, 0), lookup(XK_Tab, XK_Tab), true, keyed(B_KEY_DOWN, "\t", B_TAB)},
        {"shift tab", keyEvent(KeyPress, ShiftMask), lookup(XK_ISO_Left_Tab, XK_Tab), true,
         keyed(B_KEY_DOWN, "\t", B_TAB, B_SHIFT_KEY)},
        {"return", keyEvent(KeyPress, 0), lookup(XK_Return, XK_Return, "\r"), true, keyed(B_KEY_DOWN, "\n", B_ENTER)},
        {"keypad enter", keyEvent(KeyPress, 0), lookup(XK_KP_Enter, XK_KP_Enter), true,
         keyed(B_KEY_DOWN, "\n", B_ENTER)},
        {"escape", keyEvent(KeyPress, 0), lookup(XK_Escape, XK_Escape, "\x1b"), true,
         keyed(B_KEY_DOWN, "\x1b", B_ESCAPE)},
        {"backspace", keyEvent(KeyPress, 0), lookup(XK_BackSpace, XK_BackSpace), true,
         keyed(B_KEY_DOWN, "\x08", B_BACKSPACE)},
        {"delete", keyEvent(KeyPress, 0), lookup(XK_Delete, XK_Delete), true, keyed(B_KEY_DOWN, "\x7f", B_DELETE)},
        {"home", keyEvent(KeyPress, 0), lookup(XK_Home, XK_Home), true, keyed(B_KEY_DOWN, "\x01", B_HOME)},
        {"page down", keyEvent(KeyPress, 0), lookup(XK_Page_Down, XK_Page_Down), true,
         keyed(B_KEY_DOWN, "\x0c", B_PAGE_DOWN)},
        // Function keys and the Menu key: which one is in "key".
        {"F1", keyEvent(KeyPress, 0), lookup(XK_F1, XK_F1), true, function_key(B_F1_KEY)},
        {"F5", keyEvent(KeyPress, 0), lookup(XK_F5, XK_F5), true, function_key(B_F5_KEY)},
        {"shift F10", keyEvent(KeyPress, ShiftMask), lookup(XK_F10, XK_F10), true,
         function_key(B_F10_KEY, B_SHIFT_KEY)},
        {"F12", keyEvent(KeyPress, 0), lookup(XK_F12, XK_F12), true, function_key(B_F12_KEY)},
        {"menu key", keyEvent(KeyPress, 0), lookup(XK_Menu, XK_Menu), true, function_key(B_CONTEXT_MENU_KEY)},
        {"F13, which the kit has no code for", keyEvent(KeyPress, 0), lookup(XK_F13, XK_F13), false, {}},
        // Keys: text, and the character without modifiers.
        {"a", keyEvent(KeyPress, 0), lookup(XK_a, XK_a, "a"), true, keyed(B_KEY_DOWN, "a", 'a')},
        {"shift a", keyEvent(KeyPress, ShiftMask), lookup(XK_A, XK_a, "A"), true,
         keyed(B_KEY_DOWN, "A", 'a', B_SHIFT_KEY)},
        {"control a", keyEvent(KeyPress, ControlMask), lookup(XK_a, XK_a, "\x01"), true,
         keyed(B_KEY_DOWN, "a", 'a', B_CONTROL_KEY)},
        {"alt q: Alt is the command key", keyEvent(KeyPress, Mod1Mask), lookup(XK_q, XK_q, "q"), true,
         keyed(B_KEY_DOWN, "q", 'q', B_COMMAND_KEY)},
        {"a released", keyEvent(KeyRelease, 0), lookup(XK_a, XK_a, "a"), true, keyed(B_KEY_UP, "a", 'a')},
        {"space", keyEvent(KeyPress, 0), lookup(XK_space, XK_space, " "), true, keyed(B_KEY_DOWN, " ", ' ')},
        {"keypad 5", keyEvent(KeyPress, 0), lookup(XK_KP_5, XK_KP_Begin, "5"), true, keyed(B_KEY_DOWN, "5", '5')},
        {"e acute", keyEvent(KeyPress, 0), lookup(XK_eacute, XK_eacute), true, keyed(B_KEY_DOWN, "\xc3\xa9", 0xe9)},
        {"euro sign", keyEvent(KeyPress, 0), lookup(XK_EuroSign, XK_EuroSign), true,
         keyed(B_KEY_DOWN, "\xe2\x82\xac", 0x20ac)},
        {"cyrillic a", keyEvent(KeyPress, 0), lookup(XK_Cyrillic_a, XK_Cyrillic_a), true,
         keyed(B_KEY_DOWN, "\xd0\xb0", 0x430)},
        {"unicode keysym", keyEvent(KeyPress, 0), lookup(0x1000153, 0x1000153), true,
         keyed(B_KEY_DOWN, "\xc5\x93", 0x153)},
        {"symbol without a character but with text", keyEvent(KeyPress, 0), lookup(NoSymbol, NoSymbol, "\x02"), true,
         keyed(B_KEY_DOWN, "\x02", 2)},
        {"shift alone", keyEvent(KeyPress, ShiftMask), lookup(XK_Shift_L, XK_Shift_L), false, {}},
        {"symbol without a character", keyEvent(KeyPress, 0), lookup(XK_Print, XK_Print), false, {}},
        {"non-ASCII text without a symbol", keyEvent(KeyPress, 0), lookup(NoSymbol, NoSymbol, "\xe9"), false, {}},
        // Focus.
        {"focus in", focus(FocusIn, NotifyNormal, NotifyNonlinear), {}, true, activated(true)},
        {"focus out", focus(FocusOut, NotifyNormal, NotifyAncestor), {}, true, activated(false)},
        {"focus in while a menu grabs", focus(FocusIn, NotifyGrab, NotifyNonlinear), {}, false, {}},
        {"focus out when it ungrabs", focus(FocusOut, NotifyUngrab, NotifyNonlinear), {}, false, {}},
        {"focus of the pointer", focus(FocusIn, NotifyNormal, NotifyPointer), {}, false, {}},
        {"focus to a child", focus(FocusOut, NotifyNormal, NotifyInferior), {}, false, {}},
        // The window manager's close request.
        {"delete window", client(kProtocols, 32, (long)kDeleteWindow), {}, true, quit()},
        {"another protocol", client(kProtocols, 32, (long)kOther), {}, false, {}},
        {"another message", client(kOther, 32, (long)kDeleteWindow), {}, false, {}},
        {"wrong format", client(kProtocols, 8, (long)kDeleteWindow), {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each row keeps a run of clicks from building up across rows: the
        // presses here all expect a count of 1, whatever their order.
        InputDecoder decoder;
        // Has to come before Decode: a close request is known only by comparing the message with
        // these two atoms.
        decoder.SetCloseAtoms(kProtocols, kDeleteWindow);
        InputEvent got;
        // No row expects this code, so it shows afterwards whether Decode wrote to the record.
        got.what = 0xdead;
        // A mismatch here ends the whole test, and the rows after it are not tried in that run.
        ASSERT_EQ(decoder.Decode(c.event, c.key, &got), c.emits);
        if (!c.emits) {
            EXPECT_EQ(got.what, 0xdeadu) << "left untouched";
            continue;
        }
        const InputEvent &want = c.expected;
        EXPECT_EQ(got.what, want.what);
        EXPECT_EQ(got.where, want.where);
        EXPECT_EQ(got.screenWhere, want.screenWhere);
        EXPECT_EQ(got.buttons, want.buttons);
        EXPECT_EQ(got.modifiers, want.modifiers);
        EXPECT_EQ(got.clicks, want.clicks);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.rawChar, want.rawChar);
        EXPECT_EQ(got.key, want.key);
        EXPECT_EQ(got.active, want.active);
    }
}

// The limits belong to the run: 500 ms and 4 px still continue it, 501 ms or 5 px start again at
// 1. Both are measured from the press before, not from the first one: the fourth press comes 800
// ms after the first and still counts as 4.
TEST(InputDecoder, PressesCloseInTimeAndPlaceCountAsMoreClicks) {
    struct Press {
        const char *name;
        unsigned int which;
        int x, y;
        Time time;
        int32 clicks;  // 0: the event gives no record
    };
    // The rows build on one another, so adding, moving or dropping one changes the counts below
    // it. The press at 11301 is 501 ms after the one at 10800. The one at 11700 is just 200 ms
    // after the last press of Button1, but Button3 came between and ended that run.
    const Press presses[] = {
        {"first", Button1, 100, 100, 10000, 1},
        {"second, soon, same place", Button1, 100, 100, 10200, 2},
        {"third, 500 ms after the second, 4 px off", Button1, 104, 96, 10700, 3},
        {"a wheel turn between", Button4, 104, 96, 10750, 0},
        {"fourth: the wheel neither counts nor breaks the run", Button1, 104, 96, 10800, 4},
        {"501 ms later: a new run", Button1, 104, 96, 11301, 1},
        {"5 px away: a new run", Button1, 109, 96, 11400, 1},
        {"close again", Button1, 109, 100, 11500, 2},
        {"another button: a new run", Button3, 109, 100, 11600, 1},
        {"back to the first button: a new run", Button1, 109, 100, 11700, 1},
        {"the server's clock wrapped: a new run", Button1, 109, 100, 5, 1},
    };
    // Shared by all the presses, since the run of clicks is kept in the decoder.
    InputDecoder decoder;
    for (const Press &p : presses) {
        SCOPED_TRACE(p.name);
        // Releases between presses do not change the count.
        InputEvent up;
        // Has the time and screen position of the press that follows. If releases were counted,
        // that press would come out as a further click.
        decoder.Decode(button(ButtonRelease, p.which, Button1Mask, 0, 0, p.x, p.y, p.time), {}, &up);
        InputEvent got;
        // The window position is the screen position less 50, as for a window placed at (50, 50).
        bool emitted = decoder.Decode(button(ButtonPress, p.which, 0, p.x - 50, p.y - 50, p.x, p.y, p.time), {}, &got);
        EXPECT_EQ(emitted, p.clicks != 0);
        if (emitted) {
            EXPECT_EQ(got.clicks, p.clicks);
        }
    }
}

// PointerAfter answers for some events that give no input record, such as a wheel turn or a
// crossing during a grab. The position it reports is the one on the screen.
TEST(InputDecoder, PointerStateFollowsButtonsMotionAndCrossingsOnly) {
    struct PointerCase {
        const char *name;
        XEvent event;
        // False when the event must leave the state alone; where and buttons are then not
        // compared.
        bool carries;
        BPoint where;
        uint32 buttons;
    };
    // The wheel row holds Button3, so the secondary button must remain and Button5 add nothing.
    // The key row has Button1Mask in its state, yet must not be taken as news of the pointer.
    const PointerCase cases[] = {
        {"press", button(ButtonPress, Button1, 0, 1, 2, 300, 200), true, {300, 200}, B_PRIMARY_MOUSE_BUTTON},
        {"release", button(ButtonRelease, Button1, Button1Mask, 1, 2, 301, 201), true, {301, 201}, 0},
        {"wheel keeps the held buttons",
         button(ButtonPress, Button5, Button3Mask, 1, 2, 5, 6),
         true,
         {5, 6},
         B_SECONDARY_MOUSE_BUTTON},
        {"motion", motion(Button2Mask, 1, 2, 700, 20), true, {700, 20}, B_TERTIARY_MOUSE_BUTTON},
        {"crossing during a grab", crossing(LeaveNotify, NotifyGrab, 0, 1, 2, 9, 9), true, {9, 9}, 0},
        {"key", keyEvent(KeyPress, Button1Mask), false, {}, 0},
        {"focus", focus(FocusIn, NotifyNormal, NotifyNonlinear), false, {}, 0},
    };
    for (const PointerCase &c : cases) {
        SCOPED_TRACE(c.name);
        platform::PointerState state;
        // Neither this position nor the 99 below is expected by a row, so a value that was not
        // written shows up.
        state.where = BPoint(-7, -7);
        state.buttons = 99;
        ASSERT_EQ(InputDecoder::PointerAfter(c.event, &state), c.carries);
        if (c.carries) {
            EXPECT_EQ(state.where, c.where);
            EXPECT_EQ(state.buttons, c.buttons);
        } else {
            EXPECT_EQ(state.buttons, 99u);
        }
    }
}

}  // namespace
