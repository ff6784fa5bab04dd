// The program's own window on real Wayland compositors, through the native
// Wayland presenter: sway, weston and KWin nested on a private Xvfb
// (support/NestedWayland.h), driven through XTest on that Xvfb, with no X
// display for the program. On each: the window shows exactly the pixels of
// the same program's X11 window under the same settings and clock; a slider
// drag reaches the desktop; the pop-up menu and its submenu work by mouse and
// by Shift+F10; About opens a window of its own that Enter closes; a held
// key repeats; --hidden shows nothing; Quit ends the program and saves.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/NestedWayland.h"
#include "ui/WindowGeometry.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;
using Compositor = NestedWayland::Compositor;

constexpr const char *kClock = "2026-06-21 12:00:00";
// The groups of the three-colour panel: midnight at 58, 6:00 at 150, noon
// at 242 (window coordinates of the panel's sliders: see slider_left).
constexpr int kGroups[3] = {58, 150, 242};

// The window's pixels as the X11 presenter shows them on a plain Xvfb, with
// the same clock and settings: the picture every compositor must show.
const std::vector<uint32_t> &x11_picture() {
    static std::vector<uint32_t> picture = [] {
        std::vector<uint32_t> out;
        HalcyraSession s;
        if (!s.ok() || !s.Launch()) return out;
        // The miniature shows the desktop once the Color Changer has set it.
        if (!wait_until([&] { return s.Pixel(kMiniX, kMiniY) == kNoon; }, milliseconds(5000))) return out;
        // The preview strip is drawn by a thread of its own: the picture is
        // taken once two looks 300 ms apart agree.
        const Rect content{kContentX, kContentY, kWindowWidth, kWindowHeight};
        std::vector<unsigned long> last = s.Pixels(content), now;
        bool still = wait_until(
            [&] {
                usleep(300000);
                now = s.Pixels(content);
                bool same = now == last;
                last = now;
                return same;
            },
            milliseconds(5000));
        if (!still) return out;
        for (unsigned long p : now) out.push_back((uint32_t)p);
        return out;
    }();
    return picture;
}

