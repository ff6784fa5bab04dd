// The real program on the desktop shells that draw a GSettings background
// (tests/support/ShellSession.h): GNOME Shell on X11 and nested on Wayland,
// Cinnamon, MATE's caja and Budgie, each starting from a picture of the
// user's. On each, the screenshot's desktop (away from panels, icons and the
// program's window) takes the program's colour; a rival picture and a rival
// colour set with gsettings are undone within a second and the shell's own
// fade; after the program quits the shell keeps the colour. The times are
// printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/Bounded.h"
#include "support/Files.h"
#include "support/ShellSession.h"
#include "support/Signals.h"

namespace halcyra_test {
// For gtest's messages and the names ctest lists.
inline void PrintTo(Shell shell, std::ostream *os) { *os << ShellSession::Traits(shell).name; }
}  // namespace halcyra_test

namespace {

using halcyra_test::Area;
using halcyra_test::count_occurrences;
using halcyra_test::read_file;
using halcyra_test::Shell;
using halcyra_test::ShellScreen;
using halcyra_test::ShellSession;
using halcyra_test::ShellTraits;
using halcyra_test::wait_until;
using namespace std::chrono;

constexpr const char *kClock = "2026-12-22 06:00:00";
constexpr uint32_t kWant = 0x0000FF;         // 06:00 with the default key colours
constexpr uint32_t kUserPicture = 0x808080;  // what the desktop shows before the program
constexpr uint32_t kRivalPicture = 0x20C040;
constexpr uint32_t kRivalColour = 0xFF0000;
// What a shell that never shows a colour alone shows for a background with no
// picture.
constexpr uint32_t kNoPicture = 0x000000;
// The share of the desktop's pixels that must show a colour for the desktop
// to show it.
constexpr double kFull = 0.99;

std::string hex(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c);
    return buf;
}

std::string describe(const ShellScreen &screen, Area area, Area hole) {
    if (screen.empty()) return "no screenshot";
    double share = 0;
    uint32_t c = screen.Commonest(area, hole, &share);
    char buf[96];
    std::snprintf(buf, sizeof buf, "the desktop shows %s over %.1f%% of it", hex(c).c_str(), share * 100);
    return buf;
}

double ms_since(steady_clock::time_point t0) { return duration<double, std::milli>(steady_clock::now() - t0).count(); }

std::string shell_name(Shell shell) {
    switch (shell) {
        case Shell::GnomeX11: return "GnomeX11";
        case Shell::GnomeWayland: return "GnomeWayland";
        case Shell::Cinnamon: return "Cinnamon";
        case Shell::Mate: return "Mate";
        case Shell::Budgie: break;
    }
    return "Budgie";
}

// With HALCYRA_TEST_SCREENSHOTS=DIR, each step's screenshot is kept there.
void keep(const ShellScreen &screen, Shell shell, const char *step) {
    const char *to = std::getenv("HALCYRA_TEST_SCREENSHOTS");
    if (to && *to) screen.SavePng(std::string(to) + "/" + shell_name(shell) + "-" + step + ".png");
}

// What another program does to the background, and what the screen shows
// while the program is held still.
struct Rival {
    const char *what;
    const char *step;
    std::function<bool(ShellSession &)> apply;
    uint32_t shows;
    bool mayKeepOurs = false;  // the shell may go on showing the program's colour instead
};

class RealShell : public ::testing::TestWithParam<Shell> {};

