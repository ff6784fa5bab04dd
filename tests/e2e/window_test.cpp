// The main window on a real X server: its content, a drag reaching the
// desktop, keyboard focus, the pop-up menu (language, save, about, quit)
// and closing through the window manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/PopUpMenu.h"
#include "support/Signals.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

// The groups of the three-colour panel (the default mode): midnight at 58,
// 6:00 at 150, noon at 242; slider 12, noon's red, is the first of 242.
constexpr int kGroups[3] = {58, 150, 242};

HalcyraSession::Options with_wm(bool openbox) {
    HalcyraSession::Options o;
    o.openbox = openbox;
    return o;
}

#define LAUNCH(s)                                   \
    do {                                            \
        if (!(s).ok()) GTEST_SKIP() << (s).error(); \
        ASSERT_TRUE((s).Launch()) << (s).error();   \
    } while (0)

class WindowE2E : public ::testing::TestWithParam<bool> {};

TEST_P(WindowE2E, ContentAt100WithTheDesktopInTheMiniature) {
    HalcyraSession s(with_wm(GetParam()));
    LAUNCH(s);
    Rect g = s.Geometry(s.MainWindow());
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 100);
    EXPECT_EQ(g.w, 372);
    EXPECT_EQ(g.h, 266);
    EXPECT_TRUE(wait_until([&] { return s.Root() == kNoon; })) << std::hex << s.Root();
    // What reaches the screen arrives in pieces (and a window manager may
    // still be settling the frame): each pixel is given a moment.
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kBezelX, kBezelY) == 0xA0A0A0u; }))
        << std::hex << s.Pixel(kBezelX, kBezelY);
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kMiniX, kMiniY) == kNoon; })) << std::hex << s.Pixel(kMiniX, kMiniY);
    // The first slider of the panel in view: its dark top-left bevel.
    int sx = slider_left(kGroups[0], 0);
    EXPECT_TRUE(wait_until([&] { return s.Pixel(sx, kSliderTop) == 0x707070u; }))
        << std::hex << s.Pixel(sx, kSliderTop);
}

TEST_P(WindowE2E, WindowManagerCloseQuitsAndSaves) {
    HalcyraSession s(with_wm(GetParam()));
    LAUNCH(s);
    s.CloseWindow();
    EXPECT_EQ(s.WaitExit(), 0);
    std::vector<std::string> lines = s.SettingsLines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[1], "3");
    EXPECT_EQ(lines[3], "0");
}

// Another client destroys the window: the program quits as when the window
// is closed, saving, and the next start shows its own window (the one that
// lived on without a window kept the display's instance name).
TEST_P(WindowE2E, AWindowDestroyedByAnotherClientQuitsAndSavesLikeAClose) {
    HalcyraSession s(with_wm(GetParam()));
    LAUNCH(s);
    XDestroyWindow(s.dpy(), s.MainWindow());
    XSync(s.dpy(), False);
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
    ASSERT_TRUE(s.Launch()) << s.error();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, WindowE2E, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "openbox" : "bare"; });

TEST(WindowE2ESingle, DragOnASliderReachesTheDesktop) {
    HalcyraSession s;
    LAUNCH(s);
    ASSERT_TRUE(wait_until([&] { return s.Root() == kNoon; }));
    const int x = slider_left(kGroups[2], 0) + 6;
    s.MoveTo(x, kSliderTop + 20);
    usleep(30000);  // a hand's pause between the move and the press, as Click makes
    s.Button(true);
    double first = s.WaitRootRed(259 - 2 * 20, 2000);
    s.MoveTo(x, kSliderTop + 100);
    double moved = s.WaitRootRed(259 - 2 * 100, 2000);
    s.Button(false);
    EXPECT_GE(first, 0) << "the press set red 219";
    EXPECT_GE(moved, 0) << "the drag set red 59";
    RecordProperty("move_to_desktop_ms", std::to_string(moved));
    // The miniature follows the desktop.
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kMiniX, kMiniY) == s.Root(); }, milliseconds(2000)))
        << std::hex << s.Pixel(kMiniX, kMiniY) << " " << s.Root();
    EXPECT_LE(s.Root() >> 16, 59u);
}

TEST(WindowE2ESingle, TabFocusesASliderAndUpMovesIt) {
    HalcyraSession s;
    LAUNCH(s);
    // Tab until one of the nine sliders in view shows the blue frame.
    int focusedX = -1;
    for (int tabs = 0; tabs < 60 && focusedX < 0; tabs++) {
        s.Key(XK_Tab);
        for (int g = 0; g < 3 && focusedX < 0; g++)
            for (int k = 0; k < 3 && focusedX < 0; k++) {
                int x = slider_left(kGroups[g], k);
                if (wait_until([&] { return s.Pixel(x, kSliderTop) == 0x0000FFu; }, milliseconds(60))) focusedX = x;
            }
    }
    ASSERT_GE(focusedX, 0) << "no slider took the focus";
    EXPECT_EQ(s.Pixel(focusedX + 1, kSliderTop + 60), 0x0000FFu) << "two pixels wide";
    EXPECT_EQ(s.Pixel(focusedX + 15, kSliderTop + 131), 0x0000FFu);
    // The value line: the white row of the gradient.
    auto line = [&] {
        for (int y = 2; y <= 129; y++)
            if (s.Pixel(focusedX + 7, kSliderTop + y) == 0xFFFFFF) return y;
        return -1;
    };
    int before = line();
    ASSERT_GT(before, 2) << "the focused slider is at the top already";
    s.Key(XK_Up);
    EXPECT_TRUE(wait_until([&] { return line() == before - 1; })) << before << " -> " << line();
}

