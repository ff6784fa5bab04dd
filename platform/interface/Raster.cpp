/*
 * Draws rectangles, lines, ellipses and bitmaps by writing opaque pixels straight into the
 * target's memory. The shapes turn their Paint into an Ink once, work out runs of pixels in target
 * coordinates and cut these against each clip rectangle; bitmaps are cut the same way and
 * converted row by row. The clip list must be there and lie inside the pixels, because nothing
 * else bounds the writes. Apart from a row buffer for each thread, no state outlives a call.
 */
#include "interface/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Bitmap.h"

namespace platform {

int32 bytes_per_pixel(color_space space) {
    switch (space) {
        case B_CMAP8:
        case B_GRAY8: return 1;
        case B_RGB15:
        case B_RGBA15:
        case B_RGB16:
        case B_RGB15_BIG:
        case B_RGBA15_BIG:
        case B_RGB16_BIG: return 2;
        case B_RGB32:
        case B_RGBA32:
        case B_RGB32_BIG:
        case B_RGBA32_BIG: return 4;
        default: return 0;
    }
}

namespace {

// The top bits are repeated in the low ones so that the full range is reached: 31 gives 248 + 7 =
// 255, 16 gives 128 + 4 = 132 and 0 stays 0. A plain shift would turn white into 248.
inline uint32 widen5(uint32 v) { return (v << 3) | (v >> 2); }
inline uint32 widen6(uint32 v) { return (v << 2) | (v >> 4); }

// Writes one pixel with the paint's pattern.
inline void put(uint32 *p, int32 x, int32 y, const Paint &paint, uint32 high, uint32 low) {
    // The 8 by 8 pattern is anchored at the target's origin, not at the shape, so neighbouring
    // shapes join without a seam. The top bit is the leftmost pixel: x = 10 gives 10 & 7 = 2 and
    // tests bit 5.
    bool on = (paint.pat.data[y & 7] >> (7 - (x & 7))) & 1;
    *p = on ? high : low;
}

bool is_solid(const Paint &paint) {
    for (uint8 b : paint.pat.data)
        if (b != 0xff) return false;
    return true;
}

// A paint made ready for one primitive.
struct Ink {
    // Held by reference, so the Paint must outlive the Ink; the drawing functions keep theirs
    // local to the call.
    const Paint &paint;
    uint32 high, low;
    bool solid;
    explicit Ink(const Paint &p) : paint(p), high(pack_color(p.high)), low(pack_color(p.low)), solid(is_solid(p)) {}
};

// Paints x0..x1 of row y, clipped.
void span(const RasterTarget &t, int32 y, int32 x0, int32 x1, const Ink &ink) {
    for (const IRect &c : *t.clip) {
        if (y < c.top || y > c.bottom) continue;
        int32 a = std::max(x0, c.left), b = std::min(x1, c.right);
        if (a > b) continue;
        uint32 *row = t.pixels + (size_t)y * t.stride;
        if (ink.solid) {
            for (int32 x = a; x <= b; x++) row[x] = ink.high;
        } else {
            for (int32 x = a; x <= b; x++) put(row + x, x, y, ink.paint, ink.high, ink.low);
        }
    }
}

void plot(const RasterTarget &t, int32 x, int32 y, const Ink &ink) { span(t, y, x, x, ink); }

// The box may also cover gaps between the clip rectangles. Callers use it just to shorten their
// loops, and span still does the exact clipping.
IRect bounds_of(const RasterTarget &t) {
    IRect b;
    for (const IRect &c : *t.clip) b = b | c;
    return b;
}

// Row spans of the ellipse inscribed in r; false for rows it misses.
struct EllipseRows {
    IRect r;
    double cx, cy, a, b;
    explicit EllipseRows(IRect rect) : r(rect) {
        cx = (r.left + (double)r.right) / 2;
        cy = (r.top + (double)r.bottom) / 2;
        // The edges are inclusive, hence the + 1: columns 0 to 11 give the centre 5.5 and the half
        // axis 6.
        a = (r.right - (double)r.left + 1) / 2;
        b = (r.bottom - (double)r.top + 1) / 2;
    }
    bool Row(int32 y, int32 *x0, int32 *x1) const {
        if (y < r.top || y > r.bottom) return false;
        double dy = (y - cy) / b;
        double q = 1 - dy * dy;
        if (q < 0) return false;
        // For a circle in 0 to 11, row 0 has dy = -5.5 / 6 and half about 2.4, so the span runs
        // from ceil(3.1) = 4 to floor(7.9) = 7. The 1e-9 keeps a pixel whose centre lies on the
        // edge from being lost to rounding.
        double half = a * std::sqrt(q);
        *x0 = std::max(r.left, (int32)std::ceil(cx - half - 1e-9));
        *x1 = std::min(r.right, (int32)std::floor(cx + half + 1e-9));
        return *x0 <= *x1;
    }
};

}  // namespace

IRect fill_rect(const RasterTarget &t, IRect r, const Paint &paint) {
    if (r.Empty()) return IRect{};
    Ink ink(paint);
    for (const IRect &c : *t.clip) {
        IRect i = r & c;
        if (i.Empty()) continue;
        for (int32 y = i.top; y <= i.bottom; y++) {
            uint32 *row = t.pixels + (size_t)y * t.stride;
            if (ink.solid) {
                std::fill(row + i.left, row + i.right + 1, ink.high);
            } else {
                for (int32 x = i.left; x <= i.right; x++) put(row + x, x, y, paint, ink.high, ink.low);
            }
        }
    }
    return r;
}

IRect stroke_rect(const RasterTarget &t, IRect r, const Paint &paint) {
    if (r.Empty()) return IRect{};
    // With a single row or column the opposite sides coincide, so one fill draws the whole
    // outline.
    if (r.left == r.right || r.top == r.bottom) return fill_rect(t, r, paint);
    Ink paint_ink(paint);
    const Ink &ink = paint_ink;
    span(t, r.top, r.left, r.right, ink);
    span(t, r.bottom, r.left, r.right, ink);
    // The corner rows are already drawn by the two spans. Cutting the side columns to the clip's
    // box spares the loop the rows of a tall rectangle that can't show.
    IRect hit = IRect{r.left, r.top + 1, r.right, r.bottom - 1} & bounds_of(t);
    for (int32 y = hit.top; y <= hit.bottom; y++) {
        plot(t, r.left, y, ink);
        plot(t, r.right, y, ink);
    }
    return r;
}

IRect stroke_line(const RasterTarget &t, int32 x0, int32 y0, int32 x1, int32 y1, const Paint &paint) {
    // Draw from the upper (then left) end so that both directions give the
    // same pixels.
    if (y1 < y0 || (y1 == y0 && x1 < x0)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    IRect box{std::min(x0, x1), y0, std::max(x0, x1), y1};
    if (y0 == y1) return fill_rect(t, box, paint);
    if (x0 == x1) return fill_rect(t, box, paint);
    IRect reach = bounds_of(t);
    if ((box & reach).Empty()) return box;
    // 64-bit differences, because those of two int32 coordinates can overflow 32 bits.
    int64_t dx = std::llabs((int64_t)x1 - x0), dy = (int64_t)y1 - y0;
    int32 sx = x0 < x1 ? 1 : -1;
    // The error term decides after each pixel whether to step in x, in y or in both. From (0, 0)
    // to (3, 1) it starts at 3 - 1 = 2, and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    int64_t err = dx - dy;
    int32 x = x0, y = y0;
    Ink ink(paint);
    for (;;) {
        plot(t, x, y, ink);
        if (x == x1 && y == y1) break;
        int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += 1;
        }
        // The ends were sorted, so y never decreases: below the lowest clip row nothing more can
        // show.
        if (y > reach.bottom) break;
    }
    return box;
}

IRect fill_ellipse(const RasterTarget &t, IRect r, const Paint &paint) {
    if (r.Empty()) return IRect{};
    EllipseRows rows(r);
    Ink ink(paint);
    IRect hit = r & bounds_of(t);
    for (int32 y = hit.top; y <= hit.bottom; y++) {
        int32 a, b;
        if (rows.Row(y, &a, &b)) span(t, y, a, b, ink);
    }
    return r;
}

IRect stroke_ellipse(const RasterTarget &t, IRect r, const Paint &paint) {
    if (r.Empty()) return IRect{};
    EllipseRows rows(r);
    Ink ink(paint);
    IRect hit = r & bounds_of(t);
    for (int32 y = hit.top; y <= hit.bottom; y++) {
        int32 a, b;
        if (!rows.Row(y, &a, &b)) continue;
        int32 ua = 1, ub = 0, da = 1, db = 0;  // empty spans
        bool up = rows.Row(y - 1, &ua, &ub);
        bool down = rows.Row(y + 1, &da, &db);
        for (int32 x = a; x <= b; x++) {
            // A pixel is inside when its left, right, upper and lower neighbours all belong to the
            // ellipse. In a circle in 0 to 11, row 1 spans 2 to 9 and row 0 spans 4 to 7, so row 1
            // draws just 2, 3, 8 and 9. A row with none above or below is drawn whole.
            bool inside = x > a && x < b && up && down && x >= ua && x <= ub && x >= da && x <= db;
            if (!inside) plot(t, x, y, ink);
        }
    }
    return r;
}

// x counts pixels, not bytes. Alpha in the source is ignored and the result is always opaque; a
// space without a case gives black.
uint32 convert_pixel(color_space space, const uint8 *row, int32 x) {
    switch (space) {
        case B_CMAP8: return pack_color(system_colors()->color_list[row[x]]);
        case B_GRAY8: {
            uint32 v = row[x];
            return 0xff000000u | (v << 16) | (v << 8) | v;
        }
        case B_RGB15:
        case B_RGBA15:
        case B_RGB15_BIG:
        case B_RGBA15_BIG: {
            const uint8 *p = row + 2 * x;
            // The words are put together byte by byte, so the result doesn't depend on the
            // machine's byte order. The _BIG spaces store the high byte first.
            uint32 w = (space == B_RGB15 || space == B_RGBA15) ? (p[0] | (p[1] << 8)) : (p[1] | (p[0] << 8));
            return 0xff000000u | (widen5((w >> 10) & 31) << 16) | (widen5((w >> 5) & 31) << 8) | widen5(w & 31);
        }
        case B_RGB16:
        case B_RGB16_BIG: {
            const uint8 *p = row + 2 * x;
            uint32 w = space == B_RGB16 ? (p[0] | (p[1] << 8)) : (p[1] | (p[0] << 8));
            return 0xff000000u | (widen5((w >> 11) & 31) << 16) | (widen6((w >> 5) & 63) << 8) | widen5(w & 31);
        }
        case B_RGB32:
        case B_RGBA32: {
            const uint8 *p = row + 4 * x;
            return 0xff000000u | ((uint32)p[2] << 16) | ((uint32)p[1] << 8) | p[0];
        }
        case B_RGB32_BIG:
        case B_RGBA32_BIG: {
            const uint8 *p = row + 4 * x;
            return 0xff000000u | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
        }
        default: return 0xff000000u;
    }
}

IRect draw_bitmap(const RasterTarget &t, const BBitmap *bitmap, int32 x, int32 y) {
    if (!bitmap || bitmap->InitCheck() != B_OK || !bitmap->Bits()) return IRect{};
    const uint8 *bits = (const uint8 *)bitmap->Bits();
    int32 stride = bitmap->BytesPerRow();
    int32 bpp = bytes_per_pixel(bitmap->ColorSpace());
    int32 w = stride / bpp, h = bitmap->BitsLength() / stride;
    // Padding bytes at the end of a row are not pixels.
    BRect b = bitmap->Bounds();
    // Bounds are inclusive, so the width is right - left + 1, and the extra 0.5 rounds to the
    // nearest whole number. A 5 pixel wide B_RGB16 bitmap with 12 bytes per row gives 12 / 2 = 6,
    // cut here to 5.
    w = std::min(w, (int32)std::floor((double)b.right - b.left + 1.5));
    IRect dest{x, y, x + w - 1, y + h - 1};
    color_space space = bitmap->ColorSpace();
    const uint32 *cmap = nullptr;
    uint32 table[256];
    if (space == B_CMAP8) {
        const color_map *m = system_colors();
        // Packed once for each call, so that the loop over the pixels needs a single lookup.
        for (int32 i = 0; i < 256; i++) table[i] = pack_color(m->color_list[i]);
        cmap = table;
    }
    for (const IRect &c : *t.clip) {
        IRect d = dest & c;
        if (d.Empty()) continue;
        // Bitmaps may be written by another thread while they are drawn:
        // their bytes are read with relaxed atomic loads (plain loads in the
        // machine code) into a row buffer, so a drawing shows some mix of old
        // and new pixels but never races.
        size_t first = (size_t)(d.left - x) * bpp;
        size_t count = (size_t)(d.right - d.left + 1) * bpp;
        // One buffer for each thread: it saves an allocation per drawing, and threads that draw at
        // once don't share it.
        static thread_local std::vector<uint8> row_copy;
        if (row_copy.size() < first + count) row_copy.resize(first + count);
        for (int32 row = d.top; row <= d.bottom; row++) {
            const uint8 *shared = bits + (size_t)(row - y) * stride;
            for (size_t i = first; i < first + count; i++) row_copy[i] = __atomic_load_n(shared + i, __ATOMIC_RELAXED);
            const uint8 *src = row_copy.data();
            uint32 *dst = t.pixels + (size_t)row * t.stride;
            if (cmap) {
                for (int32 col = d.left; col <= d.right; col++) dst[col] = cmap[src[col - x]];
            } else if (space == B_RGB32 || space == B_RGBA32) {
                for (int32 col = d.left; col <= d.right; col++) {
                    const uint8 *p = src + 4 * (col - x);
                    dst[col] = 0xff000000u | ((uint32)p[2] << 16) | ((uint32)p[1] << 8) | p[0];
                }
            } else {
                for (int32 col = d.left; col <= d.right; col++) dst[col] = convert_pixel(space, src, col - x);
            }
        }
    }
    return dest;
}

}  // namespace platform
