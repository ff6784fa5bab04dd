// Colour maps of screens with indexed colour.
#pragma once
#include <X11/Xlib.h>

#include "GraphicsDefs.h"

namespace platform::x11 {

// The map that windows using ownMap show their pixels through now: ownMap
// when it is installed, else the first installed map (another client's, put
// in its place by a window manager or a program). One round trip.
Colormap shown_colormap(Display *display, Window root, Colormap ownMap);

// The cell of map nearest to colour, among the screen's map entries. One
// round trip.
unsigned long nearest_cell(Display *display, int screen, Colormap map, rgb_color colour);

}  // namespace platform::x11
