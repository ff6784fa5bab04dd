// Reading and writing window properties.
#pragma once
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace platform::x11 {

// A property holding one resource id (a window, a pixmap) of the given type;
// 0 when the property is missing, of another type or format, or the window
// is gone (trap the error when that may happen).
unsigned long read_id_property(Display *display, Window window, Atom property, Atom type);

// A property holding one CARDINAL (a number: a process or user id); none
// when it is missing, of another type or format, or the window is gone (trap
// the error when that may happen).
std::optional<unsigned long> read_cardinal_property(Display *display, Window window, Atom property);

// Replaces a property with 32-bit items (Xlib takes them as longs).
void write_long_property(Display *display, Window window, Atom property, Atom type, const long *items, int count);
void write_id_property(Display *display, Window window, Atom property, Atom type, unsigned long id);
// Replaces a property with UTF-8 text (type UTF8_STRING, given as utf8).
void write_utf8_property(Display *display, Window window, Atom property, Atom utf8, const std::string &text);

// A resource of the server's resource database (RESOURCE_MANAGER, as xrdb
// loads it), such as "Xft.dpi" of class "Xft.Dpi"; empty when it is not set.
std::string resource_string(Display *display, const char *name, const char *className);

}  // namespace platform::x11
