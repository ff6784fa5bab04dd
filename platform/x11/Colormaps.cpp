/*
 * Answers two questions about indexed colour by asking the X server: which colour map is in
 * effect, and which of a map's cells comes closest to a given colour. The functions share no
 * state.
 */
#include "x11/Colormaps.h"

#include <algorithm>
#include <vector>

namespace platform::x11 {

Colormap shown_colormap(Display *display, Window root, Colormap ownMap) {
    int n = 0;
    Colormap *maps = XListInstalledColormaps(display, root, &n);
    Colormap shown = ownMap;
    bool installed = false;
    for (int i = 0; i < n; i++) installed |= maps[i] == ownMap;
    if (!installed && n > 0) shown = maps[0];
    if (maps) XFree(maps);
    return shown;
}

unsigned long nearest_cell(Display *display, int screen, Colormap map, rgb_color colour) {
    int cells = std::max(1, DefaultVisual(display, screen)->map_entries);
    std::vector<XColor> all((size_t)cells);
    // XQueryColors looks up the cells named by the pixel fields, so these must be set first.
    for (int i = 0; i < cells; i++) all[(size_t)i].pixel = (unsigned long)i;
    XQueryColors(display, map, all.data(), cells);
    unsigned long best = BlackPixel(display, screen);
    long bestDistance = -1;
    // The negative start makes the first cell win at once; on a tie the lower pixel stays.
    for (const XColor &cell : all) {
        // X gives 16-bit channels; the shift brings them to the 8 bits of colour, so 0xffff
        // becomes 255.
        long dr = (cell.red >> 8) - colour.red, dg = (cell.green >> 8) - colour.green,
             db = (cell.blue >> 8) - colour.blue;
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = cell.pixel;
        }
    }
    return best;
}

}  // namespace platform::x11
