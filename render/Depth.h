// Screen depths, the four pixel encodings and random dithering.
#pragma once
#include <atomic>

#include <GraphicsDefs.h>

// 0 B_CMAP8, 1 B_RGB15, 2 B_RGB16, 3 B_RGB32.
extern int32 internaldepth;

int32 depthindex(color_space space);
// A level in 0..N for the 8-bit value v, raised by one at random with the
// probability of the fraction of v * N / 255.
int32 ditherlevel(int32 v, int32 N);

// Palette index of (51 r, 51 g, 51 b) at 36 r + 6 g + b.
extern uint8 colorcube[216];
void fill_colorcube();

// The colour space of each depth.
constexpr color_space kDepthSpace[4] = {B_CMAP8, B_RGB15, B_RGB16, B_RGB32};

// The pixel encodings, written at pixel x of the row that starts at row.
// 15- and 16-bit words are stored least significant byte first; of a 32-bit
// pixel only bytes 0 (blue), 1 (green) and 2 (red) are written. The window's
// thread may draw a bitmap while the renderer writes it, so each byte is
// stored as a relaxed atomic (the same machine code as a plain store).
inline void put_byte(uint8 *p, uint8 value) { std::atomic_ref<uint8>(*p).store(value, std::memory_order_relaxed); }
inline void put_cmap8(uint8 *row, int32 x, uint8 index) { put_byte(row + x, index); }
inline void put_word(uint8 *row, int32 x, uint32 word) {
    put_byte(row + 2 * x, static_cast<uint8>(word & 0xff));
    put_byte(row + 2 * x + 1, static_cast<uint8>((word >> 8) & 0xff));
}
inline uint32 rgb15_word(int32 r, int32 g, int32 b) { return static_cast<uint32>((r << 10) | (g << 5) | b); }
inline uint32 rgb16_word(int32 r, int32 g, int32 b) { return static_cast<uint32>((r << 11) | (g << 5) | b); }
inline void put_rgb32(uint8 *row, int32 x, uint8 r, uint8 g, uint8 b) {
    put_byte(row + 4 * x, b);
    put_byte(row + 4 * x + 1, g);
    put_byte(row + 4 * x + 2, r);
}
