// Framebuffer pixels (0xFFRRGGBB) to the pixels of one visual: 8-bit
// PseudoColor through the system colour map, 15/16-bit, 24-bit packed and
// 32-bit TrueColor, with a per-pixel fallback for any other layout.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "GraphicsDefs.h"

namespace platform {

// The index of the entry of a colour map nearest to a colour, in the full
// precision of 8 bits a channel, as BScreen::IndexForColor answers (the
// lowest index among equally near entries; exact where the map holds the
// colour). Only a few entries can be nearest to the colours of one 8x8x8 cell
// of the colour cube: they are found the first time a colour of the cell is
// asked for, and kept. Not thread-safe.
class NearestIndex {
public:
    void Setup(const color_map *map);
    uint8 operator()(uint32 r, uint32 g, uint32 b);

private:
    void FindCandidates(uint32 cell);

    const color_map *fMap = nullptr;
    std::vector<uint32> fFirst;  // per cell, into fCandidates
    std::vector<uint16> fCount;  // per cell; 0 until found
    std::vector<uint8> fCandidates;
};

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
    void ConvertScaled(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h, int scale) const;

private:
    enum Kind { Copy32, Table32, Table16, Table24, Index8, Generic };
    Kind fKind = Generic;
    uint32 fRed[256]{}, fGreen[256]{}, fBlue[256]{};
    bool fPseudoColor = false;
    mutable NearestIndex fNearest;  // PseudoColor: the system colour map
};

}  // namespace platform
