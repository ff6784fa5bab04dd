// Software rasterising of the kit's primitives into 0xFFRRGGBB pixels.
#pragma once
#include <vector>
#include "GraphicsDefs.h"
#include "display/Region.h"

class BBitmap;

namespace platform {

// Bytes per pixel of the spaces a BBitmap can hold; 0 for the others.
int32 bytes_per_pixel(color_space space);

inline uint32 pack_color(rgb_color c) {
    return 0xff000000u | ((uint32)c.red << 16) | ((uint32)c.green << 8) | (uint32)c.blue;
}
inline rgb_color unpack_color(uint32 p) { return {(uint8)(p >> 16), (uint8)(p >> 8), (uint8)p, 255}; }

// Where to draw: pixels with a stride (in pixels), and the clipping, a list
// of disjoint rectangles inside the pixels.
struct RasterTarget {
    uint32 *pixels = nullptr;
    int32 stride = 0;
    const std::vector<IRect> *clip = nullptr;
};

struct Paint {
    rgb_color high = {0, 0, 0, 255};
    rgb_color low = {255, 255, 255, 255};
    pattern pat = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
};

// Coordinates are target pixels. Each returns the bounding box of what it
// may have touched (before clipping), for presenting.
IRect fill_rect(const RasterTarget &t, IRect r, const Paint &paint);
IRect stroke_rect(const RasterTarget &t, IRect r, const Paint &paint);
// Both end points included; the same pixels whichever end comes first.
IRect stroke_line(const RasterTarget &t, int32 x0, int32 y0, int32 x1, int32 y1, const Paint &paint);
// The ellipse inscribed in r: the pixels whose centres lie inside it, and
// for the stroke those of them next to a pixel outside.
IRect fill_ellipse(const RasterTarget &t, IRect r, const Paint &paint);
IRect stroke_ellipse(const RasterTarget &t, IRect r, const Paint &paint);
// The whole bitmap with its top-left pixel at (x, y), converted exactly.
IRect draw_bitmap(const RasterTarget &t, const BBitmap *bitmap, int32 x, int32 y);

// One pixel of a bitmap row in 0xFFRRGGBB.
uint32 convert_pixel(color_space space, const uint8 *row, int32 x);

}  // namespace platform
