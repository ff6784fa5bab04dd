/*
 * Turns rectangles of 0xAARRGGBB pixels into the pixel layout of an X server's image, optionally
 * enlarging each pixel to a square. PixelConverter::Setup must run first: it picks one of several
 * storage kinds from the visual and fills either per-channel tables or, for a palette visual, the
 * nearest-colour index. Convert and ConvertScaled then switch on that kind for each row, and
 * except for straight 32-bit copies get each value from Pixel. Palette lookups go on to
 * NearestIndex, which works out a short candidate list for a cell of similar colours when one is
 * first asked for and keeps it for later lookups.
 */
#include "display/x11/PixelConverter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "display/ColorMap.h"
#include "x11/Channels.h"

namespace platform {

// There are 32768 cells, 32 steps in each of three channels. A count of 0 marks a cell not yet
// worked out, so calling this again drops the lists made for an earlier map. Only the pointer is
// kept: the map must outlive the index, and a change to its colours needs another Setup.
void NearestIndex::Setup(const color_map *map) {
    fMap = map;
    fFirst.assign(32768, 0);
    fCount.assign(32768, 0);
    fCandidates.clear();
}

void NearestIndex::FindCandidates(uint32 cell) {
    // The cell's colours: lo..lo + 7 in each channel. An entry can be
    // nearest to one of them only when its least distance to the cell is at
    // most the greatest distance to the cell of the entry whose greatest
    // distance is least (ties included, so that the lowest index still wins).
    const int32 lo[3] = {(int32)((cell >> 10) & 31) * 8, (int32)((cell >> 5) & 31) * 8, (int32)(cell & 31) * 8};
    int32 least[256];
    int32 bound = INT32_MAX;
    for (int32 i = 0; i < 256; i++) {
        const rgb_color &c = fMap->color_list[i];
        const int32 v[3] = {c.red, c.green, c.blue};
        int32 nearSum = 0, farSum = 0;
        for (int k = 0; k < 3; k++) {
            int32 hi = lo[k] + 7;
            // For a channel range of 96..103, a value of 90 has least distance 6 and greatest 13;
            // a value of 100 lies inside, so 0 and 4.
            int32 nearD = v[k] < lo[k] ? lo[k] - v[k] : v[k] > hi ? v[k] - hi : 0;
            int32 farD = std::max(v[k] - lo[k], hi - v[k]);
            nearSum += nearD * nearD;
            farSum += farD * farD;
        }
        least[i] = nearSum;
        bound = std::min(bound, farSum);
    }
    // An offset rather than a pointer, because the shared vector may move as later cells append to
    // it.
    fFirst[cell] = (uint32)fCandidates.size();
    for (int32 i = 0; i < 256; i++)
        if (least[i] <= bound) fCandidates.push_back((uint8)i);
    // Never 0 here: the entry that set the bound has a least distance no greater than its own
    // greatest, so it passes the test itself.
    fCount[cell] = (uint16)(fCandidates.size() - fFirst[cell]);
}

// Channels must be 0..255, or the cell number runs past the tables. For example (200, 100, 50)
// gives steps 25, 12 and 6, so cell 25990, whose colours start at (200, 96, 48).
uint8 NearestIndex::operator()(uint32 r, uint32 g, uint32 b) {
    uint32 cell = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    if (fCount[cell] == 0) FindCandidates(cell);
    // Taken only after FindCandidates, which may reallocate the vector.
    const uint8 *candidate = fCandidates.data() + fFirst[cell];
    const uint8 *end = candidate + fCount[cell];
    uint8 best = *candidate;
    int32 bestDistance = INT32_MAX;
    for (; candidate < end; candidate++) {
        const rgb_color &c = fMap->color_list[*candidate];
        int32 dr = c.red - (int32)r, dg = c.green - (int32)g, db = c.blue - (int32)b;
        int32 d = dr * dr + dg * dg + db * db;
        // Candidates are in ascending order, so the strict comparison leaves a tie with the lowest
        // index.
        if (d < bestDistance) {
            best = *candidate;
            bestDistance = d;
        }
    }
    return best;
}

void PixelConverter::Setup(const Visual *visual, int depth, int bitsPerPixel, bool nativeOrder) {
    fPseudoColor = visual->c_class == PseudoColor;
    if (fPseudoColor) {
        // The index found in system_colors() is used directly as the pixel value, so the window's
        // colormap must hold the same colours at the same places. The channel tables stay
        // unfilled; Pixel tests fPseudoColor before it would read them.
        fNearest.Setup(system_colors());
        fKind = (bitsPerPixel == 8 && depth == 8) ? Index8 : Generic;
        return;
    }
    for (uint32 v = 0; v < 256; v++) {
        fRed[v] = (uint32)x11::channel_bits(v, visual->red_mask);
        fGreen[v] = (uint32)x11::channel_bits(v, visual->green_mask);
        fBlue[v] = (uint32)x11::channel_bits(v, visual->blue_mask);
    }
    if (!nativeOrder) {
        // XPutPixel follows the image's own byte order, while the faster kinds store whole values
        // in the host's order.
        fKind = Generic;
    } else if (bitsPerPixel == 32) {
        // With these masks the source pixel already has the right layout and can be copied as it
        // is, alpha byte included.
        fKind = (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff) ? Copy32
                                                                                                            : Table32;
    } else if (bitsPerPixel == 16) {
        fKind = Table16;
    } else if (bitsPerPixel == 24) {
        fKind = Table24;
    } else {
        fKind = Generic;
    }
}

// Alpha is ignored. On a palette visual a call may add to the candidate cache despite the const,
// so threads sharing a converter must take turns.
unsigned long PixelConverter::Pixel(uint32 argb) const {
    uint32 r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    if (fPseudoColor) return fNearest(r, g, b);
    return fRed[r] | fGreen[g] | fBlue[b];
}

// The same x and y address source and image, so src is the source's top left pixel, not the
// rectangle's: with srcWidth 100, x 10 and y 2, reading starts at pixel 210. Nothing is clipped;
// the rectangle must lie within both, and w must not be negative, since the copy size is unsigned.
void PixelConverter::Convert(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h) const {
    for (int row = y; row < y + h; row++) {
        const uint32 *in = src + (size_t)row * srcWidth + x;
        char *line = image->data + (size_t)row * image->bytes_per_line;
        switch (fKind) {
            case Copy32: std::memcpy(line + (size_t)x * 4, in, (size_t)w * 4); break;
            case Table32: {
                uint32 *out = reinterpret_cast<uint32 *>(line) + x;
                for (int i = 0; i < w; i++) out[i] = (uint32)Pixel(in[i]);
                break;
            }
            case Table16: {
                uint16 *out = reinterpret_cast<uint16 *>(line) + x;
                for (int i = 0; i < w; i++) out[i] = (uint16)Pixel(in[i]);
                break;
            }
            case Table24: {
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * 3;
                for (int i = 0; i < w; i++) {
                    uint32 p = (uint32)Pixel(in[i]);
                    out[3 * i] = p & 0xff;
                    out[3 * i + 1] = (p >> 8) & 0xff;
                    out[3 * i + 2] = (p >> 16) & 0xff;
                }
                break;
            }
            case Index8: {
                // Runs of one colour are the rule in a window.
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + x;
                uint32 last = 0;
                unsigned char index = 0;
                for (int i = 0; i < w; i++) {
                    // The test for i == 0 matters when a row begins with pixel value 0: it equals
                    // the initial last, but its index has not been looked up.
                    if (i == 0 || in[i] != last) {
                        last = in[i];
                        index = (unsigned char)Pixel(last);
                    }
                    out[i] = index;
                }
                break;
            }
            case Generic:
                for (int i = 0; i < w; i++) XPutPixel(image, x + i, row, Pixel(in[i]));
                break;
        }
    }
}

// The rectangle is in source pixels, and the image must have room for scale times its coordinates.
// With scale 2, x 3, y 5 and w 4, source row 5 fills image columns 6 to 13 of rows 10 and 11.
void PixelConverter::ConvertScaled(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h,
                                   int scale) const {
    if (scale <= 1) {
        Convert(src, srcWidth, image, x, y, w, h);
        return;
    }
    const size_t k = (size_t)scale;
    for (int row = y; row < y + h; row++) {
        const uint32 *in = src + (size_t)row * srcWidth + x;
        const int top = row * scale;
        char *line = image->data + (size_t)top * image->bytes_per_line;
        size_t bytes = 0;  // of one enlarged row, when it can be copied down
        switch (fKind) {
            case Copy32:
            case Table32: {
                uint32 *out = reinterpret_cast<uint32 *>(line) + (size_t)x * k;
                for (int i = 0; i < w; i++) {
                    uint32 p = fKind == Copy32 ? in[i] : (uint32)Pixel(in[i]);
                    for (size_t j = 0; j < k; j++) *out++ = p;
                }
                bytes = (size_t)w * k * 4;
                // Moved to the first byte written, so that the copies below leave the pixels left
                // of the rectangle alone.
                line += (size_t)x * k * 4;
                break;
            }
            case Table16: {
                uint16 *out = reinterpret_cast<uint16 *>(line) + (size_t)x * k;
                for (int i = 0; i < w; i++) {
                    uint16 p = (uint16)Pixel(in[i]);
                    for (size_t j = 0; j < k; j++) *out++ = p;
                }
                bytes = (size_t)w * k * 2;
                line += (size_t)x * k * 2;
                break;
            }
            case Table24: {
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * k * 3;
                for (int i = 0; i < w; i++) {
                    uint32 p = (uint32)Pixel(in[i]);
                    for (size_t j = 0; j < k; j++) {
                        *out++ = p & 0xff;
                        *out++ = (p >> 8) & 0xff;
                        *out++ = (p >> 16) & 0xff;
                    }
                }
                bytes = (size_t)w * k * 3;
                line += (size_t)x * k * 3;
                break;
            }
            case Index8: {
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * k;
                for (int i = 0; i < w; i++) {
                    unsigned char p = (unsigned char)Pixel(in[i]);
                    for (size_t j = 0; j < k; j++) *out++ = p;
                }
                bytes = (size_t)w * k;
                line += (size_t)x * k;
                break;
            }
            case Generic:
                // Writes all rows of each square itself; bytes stays 0, which keeps the copying
                // loop below from running.
                for (int i = 0; i < w; i++) {
                    unsigned long p = Pixel(in[i]);
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++) XPutPixel(image, (x + i) * scale + dx, top + dy, p);
                }
                break;
        }
        // The other rows of the square are the same bytes.
        for (int dy = 1; bytes && dy < scale; dy++) std::memcpy(line + (size_t)dy * image->bytes_per_line, line, bytes);
    }
}

}  // namespace platform