// The vertical centres of the lines of text in a box of the screen (a menu):
// runs of rows with dark pixels, taller than a rule.
std::vector<int> text_rows(const ScreenShot &s, Rect r) {
    std::vector<int> centres;
    int start = -1;
    auto lum = [&](int x, int y) {
        uint32_t p = s.At(x, y);
        return (int)(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
    };
    for (int y = r.y; y <= r.y + r.h; y++) {
        int count = 0;
        for (int x = r.x + 4; y < r.y + r.h && x < r.x + r.w - 4; x++) count += lum(x, y) < 100;
        bool dark = count > 0 && count <= (r.w - 8) * 3 / 4;
        if (dark && start < 0) start = y;
        if (!dark && start >= 0) {
            if (y - start >= 4) centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

std::vector<std::string> settings_lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class WaylandWindow : public ::testing::TestWithParam<Compositor> {
protected:
    void SetUp() override {
        // A compositor that draws the cursor into its output shows it in
        // the screenshots: it is parked away from the windows.
        if (!NestedWayland::Available(GetParam()))
            GTEST_SKIP() << NestedWayland::Name(GetParam()) << " or Xvfb is not installed";
        if (x11_picture().empty()) GTEST_SKIP() << "the X11 window to compare with did not show";
        fSession = std::make_unique<NestedWayland>(GetParam());
        if (!fSession->ok()) GTEST_SKIP() << fSession->error();
        ASSERT_TRUE(fSession->Shot(&fEmpty));
    }

    NestedWayland &s() { return *fSession; }

    // Starts the program and waits until its window shows the X11 window's
    // picture somewhere on the output; its content's top-left corner.
    bool Launch(const std::vector<std::string> &args = {}, std::vector<std::string> more = {}) {
        fPid = s().StartProgram(kClock, args, std::move(more));
        if (fPid <= 0) return false;
        const std::vector<uint32_t> &want = x11_picture();
        ScreenShot shot;
        bool found = wait_until(
            [&] {
                if (!s().Shot(&shot)) return false;
                auto [x, y] = find_picture(shot, want, kWindowWidth, kWindowHeight);
                fX = x, fY = y;
                return x >= 0;
            },
            milliseconds(10000));
        if (!found) {
            size_t differ = 0;
            changed_box(fEmpty, shot, &differ, s().Unsteady());
            fWhy = "no place of the output shows the X11 window's pixels (" + std::to_string(differ) +
                   " pixels changed since the program started)";
            Dump(shot, "launch");
        }
        return found;
    }
    // With HALCYRA_TEST_SHOTS=DIR, a screenshot a test could not make sense
    // of is written there (PPM), for a look at it.
    void Dump(const ScreenShot &shot, const char *what) {
        const char *dir = std::getenv("HALCYRA_TEST_SHOTS");
        if (!dir) return;
        std::ofstream out(std::string(dir) + "/" + NestedWayland::Name(GetParam()) + "-" + what + ".ppm");
        out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
        for (uint32_t p : shot.px) out << (char)(p >> 16) << (char)(p >> 8) << (char)p;
    }
    // A point of the window's content, on the screen.
    int X(int contentX) const { return fX + contentX - kContentX; }
    int Y(int contentY) const { return fY + contentY - kContentY; }
    uint32_t Pixel(int screenX, int screenY) {
        ScreenShot shot;
        return s().Shot(&shot) && shot.Inside(screenX, screenY) ? shot.At(screenX, screenY) : 0xFFFFFFFF;
    }
    // Waits for a box of new pixels (a menu, an alert) against before, on
    // an output at rest: a box taken while the compositor still draws (the
    // cursor on its way to its parking place, a menu half shown) holds more
    // or less than the new pixels.
    Rect WaitChange(const ScreenShot &before, int minW, int minH, ScreenShot *after, int ms = 3000) {
        Rect box;
        auto big = [&] { return box.w >= minW && box.h >= minH; };
        wait_until(
            [&] {
                if (!s().Shot(after)) return false;
                box = changed_box(before, *after, nullptr, s().Unsteady());
                if (!big() || !s().StillShot(after, milliseconds(1000))) return false;
                box = changed_box(before, *after, nullptr, s().Unsteady());
                return big();
            },
            milliseconds(ms));
        return box;
    }
    // Opens the pop-up menu with a click on the miniature's bezel; its box,
    // with its four rows (About, Language, Save, Quit).
    Rect OpenMenu(std::vector<int> *rows, ScreenShot *open) {
        ScreenShot before;
        if (!s().StillShot(&before)) return Rect{};
        s().Click(X(kBezelX), Y(kBezelY));
        Rect menu = WaitChange(before, 60, 50, open);
        if (menu.w && !wait_until([&] { return s().Shot(open) && (*rows = text_rows(*open, menu)).size() == 4; },
                                  milliseconds(2000)))
            Dump(*open, "menu");
        return menu;
    }
    bool Quits(int ms = 10000) {
        int status = wait_process(fPid, milliseconds(ms));
        if (status != -1) s().Forget(fPid);
        return status == 0;
    }

    std::unique_ptr<NestedWayland> fSession;
    ScreenShot fEmpty;  // the output before the program started
    pid_t fPid = -1;
    int fX = -1, fY = -1;
    std::string fWhy;
};

#define LAUNCH(...)                               \
    do {                                          \
        ASSERT_TRUE(Launch(__VA_ARGS__)) << fWhy; \
        s().EnterOutput();                        \
    } while (0)

TEST_P(WaylandWindow, ShowsExactlyTheX11WindowsPixels) {
    // Launch finds the whole X11 picture, pixel for pixel, on the output.
    LAUNCH();
    ScreenShot shot;
    ASSERT_TRUE(s().Shot(&shot));
    size_t differ = 0;
    const std::vector<uint32_t> &want = x11_picture();
    for (int y = 0; y < kWindowHeight; y++)
        for (int x = 0; x < kWindowWidth; x++) differ += shot.At(fX + x, fY + y) != want[(size_t)y * kWindowWidth + x];
    EXPECT_EQ(differ, 0u);
}

TEST_P(WaylandWindow, SliderDragReachesTheDesktop) {
    LAUNCH();
    const int x = X(slider_left(kGroups[2], 0) + 6);
    s().MoveTo(x, Y(kSliderTop + 20));
    usleep(50000);  // the move its own moment before the press, as a hand gives it
    s().Button(true);
    // The press sets noon's red to 219, the drag to 59: the miniature, which
    // shows the desktop as the back end reads it, follows.
    auto red = [&] { return (int)(Pixel(X(kMiniX), Y(kMiniY)) >> 16 & 0xFF); };
    EXPECT_TRUE(wait_until(
        [&] {
            int r = red();
            return r == 219 || r == 218;
        },
        milliseconds(3000)))
        << red();
    s().MoveTo(x, Y(kSliderTop + 100));
    EXPECT_TRUE(wait_until(
        [&] {
            int r = red();
            return r == 59 || r == 58;
        },
        milliseconds(3000)))
        << red();
    s().Button(false);
    if (GetParam() == Compositor::Sway) {
        // On sway the desktop is the program's layer-shell background: the
        // output's corner shows the new colour.
        EXPECT_TRUE(wait_until([&] { return Pixel(2, 2) == Pixel(X(kMiniX), Y(kMiniY)); }, milliseconds(3000)))
            << std::hex << Pixel(2, 2);
    }
}

TEST_P(WaylandWindow, MenuAndSubmenuByMouseSwitchTheLanguage) {
    LAUNCH();
    const Rect labels{X(kContentX + 10), Y(kContentY + 10), 300, 28};
    ScreenShot english;
    ASSERT_TRUE(s().StillShot(&english));
    std::vector<int> rows;
    ScreenShot open;
    Rect menu = OpenMenu(&rows, &open);
    ASSERT_GT(menu.w, 0) << "no menu opened";
    ASSERT_EQ(rows.size(), 4u) << "About, Language, Save, Quit";
    // It opens where it was clicked.
    EXPECT_NEAR(menu.x, X(kBezelX), 2);
    EXPECT_NEAR(menu.y, Y(kBezelY), 2);
    s().MoveTo(menu.x + menu.w / 2, rows[1]);
    ScreenShot withSub;
    // The submenu opens beside the row under the pointer, and stays open
    // once the pointer is parked off every menu.
    Rect sub = WaitChange(open, 40, 30, &withSub);
    s().Park();
    usleep(100000);  // time for a submenu that closed on leaving to close
    sub = WaitChange(open, 40, 30, &withSub);
    ASSERT_GT(sub.w, 0) << "the Language submenu";
    // Only what lies beside the menu is the submenu.
    if (sub.x < menu.x + menu.w) sub.w -= menu.x + menu.w - sub.x, sub.x = menu.x + menu.w;
    std::vector<int> names;
    ASSERT_TRUE(wait_until([&] { return s().Shot(&withSub) && (names = text_rows(withSub, sub)).size() == 3; }))
        << names.size() << " rows in the submenu";
    s().MoveTo(sub.x + sub.w / 2, names[1]);
    usleep(80000);  // the pointer rests on the item before the click, as a hand's does
    s().Click(sub.x + sub.w / 2, names[1]);
    // The menus close and the window is relabelled in French.
    ScreenShot after;
    EXPECT_TRUE(wait_until(
        [&] {
            if (!s().Shot(&after)) return false;
            bool closed = after.At(menu.x + 3, menu.y + 3) == english.At(menu.x + 3, menu.y + 3) &&
                          after.At(sub.x + 3, sub.y + 3) == english.At(sub.x + 3, sub.y + 3);
            bool relabelled = false;
            for (int y = labels.y; y < labels.y + labels.h && !relabelled; y++)
                for (int x = labels.x; x < labels.x + labels.w && !relabelled; x++)
                    relabelled = after.At(x, y) != english.At(x, y);
            return closed && relabelled;
        },
        milliseconds(3000)))
        << "the menus closed and the labels changed";
    // Save, from the menu, writes French (language 1) into the file.
    menu = OpenMenu(&rows, &open);
    ASSERT_EQ(rows.size(), 4u) << "menu box " << menu.x << "," << menu.y << " " << menu.w << "x" << menu.h;
    s().Click(menu.x + menu.w / 2, rows[2]);
    ASSERT_TRUE(wait_until([&] { return settings_lines(s().SettingsPath()).size() == 20; })) << "Save wrote the file";
    EXPECT_EQ(settings_lines(s().SettingsPath())[3], "1");
}

TEST_P(WaylandWindow, ShiftF10OpensTheMenuAndEscapeClosesIt) {
    LAUNCH();
    // The window has the keyboard once the compositor focused it; a click on
    // its background makes sure.
    s().Click(X(kContentX + 200), Y(kContentY + 250));
    ScreenShot before;
    ASSERT_TRUE(s().StillShot(&before));
    s().KeyEvent(XK_Shift_L, true);
    s().Key(XK_F10);
    s().KeyEvent(XK_Shift_L, false);
    ScreenShot open;
    Rect menu = WaitChange(before, 60, 50, &open);
    ASSERT_GT(menu.w, 0) << "Shift+F10 opened no menu";
    std::vector<int> rows;
    EXPECT_TRUE(wait_until([&] { return s().Shot(&open) && (rows = text_rows(open, menu)).size() == 4; }));
    // The keyboard is the menu's: Down, Down to Save, Enter picks it.
    s().Key(XK_Down);
    s().Key(XK_Down);
    s().Key(XK_Down);
    s().Key(XK_Return);
    EXPECT_TRUE(wait_until([&] { return settings_lines(s().SettingsPath()).size() == 20; }))
        << "the third item (Save) was picked by the keys";
    ScreenShot closed;
    EXPECT_TRUE(wait_until([&] {
        size_t n = 0;
        return s().Shot(&closed) && (changed_box(before, closed, &n, s().Unsteady()), n == 0);
    })) << "the menu closed";
    // Opened again, Escape closes it with nothing picked.
    s().KeyEvent(XK_Shift_L, true);
    s().Key(XK_F10);
    s().KeyEvent(XK_Shift_L, false);
    ASSERT_GT(WaitChange(before, 60, 50, &open).w, 0);
    s().Key(XK_Escape);
    EXPECT_TRUE(wait_until([&] {
        size_t n = 0;
        return s().Shot(&closed) && (changed_box(before, closed, &n, s().Unsteady()), n == 0);
    })) << "Escape closed the menu";
}

TEST_P(WaylandWindow, ClickOutsideClosesTheMenuAndIsNotDelivered) {
    LAUNCH();
    ScreenShot before;
    ASSERT_TRUE(s().StillShot(&before));
    std::vector<int> rows;
    ScreenShot open;
    Rect menu = OpenMenu(&rows, &open);
    ASSERT_EQ(rows.size(), 4u) << "menu box " << menu.x << "," << menu.y << " " << menu.w << "x" << menu.h;
    // A click on a slider of the window, outside the menu: the menu closes,
    // and the slider does not move.
    s().Click(X(slider_left(kGroups[0], 0) + 6), Y(kSliderTop + 100));
    ScreenShot after;
    size_t n = 0;
    EXPECT_TRUE(wait_until([&] {
        return s().Shot(&after) && (changed_box(before, after, &n, s().Unsteady()), n == 0);
    })) << n
        << " pixels differ from before the menu: the menu stayed, or the click moved a slider";
    (void)menu;
}

TEST_P(WaylandWindow, AboutOpensAWindowThatEnterCloses) {
    LAUNCH();
    ScreenShot before;
    ASSERT_TRUE(s().StillShot(&before));
    std::vector<int> rows;
    ScreenShot open;
    Rect menu = OpenMenu(&rows, &open);
    ASSERT_EQ(rows.size(), 4u) << "menu box " << menu.x << "," << menu.y << " " << menu.w << "x" << menu.h;
    s().Click(menu.x + menu.w / 2, rows[0]);
    ScreenShot alert;
    Rect box = WaitChange(before, 200, 60, &alert, 5000);
    ASSERT_GE(box.w, 200) << "no alert window showed";
    // The compositor gives the new window the keyboard as it maps it, and
    // shows that (sway's title bars change colour): the screen at rest
    // again is the alert with the keyboard.
    EXPECT_TRUE(wait_until(
        [&] {
            ScreenShot a, b;
            if (!s().Shot(&a)) return false;
            usleep(150000);
            size_t n = 0;
            return s().Shot(&b) && (changed_box(a, b, &n, s().Unsteady()), n == 0);
        },
        milliseconds(3000)))
        << "the screen did not come to rest with the alert";
    s().Key(XK_Return);
    size_t n = 0;
    ScreenShot after;
    // Back to the window alone (sway's title bar of the window may show it
    // focused or not: the content is what counts).
    EXPECT_TRUE(wait_until([&] {
        return s().Shot(&after) && find_picture(after, x11_picture(), kWindowWidth, kWindowHeight).first == fX &&
               (changed_box(before, after, &n, s().Unsteady()), n < (size_t)kWindowWidth * 40);
    })) << n
        << " pixels differ: the alert stayed";
}

TEST_P(WaylandWindow, HeldKeyRepeats) {
    LAUNCH();
    s().Click(X(kContentX + 200), Y(kContentY + 250));
    // Tab until one of the sliders in view shows the blue focus frame.
    int focusedX = -1;
    for (int tabs = 0; tabs < 40 && focusedX < 0; tabs++) {
        s().Key(XK_Tab);
        for (int g = 0; g < 3 && focusedX < 0; g++)
            for (int k = 0; k < 3 && focusedX < 0; k++) {
                int x = X(slider_left(kGroups[g], k));
                if (wait_until([&] { return Pixel(x, Y(kSliderTop)) == 0x0000FFu; }, milliseconds(40))) focusedX = x;
            }
    }
    ASSERT_GE(focusedX, 0) << "no slider took the focus";
    // The value line: the white row of the gradient.
    auto line = [&] {
        ScreenShot shot;
        if (!s().Shot(&shot)) return -1;
        for (int y = 2; y <= 129; y++)
            if (shot.At(focusedX + 7, Y(kSliderTop) + y) == 0xFFFFFF) return y;
        return -1;
    };
    int before = line();
    ASSERT_GT(before, 2);
    bool up = before > 40;  // room to move
    // One press and one release from the compositor, 1.5 s apart: the
    // presenter's own repeat moves the slider many steps, not one.
    s().KeyEvent(up ? XK_Up : XK_Down, true);
    usleep(1500000);
    s().KeyEvent(up ? XK_Up : XK_Down, false);
    int moved = 0;
    wait_until([&] { return (moved = std::abs(line() - before)) > 5; }, milliseconds(2000));
    EXPECT_GT(moved, 5) << "the value line moved " << moved << " rows";
    // And stops with the release: once the release has had its time to
    // arrive, the line stays where it is for a while.
    usleep(300000);
    int settled = line();
    usleep(300000);
    EXPECT_EQ(line(), settled) << "still repeating after the release";
}

TEST_P(WaylandWindow, HiddenStartShowsNoWindowAndQuitsOnSigterm) {
    fPid = s().StartProgram(kClock, {"--hidden"});
    ASSERT_GT(fPid, 0);
    usleep(1500000);  // the time a window would take to show, if one did
    ScreenShot shot;
    ASSERT_TRUE(s().Shot(&shot));
    EXPECT_EQ(find_picture(shot, x11_picture(), kWindowWidth, kWindowHeight).first, -1) << "the window showed";
    EXPECT_TRUE(process_alive(fPid));
    signal_process(fPid, SIGTERM);
    EXPECT_TRUE(Quits());
    EXPECT_EQ(settings_lines(s().SettingsPath()).size(), 20u);
}

// A hidden start shows nothing; a second start brings its window up (the
// held window goes on screen and is activated), prints that it is already
// running and ends with status 0.
TEST_P(WaylandWindow, SecondStartBringsUpTheHiddenFirst) {
    fPid = s().StartProgram(kClock, {"--hidden"});
    ASSERT_GT(fPid, 0);
    // The second start must find the first holding the instance.
    ASSERT_TRUE(wait_until([&] { return s().InstanceListening(); }, milliseconds(10000)))
        << "the first start did not take the instance";
    ScreenShot shot;
    ASSERT_TRUE(s().Shot(&shot));
    ASSERT_EQ(find_picture(shot, x11_picture(), kWindowWidth, kWindowHeight).first, -1) << "the window showed";
    std::string out;
    EXPECT_EQ(s().RunProgram(kClock, {}, &out), 0) << out;
    EXPECT_NE(out.find("already running"), std::string::npos) << out;
    EXPECT_TRUE(wait_until(
        [&] { return s().Shot(&shot) && find_picture(shot, x11_picture(), kWindowWidth, kWindowHeight).first >= 0; },
        milliseconds(5000)))
        << "the first start's window did not come up";
    EXPECT_TRUE(process_alive(fPid));
}

TEST_P(WaylandWindow, QuitItemEndsTheProgramAndSaves) {
    LAUNCH();
    std::vector<int> rows;
    ScreenShot open;
    Rect menu = OpenMenu(&rows, &open);
    ASSERT_EQ(rows.size(), 4u) << "menu box " << menu.x << "," << menu.y << " " << menu.w << "x" << menu.h;
    s().Click(menu.x + menu.w / 2, rows[3]);
    EXPECT_TRUE(Quits());
    EXPECT_EQ(settings_lines(s().SettingsPath()).size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandWindow,
                         ::testing::Values(Compositor::Sway, Compositor::Weston, Compositor::KWin,
                                           Compositor::GnomeShell),
                         [](const auto &info) { return std::string(NestedWayland::Name(info.param)); });

}  // namespace
