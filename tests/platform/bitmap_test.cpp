// BBitmap: sizes, strides, bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "Bitmap.h"

namespace {

// Edges are inclusive, so 0 to 337 is 338 pixels: 338 bytes in B_CMAP8, padded to 340, but 676 in
// B_RGB15, which needs no padding. The offset case is 3 pixels wide and 2 rows high: 6 bytes
// padded to 8, 16 in all.
TEST(Bitmap, RowsArePaddedToFourBytes) {
    struct Case {
        BRect bounds;
        color_space space;
        int32 stride, length;
    } cases[] = {
        {BRect(0, 0, 337, 14), B_CMAP8, 340, 340 * 15}, {BRect(0, 0, 337, 14), B_RGB15, 676, 676 * 15},
        {BRect(0, 0, 336, 0), B_RGB16, 676, 676},       {BRect(0, 0, 337, 14), B_RGB32, 1352, 1352 * 15},
        {BRect(0, 0, 11, 127), B_CMAP8, 12, 12 * 128},  {BRect(0, 0, 0, 0), B_CMAP8, 4, 4},
        {BRect(10, 20, 12, 21), B_RGB15, 8, 16},  // bounds need not start at 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stride);
        BBitmap b(c.bounds, c.space);
        ASSERT_EQ(b.InitCheck(), B_OK);
        EXPECT_TRUE(b.IsValid());
        EXPECT_EQ(b.BytesPerRow(), c.stride);
        EXPECT_EQ(b.BitsLength(), c.length);
        EXPECT_EQ(b.Bounds(), c.bounds);
        EXPECT_EQ(b.ColorSpace(), c.space);
        ASSERT_NE(b.Bits(), nullptr);
        std::memset(b.Bits(), 0x5a, b.BitsLength());  // the whole buffer is ours
    }
}

// Covers a default rectangle, a right edge left of the left one, a bottom above the top, colour
// spaces that are not accepted, and a size whose byte count no int32 can hold.
TEST(Bitmap, EmptyBoundsOrUnknownSpacesAreRefused) {
    struct Case {
        BRect bounds;
        color_space space;
    } cases[] = {
        {BRect(), B_RGB32},
        {BRect(0, 0, -1, 5), B_CMAP8},
        {BRect(0, 5, 3, 4), B_RGB16},
        {BRect(0, 0, 3, 3), B_NO_COLOR_SPACE},
        {BRect(0, 0, 3, 3), B_RGB24},
        {BRect(0, 0, 3, 3), (color_space)0x3333},
        {BRect(0, 0, 1e12f, 1e12f), B_RGB32},
    };
    for (const Case &c : cases) {
        BBitmap b(c.bounds, c.space);
        EXPECT_EQ(b.InitCheck(), B_BAD_VALUE);
        EXPECT_FALSE(b.IsValid());
        // A refused bitmap can still be asked about its buffer and reports none.
        EXPECT_EQ(b.Bits(), nullptr);
        EXPECT_EQ(b.BitsLength(), 0);
        EXPECT_EQ(b.BytesPerRow(), 0);
    }
}

}  // namespace
