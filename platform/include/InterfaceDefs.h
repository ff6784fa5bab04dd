// Constants of the interface kit.
#pragma once
#include "GraphicsDefs.h"
#include "Rect.h"

// Key bytes (first byte of "bytes" in B_KEY_DOWN, and KeyDown's bytes).
enum {
    B_BACKSPACE = 0x08,
    // The same byte as B_ENTER, so code that looks at the byte cannot tell the two apart, and a
    // switch may name only one of them as a case.
    B_RETURN = 0x0a,
    B_ENTER = 0x0a,
    B_SPACE = 0x20,
    B_TAB = 0x09,
    B_ESCAPE = 0x1b,
    // The arrows take the four control codes just below B_SPACE (0x20), so their bytes never
    // collide with printable text.
    B_LEFT_ARROW = 0x1c,
    B_RIGHT_ARROW = 0x1d,
    B_UP_ARROW = 0x1e,
    B_DOWN_ARROW = 0x1f,
    B_INSERT = 0x05,
    B_DELETE = 0x7f,
    B_HOME = 0x01,
    B_END = 0x04,
    B_PAGE_UP = 0x0b,
    B_PAGE_DOWN = 0x0c,
    // One byte shared by the function keys; it says only that one of them was pressed, and the
    // message's "key" field tells which.
    B_FUNCTION_KEY = 0x10,
};

// Which key a B_FUNCTION_KEY byte stands for: the "key" field of its
// B_KEY_DOWN and B_KEY_UP messages.
enum {
    // F1 to F12 run without gaps, so Fn is n + 1: F12 is 13, 0x0d. These numbers overlap the key
    // bytes above (0x04 is both B_F3_KEY and B_END), so compare them with "key" only after the
    // byte has proved to be B_FUNCTION_KEY.
    B_F1_KEY = 0x02,
    B_F2_KEY = 0x03,
    B_F3_KEY = 0x04,
    B_F4_KEY = 0x05,
    B_F5_KEY = 0x06,
    B_F6_KEY = 0x07,
    B_F7_KEY = 0x08,
    B_F8_KEY = 0x09,
    B_F9_KEY = 0x0a,
    B_F10_KEY = 0x0b,
    B_F11_KEY = 0x0c,
    B_F12_KEY = 0x0d,
    // The key that opens a context menu (labelled Menu, beside the right
    // Control key on most keyboards).
    B_CONTEXT_MENU_KEY = 0x68,
};

typedef enum { B_ALIGN_LEFT = 0, B_ALIGN_RIGHT = 1, B_ALIGN_CENTER = 2 } alignment;
typedef enum { B_PLAIN_BORDER = 0, B_FANCY_BORDER = 1, B_NO_BORDER = 2 } border_style;
typedef enum { B_HORIZONTAL = 0, B_VERTICAL = 1 } orientation;

enum { B_CONTROL_OFF = 0, B_CONTROL_ON = 1 };

// Resizing modes of views.
#define _rule_(l, t, r, b) (((l) << 12) | ((t) << 8) | ((r) << 4) | (b))
// Each code must fit the four bits _rule_ gives it, and none is 0, because 0 in a slot means that
// no rule is set there.
enum {
    _VIEW_TOP_ = 1,
    _VIEW_LEFT_ = 2,
    _VIEW_BOTTOM_ = 3,
    _VIEW_RIGHT_ = 4,
    _VIEW_CENTER_ = 5,
};
// Each mode packs four edge codes, top, left, bottom and right from the highest four bits down, so
// B_FOLLOW_ALL is 0x1234. Horizontal modes fill only the left and right slots and vertical ones
// only top and bottom, so one of each can be joined with |: B_FOLLOW_LEFT (0x0202) | B_FOLLOW_TOP
// (0x1010) is 0x1212. Two modes of the same direction must not be joined: LEFT | RIGHT gives
// 0x0606, not B_FOLLOW_LEFT_RIGHT (0x0204).
enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_ALL_SIDES = _rule_(_VIEW_TOP_, _VIEW_LEFT_, _VIEW_BOTTOM_, _VIEW_RIGHT_),
    B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
    B_FOLLOW_LEFT = _rule_(0, _VIEW_LEFT_, 0, _VIEW_LEFT_),
    B_FOLLOW_RIGHT = _rule_(0, _VIEW_RIGHT_, 0, _VIEW_RIGHT_),
    B_FOLLOW_LEFT_RIGHT = _rule_(0, _VIEW_LEFT_, 0, _VIEW_RIGHT_),
    B_FOLLOW_H_CENTER = _rule_(0, _VIEW_CENTER_, 0, _VIEW_CENTER_),
    B_FOLLOW_TOP = _rule_(_VIEW_TOP_, 0, _VIEW_TOP_, 0),
    B_FOLLOW_BOTTOM = _rule_(_VIEW_BOTTOM_, 0, _VIEW_BOTTOM_, 0),
    B_FOLLOW_TOP_BOTTOM = _rule_(_VIEW_TOP_, 0, _VIEW_BOTTOM_, 0),
    B_FOLLOW_V_CENTER = _rule_(_VIEW_CENTER_, 0, _VIEW_CENTER_, 0),
};

