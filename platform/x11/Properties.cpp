/*
 * Each reader asks for a single 32-bit item, checks the type, format and count that came back, and
 * falls back to 0 or no value on a mismatch. The writers replace the whole property, and
 * write_id_property goes through write_long_property. Resources are looked up in a database parsed
 * anew on each call.
 */
#include "x11/Properties.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>

#include <cstring>
#include <mutex>

namespace platform::x11 {

unsigned long read_id_property(Display *display, Window window, Atom property, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    unsigned long result = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &items, &after, &data) ==
        Success) {
        // Xlib hands back format-32 items as an array of longs, 8 bytes apiece where long is 64
        // bits, hence the cast.
        if (actual == type && format == 32 && items == 1 && data) result = *reinterpret_cast<unsigned long *>(data);
    }
    if (data) XFree(data);
    return result;
}

std::optional<unsigned long> read_cardinal_property(Display *display, Window window, Atom property) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    std::optional<unsigned long> result;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual, &format, &items, &after,
                           &data) == Success) {
        // The widened value may be sign-extended: 0xFFFFFFFE can arrive as 0xFFFFFFFFFFFFFFFE, and
        // the mask brings it back to 4294967294.
        if (actual == XA_CARDINAL && format == 32 && items == 1 && data)
            result = *reinterpret_cast<unsigned long *>(data) & 0xFFFFFFFFul;  // Xlib widens the 32 bits
    }
    if (data) XFree(data);
    return result;
}

void write_long_property(Display *display, Window window, Atom property, Atom type, const long *items, int count) {
    XChangeProperty(display, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(items), count);
}

void write_id_property(Display *display, Window window, Atom property, Atom type, unsigned long id) {
    long item = (long)id;
    write_long_property(display, window, property, type, &item, 1);
}

void write_utf8_property(Display *display, Window window, Atom property, Atom utf8, const std::string &text) {
    XChangeProperty(display, window, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text.data()), (int)text.size());
}

std::string resource_string(Display *display, const char *name, const char *className) {
    static std::once_flag once;
    // Xrm must be initialized before its other calls; the flag keeps that to one run even with
    // several threads.
    std::call_once(once, [] { XrmInitialize(); });
    const char *text = XResourceManagerString(display);
    if (!text) return "";
    XrmDatabase db = XrmGetStringDatabase(text);
    if (!db) return "";
    std::string value;
    char *type = nullptr;
    XrmValue found{};
    // The value found points into the database, so it is copied before XrmDestroyDatabase; strnlen
    // leaves off the ending null that its size counts.
    if (XrmGetResource(db, name, className, &type, &found) && found.addr && type && std::strcmp(type, "String") == 0)
        value.assign(found.addr, strnlen(found.addr, found.size));
    XrmDestroyDatabase(db);
    return value;
}

}  // namespace platform::x11
