// The keyboard on a real X server, through XTest: Ctrl+Q and Alt+Q quit,
// Ctrl+W and Alt+W close the window (which quits), each saving the settings
// like the menu's Quit; Shift+F10 and the Menu key open the monitor's menu
// at the monitor, where Escape closes it again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HalcyraSession.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

// Presses the keys in order and lets them go in the reverse order.
void chord(HalcyraSession &s, std::vector<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(s.dpy(), XKeysymToKeycode(s.dpy(), k), True, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(s.dpy(), XKeysymToKeycode(s.dpy(), *it), False, 0);
    XFlush(s.dpy());
}

// Waits until the window has the keyboard focus (the window manager's frame
// hands it on to the window).
bool focused(HalcyraSession &s) {
    return wait_until(
        [&] {
            Window w = 0;
            int revert;
            XGetInputFocus(s.dpy(), &w, &revert);
            return w == s.MainWindow();
        },
        milliseconds(5000));
}

struct QuitCase {
    const char *name;
    std::vector<KeySym> keys;
    bool openbox;
    bool tabFirst;  // a slider has the focus, which the shortcut goes past
};

class KeyboardQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(KeyboardQuit, QuitsAndSavesTheSettings) {
    const QuitCase &c = GetParam();
    HalcyraSession::Options o;
    o.openbox = c.openbox;
    // Mode 4 in Dutch: what a save writes back, not the defaults.
    o.settings =
        "# mode : number of colors\n4\n# language : 0=English, 1=French\n2\n# color for midnight\n1\n2\n3\n"
        "# color for 6AM\n4\n5\n6\n# color for noon\n7\n8\n9\n# color for 6PM\n10\n11\n12\n";
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(focused(s)) << "the window never had the focus";
    // Saved as the program wrote it: only a save changes the file.
    std::filesystem::remove(s.SettingsPath());
    if (c.tabFirst) s.Key(XK_Tab);
    chord(s, c.keys);
    EXPECT_EQ(s.WaitExit(5000), 0);
    std::vector<std::string> lines = s.SettingsLines();
    ASSERT_EQ(lines.size(), 20u) << "the settings were not saved";
    EXPECT_EQ(lines[1], "4");
    EXPECT_EQ(lines[3], "2");
    EXPECT_EQ(lines[19], "12");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardQuit,
                         ::testing::Values(QuitCase{"CtrlQ", {XK_Control_L, XK_q}, false, false},
                                           QuitCase{"AltQ", {XK_Alt_L, XK_q}, false, false},
                                           QuitCase{"CtrlW", {XK_Control_L, XK_w}, false, false},
                                           QuitCase{"AltW", {XK_Alt_L, XK_w}, false, false},
                                           QuitCase{"CtrlQOnAFocusedSlider", {XK_Control_L, XK_q}, false, true},
                                           QuitCase{"CtrlQWithOpenbox", {XK_Control_L, XK_q}, true, false},
                                           QuitCase{"CtrlWWithOpenbox", {XK_Control_L, XK_w}, true, false}),
                         [](const testing::TestParamInfo<QuitCase> &i) { return std::string(i.param.name); });

// A key that is no shortcut leaves the program running.
TEST(Keyboard, QAloneOrWithShiftAndControlDoesNotQuit) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(focused(s));
    chord(s, {XK_q});
    chord(s, {XK_Control_L, XK_Shift_L, XK_q});
    chord(s, {XK_F10});
    // Given the time a shortcut takes to end the program (well under this).
    EXPECT_EQ(s.WaitExit(1500), -1) << "the program ended";
    EXPECT_TRUE(s.Popups().empty()) << "F10 alone opened the menu";
}

class KeyboardMenu : public ::testing::TestWithParam<bool> {};

TEST_P(KeyboardMenu, ShiftF10AndTheMenuKeyOpenTheMenuAtTheMonitor) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(focused(s));
    ASSERT_TRUE(s.Popups().empty());
    const bool menuKey = GetParam();
    if (menuKey)
        chord(s, {XK_Menu});
    else
        chord(s, {XK_Shift_L, XK_F10});
    std::vector<Window> popups;
    ASSERT_TRUE(wait_until([&] { return (popups = s.Popups()).size() == 1; })) << "no menu opened";
    // At the middle of the monitor's screen, as a click there opens it.
    Rect g = s.Geometry(popups[0]);
    EXPECT_EQ(g.x, kMiniX);
    EXPECT_EQ(g.y, kMiniY);
    std::vector<int> rows;
    EXPECT_TRUE(wait_until([&] { return (rows = s.TextRows(popups[0])).size() == 4; }))
        << "About, Language, Save, Quit: " << rows.size() << " rows";
    // Drawn, so shown with its grab: Escape is the menu's, and closes it; the
    // window runs on.
    s.Key(XK_Escape);
    EXPECT_TRUE(wait_until([&] { return s.Popups().empty(); })) << "Escape did not close the menu";
    EXPECT_EQ(s.WaitExit(200), -1);
}

// All the way from the keyboard: the menu opened with Shift+F10, Up to its
// last item, Quit, and Return: the program quits and saves.
TEST(Keyboard, TheMenuOpenedFromTheKeyboardQuitsFromTheKeyboard) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(focused(s));
    chord(s, {XK_Shift_L, XK_F10});
    std::vector<Window> popups;
    ASSERT_TRUE(wait_until([&] { return (popups = s.Popups()).size() == 1; })) << "no menu opened";
    // Drawn, so shown with its grab: the keys are the menu's.
    ASSERT_TRUE(wait_until([&] { return s.TextRows(popups[0]).size() == 4; }));
    s.Key(XK_Up);
    s.Key(XK_Return);
    EXPECT_EQ(s.WaitExit(5000), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardMenu, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Menu" : "ShiftF10"; });

}  // namespace