// View flags.
enum : uint32 {
    // View flags are single bits, all above the low 16 bits that the resizing modes use, so the
    // two sets never overlap.
    B_FULL_UPDATE_ON_RESIZE = 0x80000000u,
    B_WILL_DRAW = 0x20000000u,
    B_PULSE_NEEDED = 0x10000000u,
    B_NAVIGABLE_JUMP = 0x08000000u,
    B_FRAME_EVENTS = 0x04000000u,
    B_NAVIGABLE = 0x02000000u,
    B_SUBPIXEL_PRECISE = 0x01000000u,
    B_DRAW_ON_CHILDREN = 0x00800000u,
};

// Window looks, feels, types and flags.
typedef enum {
    B_BORDERED_WINDOW_LOOK = 20,
    B_NO_BORDER_WINDOW_LOOK = 19,
    B_TITLED_WINDOW_LOOK = 1,
    B_DOCUMENT_WINDOW_LOOK = 11,
    B_MODAL_WINDOW_LOOK = 3,
    B_FLOATING_WINDOW_LOOK = 7,
} window_look;

typedef enum {
    B_NORMAL_WINDOW_FEEL = 0,
    B_MODAL_SUBSET_WINDOW_FEEL = 2,
    B_MODAL_APP_WINDOW_FEEL = 1,
    B_MODAL_ALL_WINDOW_FEEL = 3,
    B_FLOATING_SUBSET_WINDOW_FEEL = 5,
    B_FLOATING_APP_WINDOW_FEEL = 4,
    B_FLOATING_ALL_WINDOW_FEEL = 6,
} window_feel;

typedef enum {
    // Four of these types have the number of the matching window_look, but B_FLOATING_WINDOW is 21
    // while B_FLOATING_WINDOW_LOOK is 7, so a type cannot simply be cast to a look.
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
} window_type;

enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_ZOOMABLE = 0x00000040,
    B_NOT_MINIMIZABLE = 0x00004000,
    // A bit of its own, not the sum of the two below (0x4 | 0x8 is 0xc), so a test for one form
    // does not notice the other.
    B_NOT_RESIZABLE = 0x00000002,
    B_NOT_H_RESIZABLE = 0x00000004,
    B_NOT_V_RESIZABLE = 0x00000008,
    B_AVOID_FRONT = 0x00000080,
    B_AVOID_FOCUS = 0x00002000,
    B_WILL_ACCEPT_FIRST_CLICK = 0x00000010,
    B_OUTLINE_RESIZE = 0x00001000,
    B_NO_WORKSPACE_ACTIVATION = 0x00000100,
    B_NOT_ANCHORED_ON_ACTIVATE = 0x00020000,
    B_ASYNCHRONOUS_CONTROLS = 0x00080000,
    B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};

#define B_CURRENT_WORKSPACE 0
#define B_ALL_WORKSPACES 0xffffffff

// Alerts.
typedef enum { B_EMPTY_ALERT = 0, B_INFO_ALERT, B_IDEA_ALERT, B_WARNING_ALERT, B_STOP_ALERT } alert_type;
typedef enum { B_WIDTH_AS_USUAL = 0, B_WIDTH_FROM_WIDEST, B_WIDTH_FROM_LABEL } button_width;

// Menus.
typedef enum { B_ITEMS_IN_ROW = 0, B_ITEMS_IN_COLUMN = 1, B_ITEMS_IN_MATRIX = 2 } menu_layout;

// The kit's panel colours.
rgb_color ui_color(int32 which);
enum {
    B_PANEL_BACKGROUND_COLOR = 1,
    B_MENU_BACKGROUND_COLOR = 2,
    B_MENU_SELECTION_BACKGROUND_COLOR = 6,
    B_MENU_ITEM_TEXT_COLOR = 7,
    B_KEYBOARD_NAVIGATION_COLOR = 3,
    B_PANEL_TEXT_COLOR = 10,
};
