// UTF-8 for the text that crosses the X connection: key symbols become
// characters, titles go out as UTF8_STRING and as the window manager's
// Latin-1 name.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>

#include "Result.h"

namespace platform::x11 {

// The character a key symbol stands for (through xkbcommon); 0 for none.
uint32_t keysym_character(KeySym sym);

// The UTF-8 bytes of a code point.
std::string utf8_encode(uint32_t codePoint);

// The text as a Latin-1 STRING property (characters beyond Latin-1 become
// '?'), for WM_NAME and WM_ICON_NAME, or why Xlib cannot convert it. Free
// the property's value with XFree.
Result<XTextProperty> latin1_text_property(Display *display, const std::string &utf8);

}  // namespace platform::x11
