// X events to the kit's input records, without a server: everything an event
// means for a window is read from the event itself, and what needs the
// server (the key symbols of a key event) is looked up by the caller and
// handed in. Double clicks are counted here.
#pragma once
#include <X11/Xlib.h>

#include <string>

#include "display/Presenter.h"

namespace platform {

// What Xlib makes of a key event: the symbol with the event's modifiers
// (XLookupString), the one without (XLookupKeysym index 0), and the text.
struct KeyLookup {
    KeySym sym = NoSymbol;
    KeySym plain = NoSymbol;
    std::string text;
};

// B_PRIMARY_MOUSE_BUTTON etc. held in an X event's state.
int32 buttons_from_state(unsigned int state);
// B_SHIFT_KEY etc. in an X event's state.
int32 modifiers_from_state(unsigned int state);
// The kit's key byte for a special key (B_UP_ARROW, B_TAB, ...); 0 for none.
// F1 to F12 and the Menu key are B_FUNCTION_KEY.
int special_key(KeySym sym);
// Which function key: B_F1_KEY ... B_F12_KEY, B_CONTEXT_MENU_KEY; 0 for
// any other key.
int32 function_key_code(KeySym sym);

class InputDecoder {
public:
    // Presses within this time (ms) and distance (pixels, each axis) of the
    // last one, with the same button, count as one more click.
    static constexpr Time kDoubleClickTime = 500;
    static constexpr int kDoubleClickSlop = 4;

    // The atoms of WM_PROTOCOLS and WM_DELETE_WINDOW on this display: the
    // window manager's close request.
    void SetCloseAtoms(Atom protocols, Atom deleteWindow);

    // The pointer as a button, motion or crossing event leaves it (screen
    // coordinates); false for the other events.
    static bool PointerAfter(const XEvent &event, PointerState *pointer);

    // The kit's input for an event on one of our windows; false when the
    // event means nothing to the window (a wheel, a modifier key alone, a
    // focus change inside a grab, ...).
    bool Decode(const XEvent &event, const KeyLookup &key, InputEvent *out);

private:
    Atom fProtocols = 0;
    Atom fDeleteWindow = 0;
    Time fLastClickTime = 0;
    unsigned int fLastClickButton = 0;
    int fLastClickX = 0, fLastClickY = 0;
    int32 fClickCount = 0;
};

}  // namespace platform
