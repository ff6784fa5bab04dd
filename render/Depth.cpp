// Screen depths, random dithering and the colour cube of the 8-bit preview.
#include "render/Depth.h"

#include <cstdlib>

#include <Screen.h>

int32 internaldepth = 0;
uint8 colorcube[216];

int32 depthindex(color_space space) {
    switch (static_cast<int32>(space)) {
        case B_CMAP8: return 0;
        case B_RGB15:
        case B_RGB15_BIG:
        case B_RGBA15:
        case B_RGBA15_BIG: return 1;
        case B_RGB16:
        case B_RGB16_BIG: return 2;
        default: return 3;
    }
}

// For v = 100 and N = 5, p is 500, q is 1 and the remainder 245, so the result is 2 about 96% of
// the time. A v of 0 or 255 leaves no fraction and gives exactly 0 or N.
int32 ditherlevel(int32 v, int32 N) {
    const int32 p = v * N;
    const int32 q = p / 255;
    const double f = static_cast<double>(p % 255) / 255.0;
    const double r = static_cast<double>(rand()) * (1.0 / 2147483648.0);
    return f > r ? q + 1 : q;
}

// Steps of 51 make level 5 exactly 255, matching ditherlevel(v, 5).
void fill_colorcube() {
    BScreen screen(B_MAIN_SCREEN_ID);
    for (int32 r = 0; r < 6; r++)
        for (int32 g = 0; g < 6; g++)
            for (int32 b = 0; b < 6; b++)
                colorcube[36 * r + 6 * g + b] = screen.IndexForColor(
                    static_cast<uint8>(51 * r), static_cast<uint8>(51 * g), static_cast<uint8>(51 * b), 255);
}
