// Screen depths, the four pixel encodings and random dithering.
#pragma once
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
