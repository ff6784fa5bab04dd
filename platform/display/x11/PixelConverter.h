// Framebuffer pixels (0xFFRRGGBB) to the pixels of one visual: 8-bit
// PseudoColor through the system colour map, 15/16-bit, 24-bit packed and
// 32-bit TrueColor, with a per-pixel fallback for any other layout.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "GraphicsDefs.h"

namespace platform {

class PixelConverter {
public:
    // nativeOrder: the server's image byte order is this machine's.
    void Setup(const Visual *visual, int depth, int bitsPerPixel, bool nativeOrder);

    unsigned long Pixel(uint32 argb) const;
    // Converts the rectangle (x, y, w, h) of src (stride srcWidth pixels)
    // into the same place of image.
    void Convert(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h) const;
    // The same rectangle enlarged by a whole number, each source pixel as a
    // scale x scale square at (x * scale, y * scale) of image; scale 1 is
    // Convert.
    void ConvertScaled(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h,
                       int scale) const;

private:
    enum Kind { Copy32, Table32, Table16, Table24, Index8, Generic };
    Kind fKind = Generic;
    uint32 fRed[256]{}, fGreen[256]{}, fBlue[256]{};
    const color_map *fMap = nullptr;  // PseudoColor
};

}  // namespace platform
