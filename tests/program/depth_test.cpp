// Screen depths, random dithering and the colour cube.
#include <gtest/gtest.h>

#include <cmath>

#include <Screen.h>

#include "render/Depth.h"

namespace {

TEST(Depth, DepthIndex) {
    const struct {
        int32 space;
        int32 depth;
    } cases[] = {
        {B_CMAP8, 0}, {B_RGB15, 1},     {B_RGB15_BIG, 1},      {B_RGBA15, 1}, {B_RGBA15_BIG, 1},
        {B_RGB16, 2}, {B_RGB16_BIG, 2}, {B_RGB32, 3},          {B_RGBA32, 3}, {B_RGB32_BIG, 3},
        {B_RGB24, 3}, {B_GRAY8, 3},     {B_NO_COLOR_SPACE, 3}, {0x7777, 3},
    };
    for (const auto &c : cases) EXPECT_EQ(depthindex(color_space(c.space)), c.depth) << std::hex << c.space;
}

// Values that fall exactly on a level never move, whatever the draw.
TEST(Depth, DitherExactLevels) {
    const struct {
        int32 v, N, level;
    } cases[] = {
        {0, 5, 0},     {0, 10, 0}, {0, 31, 0},  {0, 63, 0},  {255, 5, 5}, {255, 10, 10}, {255, 31, 31},
        {255, 63, 63}, {51, 5, 1}, {102, 5, 2}, {153, 5, 3}, {204, 5, 4}, {153, 10, 6},  {51, 10, 2},
    };
    for (const auto &c : cases)
        for (int i = 0; i < 20000; i++) ASSERT_EQ(ditherlevel(c.v, c.N), c.level) << "v " << c.v << " N " << c.N;
}

// Every value gives one of the two levels around v * N / 255.
TEST(Depth, DitherStaysBetweenNeighbouringLevels) {
    for (int32 N : {5, 10, 31, 63})
        for (int32 v = 0; v < 256; v++)
            for (int i = 0; i < 50; i++) {
                const int32 level = ditherlevel(v, N);
                const int32 q = v * N / 255;
                ASSERT_TRUE(level == q || level == q + 1) << "v " << v << " N " << N << " gave " << level;
                ASSERT_LE(level, N);
            }
}

TEST(Depth, DitherProportions) {
    // 128 in the cube: 2 with probability 25/51, 3 with 26/51.
    const int n = 100000;
    int threes = 0;
    for (int i = 0; i < n; i++) {
        const int32 level = ditherlevel(128, 5);
        ASSERT_TRUE(level == 2 || level == 3) << level;
        threes += level == 3;
    }
    const double p = 26.0 / 51.0;
    const double sd = std::sqrt(n * p * (1 - p));
    EXPECT_NEAR(threes, n * p, 5 * sd);

    // 1 with N = 31 rises to level 1 with probability 31/255.
    int ones = 0;
    for (int i = 0; i < n; i++) ones += ditherlevel(1, 31);
    const double p1 = 31.0 / 255.0;
    EXPECT_NEAR(ones, n * p1, 5 * std::sqrt(n * p1 * (1 - p1)));
}

// The system colour map holds the 6 x 6 x 6 cube of 51-steps, so each entry
// of the cube names exactly its colour.
TEST(Depth, ColorCubeFromTheScreen) {
    fill_colorcube();
    BScreen screen(B_MAIN_SCREEN_ID);
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++) {
                const rgb_color c = screen.ColorForIndex(colorcube[36 * r + 6 * g + b]);
                EXPECT_EQ(c.red, 51 * r);
                EXPECT_EQ(c.green, 51 * g);
                EXPECT_EQ(c.blue, 51 * b);
            }
    EXPECT_EQ(colorcube[0], 0);
}

}  // namespace