TEST_P(RealShell, ShowsTheColourUndoesRivalsAndKeepsItAfterQuit) {
    const Shell shell = GetParam();
    std::string missing = ShellSession::Missing(shell);
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    ShellSession s(shell, kUserPicture);
    ASSERT_TRUE(s.ok()) << s.error() << "\n" << s.LogTail();
    const ShellTraits &t = s.traits();
    std::printf("[ shell   ] %s showed the user's picture %.0f ms after its start%s\n", t.name, s.ReadyMs(),
                s.Restarts() ? ", started a second time" : "");

    // The program's colour on the desktop, where its window does not cover it.
    auto t0 = steady_clock::now();
    // On the nested GNOME Shell the window is put on its Xwayland
    // (HALCYRA_PRESENTER=x11), where the session finds it by its title: what
    // is measured is the desktop around it. The native Wayland window has
    // tests of its own (wayland_window_test.cpp).
    pid_t program =
        s.SpawnHalcyra(kClock, shell == Shell::GnomeWayland ? std::vector<std::string>{"HALCYRA_PRESENTER=x11"}
                                                            : std::vector<std::string>{});
    ASSERT_GT(program, 0);
    Area window;
    ShellScreen screen;
    bool coloured = wait_until(
        [&] {
            if (!s.WindowArea("Halcyra", &window)) return false;
            screen = s.Capture();
            return screen.Share(kWant, t.desktop, window) >= kFull;
        },
        seconds(20));
    double firstMs = ms_since(t0);
    keep(screen, shell, "colour");
    ASSERT_TRUE(coloured) << (window.Empty() ? "the program's window never showed; " : "")
                          << describe(screen, t.desktop, window) << ", not " << hex(kWant)
                          << "; the settings hold picture-options " << s.Get("picture-options") << ", primary-color "
                          << s.Get("primary-color") << "\n"
                          << read_file(s.ProgramLogPath());
    std::printf("[ colour  ] %s: the desktop is %s %.0f ms after the program's start\n", t.name, hex(kWant).c_str(),
                firstMs);

    const Rival rivals[] = {
        {"a rival picture", "rival-picture",
         [](ShellSession &x) { return x.SetPicture(x.WritePicture("rival.png", kRivalPicture)); }, kRivalPicture},
        // budgie-wm never shows the colour of a background without a
        // picture. When the change comes while it still fades the last
        // background out, it fades to black about 0.7 s later; once it has
        // settled it keeps the picture it shows (the program's) for good.
        // Either is waited for, the program held until then; the settings
        // tell that the program undid it.
        {"a rival colour", "rival-colour", [](ShellSession &x) { return x.SetColour(hex(kRivalColour)); },
         t.showsColourOnly ? kRivalColour : kNoPicture, !t.showsColourOnly},
    };
    for (const Rival &rival : rivals) {
        SCOPED_TRACE(rival.what);
        // The program is held still while the rival acts, so that the
        // rival's background is on the screen before the program looks.
        ASSERT_TRUE(stop_process_now(program));
        bool applied = rival.apply(s);
        bool shown =
            applied && wait_until([&] { return (screen = s.Capture()).Share(rival.shows, t.desktop, window) >= kFull; },
                                  seconds(5));
        // Kept: after all that time the screen still shows the program's
        // colour alone.
        const bool kept = !shown && applied && rival.mayKeepOurs && screen.Share(kWant, t.desktop, window) >= kFull;
        keep(screen, shell, rival.step);
        // What the settings hold while the program is still held.
        const std::string held = shown
                                     ? ""
                                     : "the settings hold picture-uri " + s.Get("picture-uri") + ", picture-options " +
                                           s.Get("picture-options") + ", primary-color " + s.Get("primary-color");
        auto t1 = steady_clock::now();
        signal_process(program, SIGCONT);
        ASSERT_TRUE(applied) << "gsettings failed";
        ASSERT_TRUE(shown || kept) << "the rival's background never showed: " << describe(screen, t.desktop, window)
                                   << "; " << held << "\n"
                                   << read_file(s.ProgramLogPath());
        double leftMs = -1;
        // The settings hold the program's colour again, which the rival had
        // replaced with its own.
        const std::string ours = "'" + hex(kWant) + "'";
        bool back = wait_until(
            [&] {
                screen = s.Capture();
                if (leftMs < 0 && shown && rival.shows != kWant && screen.Share(rival.shows, t.desktop, window) < kFull)
                    leftMs = ms_since(t1);
                return screen.Share(kWant, t.desktop, window) >= kFull && s.Get("primary-color") == ours;
            },
            milliseconds(1000 + t.fadeMs));
        double backMs = ms_since(t1);
        EXPECT_TRUE(back) << describe(screen, t.desktop, window) << ", primary-color " << s.Get("primary-color") << " "
                          << backMs << " ms after the program went on";
        if (shown && rival.shows != kWant)
            std::printf(
                "[ undone  ] %s, %s: the screen leaves it %.0f ms and is %s again %.0f ms after the program "
                "goes on\n",
                t.name, rival.what, leftMs, hex(kWant).c_str(), backMs);
        else
            std::printf(
                "[ undone  ] %s, %s: never on the screen; the desktop is %s %.0f ms after the program goes on\n",
                t.name, rival.what, hex(kWant).c_str(), backMs);
    }

    // Quit: the program ends at once and the shell keeps its colour, also
    // where its window was. The window goes with the program's connection;
    // the shell then repaints where it was, in its own time (on a loaded
    // machine well over a second later): that repaint is waited for, while
    // the rest of the desktop must keep the colour all along.
    ASSERT_EQ(signal_process(program, SIGTERM), 0);
    EXPECT_EQ(halcyra_test::wait_process(program, seconds(10)), 0);
    s.Forget(program);
    auto t2 = steady_clock::now();
    Area gone;
    const bool windowGone = wait_until([&] { return !s.WindowArea("Halcyra", &gone); }, seconds(5));
    const double goneMs = ms_since(t2);
    bool stayed = true, whole = false;
    double wholeMs = -1;
    while (ms_since(t2) < 1500 || (!whole && ms_since(t2) < 15000)) {
        screen = s.Capture();
        stayed &= screen.Share(kWant, t.desktop, window) >= kFull;
        if (!whole && (whole = screen.Share(kWant, t.desktop) >= kFull)) wholeMs = ms_since(t2);
        std::this_thread::sleep_for(milliseconds(50));  // a look every 50 ms over the period
    }
    keep(screen, shell, "after-quit");
    std::printf(
        "[ quit    ] %s: the window is gone %.0f ms after the program ended, the whole desktop %s %.0f ms after; "
        "now %s\n",
        t.name, goneMs, hex(kWant).c_str(), wholeMs, describe(screen, t.desktop, {}).c_str());
    EXPECT_TRUE(windowGone) << "the program's window is still there 5 s after it ended";
    EXPECT_TRUE(stayed) << "the colour did not stay after quit";
    EXPECT_TRUE(whole) << describe(screen, t.desktop, {});
    EXPECT_TRUE(s.ShellRunning()) << t.name << " ended during the test:\n" << s.LogTail();
    EXPECT_EQ(count_occurrences(read_file(s.ProgramLogPath()), "halcyra:"), 0) << read_file(s.ProgramLogPath());
}

std::string param_name(const ::testing::TestParamInfo<Shell> &info) { return shell_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Shells, RealShell,
                         ::testing::Values(Shell::GnomeX11, Shell::GnomeWayland, Shell::Cinnamon, Shell::Mate),
                         param_name);

// budgie-wm shows no colour without a picture: there the GSettings back end
// names a one-colour picture of its own.
INSTANTIATE_TEST_SUITE_P(Budgie, RealShell, ::testing::Values(Shell::Budgie), param_name);

}  // namespace
