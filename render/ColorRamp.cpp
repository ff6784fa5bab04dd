// The slider gradients: for each channel a ramp of 128 rows, 12 pixels wide,
// from 255 at the top down by 2 a row, in each of the four depths.
#include "render/ColorRamp.h"

#include "render/Depth.h"

BBitmap *ColorRamp[3][4];

namespace {

// 8-bit index of level 10 (brightest) of the red, green and blue ramps of the
// system colour map; level k sits at (this + 10 - k), level 0 is black at 0.
constexpr int32 kCmapTop[3] = {52, 62, 42};
constexpr int32 kShift15[3] = {10, 5, 0};
constexpr int32 kShift16[3] = {11, 5, 0};
constexpr int32 kTop16[3] = {31, 63, 31};
constexpr int32 kByte32[3] = {2, 1, 0};

void fill_ramp(BBitmap *bitmap, int32 depth, int32 channel) {
    uint8 *bits = static_cast<uint8 *>(bitmap->Bits());
    const int32 stride = bitmap->BytesPerRow();
    for (int32 j = 0; j < 128; j++) {
        const int32 v = 255 - 2 * j;
        uint8 *row = bits + j * stride;
        for (int32 x = 0; x < 12; x++) {
            switch (depth) {
                case 0: {
                    int32 level = ditherlevel(v, 10);
                    put_cmap8(row, x, static_cast<uint8>(level == 0 ? 0 : kCmapTop[channel] - level));
                    break;
                }
                case 1: put_word(row, x, static_cast<uint32>(ditherlevel(v, 31)) << kShift15[channel]); break;
                case 2:
                    put_word(row, x, static_cast<uint32>(ditherlevel(v, kTop16[channel])) << kShift16[channel]);
                    break;
                default:
                    put_byte(row + 4 * x + kByte32[channel], static_cast<uint8>(v));
                    for (int32 other = 0; other < 3; other++)
                        if (other != channel) put_byte(row + 4 * x + kByte32[other], 0);
                    break;
            }
        }
    }
}

}  // namespace

void create_color_ramps() {
    for (int32 channel = 0; channel < 3; channel++)
        for (int32 depth = 0; depth < 4; depth++)
            ColorRamp[channel][depth] = new BBitmap(BRect(0, 0, 11, 127), kDepthSpace[depth], false, false);
}

void fill_color_ramps() {
    for (int32 depth = 0; depth < 4; depth++)
        for (int32 channel = 0; channel < 3; channel++) fill_ramp(ColorRamp[channel][depth], depth, channel);
}
