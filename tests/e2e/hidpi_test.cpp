// High-density screens on a real X server: with HALCYRA_SCALE=2 the window
// and its menu are twice as large at twice the position, every pixel a 2x2
// square of the scale-1 picture, and a click at scaled coordinates does what
// the unscaled click does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/Signals.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

constexpr int kWidth = kWindowWidth, kHeight = kWindowHeight;
// The preview strip's noon column, once the Bitmap Drawer has drawn it.
constexpr int kPreviewNoonX = kContentX + 17 + 169, kPreviewNoonY = kContentY + 234 + 7;

// The screen is 800 x 600 of the kit's pixels at any scale, so that menus
// and windows fit on it the same way.
HalcyraSession::Options at_scale(int scale) {
    HalcyraSession::Options o;
    o.width = 800 * scale;
    o.height = 600 * scale;
    o.scale = scale;
    if (scale != 1) o.env = {"HALCYRA_SCALE=" + std::to_string(scale)};
    return o;
}

// The window's picture once it has settled: the miniature and the preview
// strip show the noon colour, and two grabs in a row agree.
std::vector<unsigned long> settled_picture(HalcyraSession &s, int scale) {
    Rect r{kContentX * scale, kContentY * scale, kWidth * scale, kHeight * scale};
    std::vector<unsigned long> last, now;
    wait_until(
        [&] {
            bool drawn = s.Pixel(kMiniX * scale, kMiniY * scale) == kNoon &&
                         s.Pixel(kPreviewNoonX * scale, kPreviewNoonY * scale) == kNoon;
            now = s.Pixels(r);
            bool same = drawn && now == last;
            last = now;
            return same;
        },
        milliseconds(5000));
    return now;
}

TEST(HighDensity, ScaleTwoIsTheScaleOnePictureEnlarged) {
    HalcyraSession one(at_scale(1));
    if (!one.ok()) GTEST_SKIP() << one.error();
    ASSERT_TRUE(one.Launch()) << one.error();
    HalcyraSession two(at_scale(2));
    ASSERT_TRUE(two.ok()) << two.error();
    ASSERT_TRUE(two.Launch()) << two.error();

    Rect g1 = one.Geometry(one.MainWindow()), g2 = two.Geometry(two.MainWindow());
    EXPECT_EQ(g1.x, kContentX);
    EXPECT_EQ(g1.w, kWidth);
    EXPECT_EQ(g2.x, 2 * kContentX);
    EXPECT_EQ(g2.y, 2 * kContentY);
    EXPECT_EQ(g2.w, 2 * kWidth);
    EXPECT_EQ(g2.h, 2 * kHeight);

    std::vector<unsigned long> small = settled_picture(one, 1), large = settled_picture(two, 2);
    ASSERT_EQ(small.size(), (size_t)kWidth * kHeight);
    ASSERT_EQ(large.size(), (size_t)4 * kWidth * kHeight);
    int bad = 0, firstBad = -1;
    for (int y = 0; y < 2 * kHeight; y++)
        for (int x = 0; x < 2 * kWidth; x++)
            if (large[(size_t)y * 2 * kWidth + x] != small[(size_t)(y / 2) * kWidth + x / 2]) {
                if (firstBad < 0) firstBad = y * 2 * kWidth + x;
                bad++;
            }
    EXPECT_EQ(bad, 0) << "first at " << firstBad % (2 * kWidth) << "," << firstBad / (2 * kWidth);

    // The menu: twice the size, at twice the place. It takes the keyboard
    // just after it shows; the Escape that closes it waits for that.
    watch_focus(one.dpy(), one.MainWindow());
    watch_focus(two.dpy(), two.MainWindow());
    one.Click(kBezelX, kBezelY);
    two.Click(2 * kBezelX + 1, 2 * kBezelY + 1);
    std::vector<Window> p1, p2;
    ASSERT_TRUE(wait_until([&] { return (p1 = one.Popups()).size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return (p2 = two.Popups()).size() == 1; }));
    Rect m1 = one.Geometry(p1[0]), m2 = two.Geometry(p2[0]);
    EXPECT_EQ(m2.x, 2 * m1.x);
    EXPECT_EQ(m2.y, 2 * m1.y);
    EXPECT_EQ(m2.w, 2 * m1.w);
    EXPECT_EQ(m2.h, 2 * m1.h);
    ASSERT_TRUE(wait_keyboard_grab(one.dpy(), one.MainWindow()));
    ASSERT_TRUE(wait_keyboard_grab(two.dpy(), two.MainWindow()));
    one.Key(XK_Escape);
    two.Key(XK_Escape);
    EXPECT_TRUE(wait_until([&] { return one.Popups().empty() && two.Popups().empty(); }));
}

TEST(HighDensity, ClickAtScaledCoordinatesSetsTheSameValue) {
    HalcyraSession one(at_scale(1));
    if (!one.ok()) GTEST_SKIP() << one.error();
    ASSERT_TRUE(one.Launch()) << one.error();
    HalcyraSession two(at_scale(2));
    ASSERT_TRUE(two.ok()) << two.error();
    ASSERT_TRUE(two.Launch()) << two.error();

    // Noon's red slider of the three-colour panel, 20 rows down. The value
    // is taken while the button is down (a release before the slider first
    // looks sets nothing), so the button stays down until the desktop has
    // followed the slider: red 219 at that row.
    const int x = slider_left(242, 0) + 6, y = kSliderTop + 20;
    one.MoveTo(x, y);
    two.MoveTo(2 * x + 1, 2 * y + 1);
    one.Button(true);
    two.Button(true);
    EXPECT_GE(one.WaitRootRed(219, 3000), 0) << std::hex << one.Root();
    EXPECT_GE(two.WaitRootRed(219, 3000), 0) << std::hex << two.Root();
    one.Button(false);
    two.Button(false);

    signal_process(one.pid(), SIGTERM);
    signal_process(two.pid(), SIGTERM);
    ASSERT_EQ(one.WaitExit(5000), 0);
    ASSERT_EQ(two.WaitExit(5000), 0);
    std::vector<std::string> a = one.SettingsLines(), b = two.SettingsLines();
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a[13], "219");  // noon's red
    EXPECT_EQ(a, b);
}

TEST(HighDensity, ScaleOneFromTheEnvironmentChangesNothing) {
    HalcyraSession::Options o = at_scale(1);
    o.env = {"HALCYRA_SCALE=1", "GDK_SCALE=2"};
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    Rect g = s.Geometry(s.MainWindow());
    EXPECT_EQ(g.x, kContentX);
    EXPECT_EQ(g.y, kContentY);
    EXPECT_EQ(g.w, kWidth);
    EXPECT_EQ(g.h, kHeight);
}

}  // namespace
