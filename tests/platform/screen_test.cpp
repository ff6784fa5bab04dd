// BScreen and the system colour map.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "Screen.h"
#include "Window.h"
#include "support/Headless.h"

namespace {

// Fixture for the tests that ask a BScreen or a window about a display, which the headless base
// provides. The tests of the colour map's own contents need none and use plain TEST.
class ScreenTest : public halcyra_test::HeadlessTest {};

// Each ramp has ten steps, from full strength at k = 0 down to a tenth at k = 9: 255 * (10 - k) /
// 10, rounded half up, so k = 1 gives 229.5 and thus 230. Blue starts at index 32, red at 42 and
// green at 52.
TEST(ColorMap, FixedPositionsHoldBlackAndTheThreeRamps) {
    const color_map *map = system_colors();
    EXPECT_EQ(map->color_list[0], (rgb_color{0, 0, 0, 255}));
    const uint8 levels[10] = {255, 230, 204, 179, 153, 128, 102, 77, 51, 26};
    for (int32 k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(map->color_list[32 + k], (rgb_color{0, 0, levels[k], 255}));
        EXPECT_EQ(map->color_list[42 + k], (rgb_color{levels[k], 0, 0, 255}));
        EXPECT_EQ(map->color_list[52 + k], (rgb_color{0, levels[k], 0, 255}));
    }
}

// The counts add up to the whole map: 216 cube colours (6 * 6 * 6), 15 ramp colours that are not
// in the cube, and 25 greys make 256. Half of the 30 ramp colours are multiples of 51 and so
// belong to the cube already.
TEST(ColorMap, HoldsEveryCubeColourOnceAndGreysInTheRest) {
    const color_map *map = system_colors();
    std::set<uint32> seen;
    int32 greys = 0;
    for (int32 i = 0; i < 256; i++) {
        const rgb_color &c = map->color_list[i];
        EXPECT_EQ(c.alpha, 255);
        // insert reports false for a colour already in the set. As no index repeats one, finding a
        // cube colour in the set below proves that it is there exactly once.
        EXPECT_TRUE(seen.insert(halcyra_test::Rgb(c)).second) << "index " << i << " repeats a colour";
        bool cube = c.red % 51 == 0 && c.green % 51 == 0 && c.blue % 51 == 0;
        // Greys that are also cube colours, such as 51, 51, 51, are left out of the count.
        if (!cube && c.red == c.green && c.green == c.blue) greys++;
    }
    for (int32 r = 0; r < 6; r++)
        for (int32 g = 0; g < 6; g++)
            for (int32 b = 0; b < 6; b++) EXPECT_TRUE(seen.count(halcyra_test::Rgb(51 * r, 51 * g, 51 * b)));
    EXPECT_EQ(greys, 25);
}

TEST_F(ScreenTest, IndexForColorIsExactWhereTheMapHoldsTheColour) {
    BScreen s(B_MAIN_SCREEN_ID);
    ASSERT_EQ(s.InitCheck(), B_OK);
    for (int32 r = 0; r < 6; r++) {
        for (int32 g = 0; g < 6; g++) {
            for (int32 b = 0; b < 6; b++) {
                uint8 i = s.IndexForColor(51 * r, 51 * g, 51 * b, 255);
                EXPECT_EQ(s.ColorForIndex(i), (rgb_color{(uint8)(51 * r), (uint8)(51 * g), (uint8)(51 * b), 255}));
            }
        }
    }
    EXPECT_EQ(s.IndexForColor(255, 0, 0), 42);
    EXPECT_EQ(s.IndexForColor(0, 255, 0), 52);
    EXPECT_EQ(s.IndexForColor(0, 0, 255), 32);
    EXPECT_EQ(s.IndexForColor(0, 0, 0), 0);
    // The alpha of the colour asked for plays no part: 0 still finds the last green step, 52 + 9.
    EXPECT_EQ(s.IndexForColor(rgb_color{0, 26, 0, 0}), 61);
}

// Nearest means the smallest sum of squared channel differences. For 0, 0, 30 the blue step 26 is
// 4 away and 51 is 21 away, so 26 wins.
TEST_F(ScreenTest, IndexForColorIsTheNearestElsewhere) {
    BScreen s(B_MAIN_SCREEN_ID);
    struct Case {
        rgb_color asked, nearest;
    } cases[] = {
        {{250, 1, 2, 255}, {255, 0, 0, 255}},
        {{0, 0, 30, 255}, {0, 0, 26, 255}},
        {{50, 100, 150, 255}, {51, 102, 153, 255}},
        {{1, 1, 1, 255}, {0, 0, 0, 255}},
    };
    for (const Case &c : cases) {
        rgb_color got = s.ColorForIndex(s.IndexForColor(c.asked));
        EXPECT_EQ(got, c.nearest) << (int)c.asked.red << "," << (int)c.asked.green << "," << (int)c.asked.blue;
    }
    // Nothing in the map is nearer than what it returns.
    const color_map *map = s.ColorMap();
    // The step adds 1 to red, 3 to green and 5 to blue, with carries between them, so 254 samples
    // spread over all three channels without trying all 16 million colours.
    for (uint32 v = 0; v < 0x1000000; v += 0x10305) {
        int32 r = v >> 16, g = (v >> 8) & 255, b = v & 255;
        auto d2 = [&](const rgb_color &c) {
            return (c.red - r) * (c.red - r) + (c.green - g) * (c.green - g) + (c.blue - b) * (c.blue - b);
        };
        int32 got = d2(map->color_list[s.IndexForColor(r, g, b)]);
        // Distances are compared rather than indices, so that any of several equally near entries
        // is accepted.
        for (int32 i = 0; i < 256; i++) ASSERT_LE(got, d2(map->color_list[i])) << v;
    }
}

TEST_F(ScreenTest, SpaceFrameAndDesktopComeFromTheDisplay) {
    BScreen s(B_MAIN_SCREEN_ID);
    EXPECT_EQ(s.ColorSpace(), B_RGB32);
    // A BRect includes its right and bottom edges, so a screen of 1024 by 768 ends at 1023 and
    // 767.
    EXPECT_EQ(s.Frame(), BRect(0, 0, 1023, 767));
    screen->SetColorSpace(B_RGB16);
    EXPECT_EQ(BScreen().ColorSpace(), B_RGB16);
    desktop->Set({1, 2, 3, 255});
    EXPECT_EQ(s.DesktopColor(), (rgb_color{1, 2, 3, 255}));
    s.SetDesktopColor({40, 50, 60, 0}, false);
    rgb_color now = desktop->Get();
    EXPECT_EQ(now.red, 40);
    EXPECT_EQ(now.green, 50);
    EXPECT_EQ(now.blue, 60);
}

TEST(ScreenWithoutDisplay, IsNotValid) {
    // With no presenter installed a BScreen has no display to ask, so it reports an error and no
    // colour space.
    platform::install_presenter(nullptr);
    BScreen s;
    EXPECT_EQ(s.InitCheck(), B_ERROR);
    EXPECT_EQ(s.ColorSpace(), B_NO_COLOR_SPACE);
}

// Records what ScreenChanged receives.
class DepthWindow : public BWindow {
public:
    DepthWindow() : BWindow(BRect(0, 0, 9, 9), "depth", B_TITLED_WINDOW, 0) {}
    void ScreenChanged(BRect frame, color_space space) override {
        this->frame = frame;
        this->space = space;
        calls++;
    }
    // The plain frame is written in ScreenChanged, so a test reads it only after Idle has seen the
    // window finish its messages.
    BRect frame;
    std::atomic<color_space> space{B_NO_COLOR_SPACE};
    std::atomic<int> calls{0};
};

TEST_F(ScreenTest, ChangingTheScreenTellsEveryWindow) {
    auto *a = new DepthWindow;
    auto *b = new DepthWindow;
    a->Show();
    b->Show();
    screen->SetColorSpace(B_CMAP8);
    ASSERT_TRUE(Idle(a));
    ASSERT_TRUE(Idle(b));
    EXPECT_EQ(a->space, B_CMAP8);
    EXPECT_EQ(b->space, B_CMAP8);
    EXPECT_EQ(a->frame, BRect(0, 0, 1023, 767));
    screen->SetColorSpace(B_CMAP8);  // no change: no message
    screen->SetScreenSize(800, 600);
    ASSERT_TRUE(Idle(a));
    // One call came from the change to B_CMAP8 and one from the new size; setting B_CMAP8 a second
    // time added none.
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(a->frame, BRect(0, 0, 799, 599));
    EXPECT_EQ(BScreen(a).Frame(), BRect(0, 0, 799, 599));
}

}  // namespace
