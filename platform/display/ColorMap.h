// The system colour map: the 256 colours of 8-bit screens. It belongs to the
// display layer, which installs it on a PseudoColor screen and converts to it;
// the interface kit draws CMAP8 bitmaps through it (system_colors() in
// GraphicsDefs.h).
#pragma once
#include "GraphicsDefs.h"

namespace platform {
// The nearest entry of the system colour map; exact where the map holds the
// colour.
uint8 index_for_color(uint8 r, uint8 g, uint8 b);
}  // namespace platform
