// The gradients behind the sliders.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "render/ColorRamp.h"
#include "render/Depth.h"

namespace {

constexpr uint8 kMarker = 0xa5;

class Ramps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        create_color_ramps();
        // New bitmaps are not cleared; a marker shows what the fill never writes.
        for (auto &channel : ColorRamp)
            for (BBitmap *b : channel) std::memset(b->Bits(), kMarker, b->BitsLength());
        fill_color_ramps();
    }
    static const uint8 *row(int32 channel, int32 depth, int32 j) {
        const BBitmap *b = ColorRamp[channel][depth];
        return static_cast<const uint8 *>(b->Bits()) + j * b->BytesPerRow();
    }
    static uint32 word(int32 channel, int32 depth, int32 j, int32 x) {
        const uint8 *p = row(channel, depth, j) + 2 * x;
        return p[0] | (p[1] << 8);
    }
};

constexpr int32 kCmapTop[3] = {52, 62, 42};  // level k of channel c at kCmapTop[c] - k
constexpr int32 kShift15[3] = {10, 5, 0};
constexpr int32 kShift16[3] = {11, 5, 0};
constexpr int32 kTop16[3] = {31, 63, 31};

// The 8-bit ramps: 0 is black, level k of channel c sits at kCmapTop[c] - k.
int32 level_of_index(int32 channel, int32 index) {
    if (index == 0) return 0;
    const int32 level = kCmapTop[channel] - index;
    return level >= 1 && level <= 10 ? level : -1;
}

TEST_F(Ramps, Shape) {
    for (int32 c = 0; c < 3; c++)
        for (int32 d = 0; d < 4; d++) {
            const BBitmap *b = ColorRamp[c][d];
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Bounds(), BRect(0, 0, 11, 127));
            EXPECT_EQ(b->ColorSpace(), kDepthSpace[d]);
        }
}

TEST_F(Ramps, TopRowExactAtEveryDepth) {
    const int32 index8[3] = {42, 52, 32};
    for (int32 c = 0; c < 3; c++)
        for (int32 x = 0; x < 12; x++) {
            EXPECT_EQ(row(c, 0, 0)[x], index8[c]);
            EXPECT_EQ(word(c, 1, 0, x), 31u << kShift15[c]);
            EXPECT_EQ(word(c, 2, 0, x), uint32(kTop16[c]) << kShift16[c]);
            EXPECT_EQ(row(c, 3, 0)[4 * x + 2 - c], 255);
        }
}

TEST_F(Ramps, RowsOnALevelAreUniform) {
    // Rows 51 and 102 stand for 153 and 51: levels 6 and 2 of ten.
    const int32 expected[3][2] = {{46, 50}, {56, 60}, {36, 40}};
    for (int32 c = 0; c < 3; c++)
        for (int32 x = 0; x < 12; x++) {
            EXPECT_EQ(row(c, 0, 51)[x], expected[c][0]) << "channel " << c;
            EXPECT_EQ(row(c, 0, 102)[x], expected[c][1]) << "channel " << c;
        }
}

// Every pixel of every ramp: its level is one of the two around the row's
// value, only its own channel's field is set, and byte 3 of 32-bit pixels
// keeps what the bitmap held.
TEST_F(Ramps, EveryPixelIsAValidEncodingOfItsRow) {
    for (int32 c = 0; c < 3; c++) {
        for (int32 j = 0; j < 128; j++) {
            const int32 v = 255 - 2 * j;
            auto near = [&](int32 level, int32 N) { return level == v * N / 255 || level == v * N / 255 + 1; };
            for (int32 x = 0; x < 12; x++) {
                const int32 l8 = level_of_index(c, row(c, 0, j)[x]);
                ASSERT_TRUE(l8 >= 0 && near(l8, 10))
                    << "8-bit c" << c << " row " << j << " index " << int(row(c, 0, j)[x]);

                const uint32 w15 = word(c, 1, j, x);
                ASSERT_EQ(w15 & ~(31u << kShift15[c]), 0u) << "15-bit c" << c << " row " << j;
                ASSERT_TRUE(near(int32(w15 >> kShift15[c]), 31)) << "15-bit c" << c << " row " << j;

                const uint32 w16 = word(c, 2, j, x);
                ASSERT_EQ(w16 & ~(uint32(kTop16[c]) << kShift16[c]), 0u) << "16-bit c" << c << " row " << j;
                ASSERT_TRUE(near(int32(w16 >> kShift16[c]), kTop16[c])) << "16-bit c" << c << " row " << j;

                const uint8 *p = row(c, 3, j) + 4 * x;
                for (int32 byte = 0; byte < 3; byte++)
                    ASSERT_EQ(p[byte], byte == 2 - c ? v : 0) << "32-bit c" << c << " row " << j;
                ASSERT_EQ(p[3], kMarker) << "32-bit byte 3 written, c" << c << " row " << j;
            }
        }
    }
}

// Each pixel draws its own number: rows between two levels are not uniform.
TEST_F(Ramps, PixelsOfARowAreDitheredOnTheirOwn) {
    for (int32 c = 0; c < 3; c++)
        for (int32 d = 0; d < 3; d++) {
            int mixed_rows = 0;
            for (int32 j = 0; j < 128; j++) {
                std::set<uint32> values;
                for (int32 x = 0; x < 12; x++) values.insert(d == 0 ? row(c, 0, j)[x] : word(c, d, j, x));
                mixed_rows += values.size() > 1;
            }
            EXPECT_GT(mixed_rows, 20) << "channel " << c << " depth " << d;
        }
}

}  // namespace
