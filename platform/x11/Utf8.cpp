/*
 * Key symbols are mapped to code points by xkbcommon, code points are packed into one to four
 * bytes here, and Xlib converts whole titles to STRING.
 */
#include "x11/Utf8.h"

#include <xkbcommon/xkbcommon.h>

namespace platform::x11 {

uint32_t keysym_character(KeySym sym) { return xkb_keysym_to_utf32((xkb_keysym_t)sym); }

// The lead byte carries the top bits and each later byte six more: 0x20AC becomes e2 82 ac. Code
// point 0 gives a string of one null byte, not an empty one, so a caller must test for no
// character first.
std::string utf8_encode(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xc0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += (char)(0xe0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3f));
        s += (char)(0x80 | (cp & 0x3f));
    } else {
        s += (char)(0xf0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3f));
        s += (char)(0x80 | ((cp >> 6) & 0x3f));
        s += (char)(0x80 | (cp & 0x3f));
    }
    return s;
}

Result<XTextProperty> latin1_text_property(Display *display, const std::string &utf8) {
    char *list[1] = {const_cast<char *>(utf8.c_str())};
    // XStringStyle: a STRING whatever the locale; the return value counts
    // the characters that had to become the default character.
    XTextProperty text{};
    int unconverted = Xutf8TextListToTextProperty(display, list, 1, XStringStyle, &text);
    // A positive count is still a success with usable text; negative values are errors.
    if (unconverted >= 0) return text;
    if (text.value) XFree(text.value);
    switch (unconverted) {
        case XNoMemory: return Failure{"out of memory"};
        case XLocaleNotSupported: return Failure{"the locale is not supported by Xlib"};
        case XConverterNotFound: return Failure{"Xlib has no converter to STRING"};
        default: return Failure{"Xlib error " + std::to_string(unconverted)};
    }
}

}  // namespace platform::x11