TEST(WindowE2ESingle, MenuSwitchesToFrenchAndSaves) {
    HalcyraSession s;
    LAUNCH(s);
    // The radio buttons' labels and the panel's labels, as drawn in English.
    const Rect labels{kContentX + 10, kContentY + 10, 300, 28};
    const Rect columns{kContentX + 10 + 58, kContentY + 49 + 150, 236, 12};
    std::vector<unsigned long> english = s.Pixels(labels), englishColumns = s.Pixels(columns);

    ASSERT_TRUE(choose_language(s, 1)) << "the menu, its Language submenu and French";
    EXPECT_TRUE(wait_until([&] { return s.Pixels(labels) != english && s.Pixels(columns) != englishColumns; }))
        << "the window is relabelled";

    Window menu = 0;
    std::vector<int> rows = open_menu(s, &menu);
    ASSERT_EQ(rows.size(), 4u);
    Rect mg = s.Geometry(menu);
    s.Click(mg.x + mg.w / 2, rows[2]);
    ASSERT_TRUE(wait_until([&] { return s.SettingsLines().size() == 20; })) << "Save wrote the file";
    EXPECT_EQ(s.SettingsLines()[3], "1");
    EXPECT_TRUE(s.Popups().empty());
}

// Under a file-size limit smaller than the settings file, the write fails
// (EFBIG) instead of ending the program (SIGXFSZ): Save shows the write-error
// alert, the file on disk is the one from before, and a quit still ends
// with status 0.
TEST(WindowE2ESingle, SaveUnderAFileSizeLimitFailsWithTheAlert) {
    const std::string before =
        "# mode : number of colors\n2\n# language : 0=English, 1=French\n0\n"
        "# color for midnight\n1\n2\n3\n# color for 6AM\n4\n5\n6\n"
        "# color for noon\n7\n8\n9\n# color for 6PM\n10\n11\n12\n";
    HalcyraSession::Options o;
    o.settings = before;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_GT(before.size(), 64u);
    ASSERT_TRUE(s.StartCommand({"prlimit", "--fsize=64", "--", HALCYRA_BINARY})) << s.error();
    ASSERT_TRUE(s.WaitShown()) << s.error();
    Window menu = 0;
    std::vector<int> rows = open_menu(s, &menu);
    ASSERT_EQ(rows.size(), 4u);
    Rect mg = s.Geometry(menu);
    s.Click(mg.x + mg.w / 2, rows[2]);
    EXPECT_NE(s.WaitWindow("File write error", 5000), 0u) << "the write-error alert";
    EXPECT_EQ(read_file(s.SettingsPath()), before);
    EXPECT_NE(s.FindWindow("Halcyra"), 0u) << "the window is still there";
    ASSERT_EQ(signal_process(s.pid(), SIGTERM), 0);
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(read_file(s.SettingsPath()), before);
}

TEST(WindowE2ESingle, AboutShowsTheAlertThatClosesOnItsButton) {
    HalcyraSession s;
    LAUNCH(s);
    Window menu = 0;
    std::vector<int> rows = open_menu(s, &menu);
    ASSERT_EQ(rows.size(), 4u);
    Rect mg = s.Geometry(menu);
    s.Click(mg.x + mg.w / 2, rows[0]);
    Window alert = s.WaitWindow("About Halcyra", 5000);
    ASSERT_NE(alert, 0u) << "an alert titled \"About Halcyra\"";
    // Its one button sits in the bottom right corner, inside a margin.
    Rect ag = s.Geometry(alert);
    s.Click(ag.x + ag.w - 12 - 8, ag.y + ag.h - 10 - 6);
    EXPECT_TRUE(wait_until([&] { return s.FindWindow("About Halcyra") == 0; })) << "the alert closed";
    EXPECT_NE(s.FindWindow("Halcyra"), 0u);
}

TEST(WindowE2ESingle, QuitItemEndsTheProgramAndSaves) {
    HalcyraSession s;
    LAUNCH(s);
    Window menu = 0;
    std::vector<int> rows = open_menu(s, &menu);
    ASSERT_EQ(rows.size(), 4u);
    Rect mg = s.Geometry(menu);
    s.Click(mg.x + mg.w / 2, rows[3]);
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

TEST(WindowE2ESingle, ClosingDuringADragNeverHangs) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    for (int round = 0; round < 50; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(s.Launch()) << s.error();
        const int x = slider_left(kGroups[round % 3], round % 3) + 6;
        s.MoveTo(x, kSliderTop + 30);
        usleep(20000);  // a hand's pause between the move and the press
        s.Button(true);
        for (int k = 0; k < round % 5; k++) {
            usleep(9000);  // the close comes after 0 to 4 moves of the drag
            s.MoveTo(x, kSliderTop + 30 + 7 * k);
        }
        s.CloseWindow();
        int status = s.WaitExit(10000);
        s.Button(false);
        ASSERT_EQ(status, 0) << "the program hung or failed";
    }
}

}  // namespace
