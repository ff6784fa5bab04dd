// The layer-shell desktop against a real sway (headless, with Xwayland): the
// back end on its own, then the real program, both read back with grim. The
// program's window is sway's own (the Wayland presenter), or with
// HALCYRA_PRESENTER=x11 a guest of Xwayland; with Xwayland turned off and no
// DISPLAY the program still runs, on Wayland alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "desktop/layershell/LayerShellDesktop.h"
#include "support/DesktopReads.h"
#include "support/HalcyraSession.h"
#include "support/SettingsFile.h"
#include "support/Signals.h"
#include "support/SwaySession.h"

namespace {

using halcyra_test::Shot;
using halcyra_test::SwaySession;
using halcyra_test::wait_until;
using platform::LayerShellDesktop;
using std::chrono::milliseconds;

// Packs a colour as 0xRRGGBB and drops alpha, so two colours that differ in alpha alone compare
// equal: {200, 40, 90, 255} gives 0xC8285A.
uint32_t hex(rgb_color c) { return (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue; }

// The zero padding keeps six digits for dark colours: 0x0000FF prints as #0000ff.
std::string str(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c);
    return buf;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in: here they end the test itself. The do-while makes it one statement that takes a
// semicolon.
#define REQUIRE_SWAY(s)                                                                   \
    do {                                                                                  \
        if (!SwaySession::Available()) GTEST_SKIP() << "sway and grim are not installed"; \
        ASSERT_TRUE((s).ok()) << (s).error();                                             \
    } while (0)

// Waits until the whole of an output shows want; the last screenshot in *shot.
bool wait_filled(SwaySession &s, const std::string &output, uint32_t want, Shot *shot, int ms = 3000) {
    // The pixels are counted only if this round's screenshot succeeded, so an older image left in
    // *shot cannot pass for the present screen. One pixel of another colour is enough to keep
    // waiting.
    return wait_until([&] { return s.Screenshot(shot, output) && shot->Count(want) == shot->Pixels(); },
                      milliseconds(ms));
}

// --- the back end, in this process -----------------------------------------

class LayerShellOnSway : public ::testing::TestWithParam<bool> {};

TEST_P(LayerShellOnSway, ColoursFillTheOutputAndReadBack) {
    SwaySession s;
    REQUIRE_SWAY(s);
    auto opened = LayerShellDesktop::Open({s.SocketPath().c_str(), GetParam()});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    ASSERT_TRUE(desktop) << why;
    EXPECT_EQ(desktop->Scaled(), GetParam());
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got)) << "nothing is shown before the first colour";
    for (rgb_color c : {rgb_color{51, 102, 152, 255}, rgb_color{0, 0, 0, 255}, rgb_color{255, 255, 255, 255},
                        rgb_color{7, 129, 250, 0}}) {
        ASSERT_TRUE(desktop->Write(c));
        ASSERT_TRUE(desktop->WaitShown(3000)) << str(hex(c));
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        EXPECT_EQ(hex(got), hex(c));
        EXPECT_EQ(got.alpha, 255);
        Shot shot;
        EXPECT_TRUE(wait_filled(s, "HEADLESS-1", hex(c), &shot))
            << "screen shows " << str(shot.Pixels() ? shot.At(0, 0) : 0) << " for " << str(hex(c));
    }
    EXPECT_EQ(desktop->ShownOutputs(), 1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, LayerShellOnSway, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "scaled_single_pixel" : "full_size"; });

TEST(LayerShellDesktop, OutputThatComesGetsASurfaceInTheColourOfNow) {
    SwaySession s;
    REQUIRE_SWAY(s);
    auto opened = LayerShellDesktop::Open({s.SocketPath().c_str(), true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    ASSERT_TRUE(desktop) << why;
    ASSERT_TRUE(desktop->Write({200, 40, 90, 255}));
    ASSERT_TRUE(desktop->WaitShown(3000));
    Shot shot;

    // 1920 x 1080: a size whose scaled single pixel the pixman renderer
    // samples past its edge unless the source is the pixel's middle.
    ASSERT_EQ(s.Swaymsg({"create_output"}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop->ShownOutputs() == 2; }, milliseconds(3000)));
    EXPECT_TRUE(wait_filled(s, "HEADLESS-2", 0xC8285A, &shot)) << str(shot.Pixels() ? shot.At(0, 0) : 0);
    EXPECT_EQ(shot.width, 1920);

    // The next colour reaches both.
    ASSERT_TRUE(desktop->Write({10, 200, 30, 255}));
    EXPECT_TRUE(desktop->WaitShown(3000));
    EXPECT_TRUE(wait_filled(s, "HEADLESS-1", 0x0AC81E, &shot));
    EXPECT_TRUE(wait_filled(s, "HEADLESS-2", 0x0AC81E, &shot)) << str(shot.Pixels() ? shot.At(0, 0) : 0);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_EQ(hex(got), 0x0AC81Eu);
}

// Outputs of a nested sway are windows of the outer one: closing one takes
// the output away, with its surface.
TEST(LayerShellDesktop, OutputThatGoesTakesItsSurfaceAndTheOthersStay) {
    SwaySession s({.nested = true});
    REQUIRE_SWAY(s);
    auto opened = LayerShellDesktop::Open({s.SocketPath().c_str(), true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    ASSERT_TRUE(desktop) << why;
    ASSERT_TRUE(desktop->Write({200, 40, 90, 255}));
    ASSERT_TRUE(desktop->WaitShown(3000));
    ASSERT_EQ(s.Swaymsg({"create_output"}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop->ShownOutputs() == 2; }, milliseconds(3000)));
    Shot shot;
    EXPECT_TRUE(wait_filled(s, "WL-2", 0xC8285A, &shot)) << str(shot.Pixels() ? shot.At(0, 0) : 0);

    ASSERT_EQ(s.OuterSwaymsg({"[title=\"wlroots - WL-2\"] kill"}), 0);
    EXPECT_TRUE(wait_until([&] { return desktop->ShownOutputs() == 1; }, milliseconds(3000)));
    std::string outputs;
    ASSERT_EQ(s.Swaymsg({"-t", "get_outputs"}, &outputs), 0);
    EXPECT_EQ(outputs.find("WL-2"), std::string::npos) << "the output is still there";

    ASSERT_TRUE(desktop->Write({10, 200, 30, 255}));
    EXPECT_TRUE(desktop->WaitShown(3000));
    EXPECT_TRUE(wait_filled(s, "WL-1", 0x0AC81E, &shot)) << str(shot.Pixels() ? shot.At(0, 0) : 0);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_EQ(hex(got), 0x0AC81Eu);
    EXPECT_TRUE(desktop->ConnectionAlive());
}

// The notifier is called when what Read answers changes: a colour shown, an
// output that comes; and not while nothing changes.
TEST(LayerShellDesktop, NotifiesWhenWhatItShowsChangesAndNotAtRest) {
    SwaySession s;
    REQUIRE_SWAY(s);
    auto opened = LayerShellDesktop::Open({s.SocketPath().c_str(), true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    ASSERT_TRUE(desktop) << why;
    EXPECT_TRUE(desktop->NotifiesChanges());
    std::atomic<int> notified{0};
    desktop->SetChangeNotifier([&] { notified++; });
    ASSERT_TRUE(desktop->Write({200, 40, 90, 255}));
    ASSERT_TRUE(desktop->WaitShown(3000));
    EXPECT_TRUE(wait_until([&] { return notified.load() >= 1; }, milliseconds(1000)));
    // The show may bring more than one (nothing tells which is its last):
    // they are given time before the count at rest is taken.
    std::this_thread::sleep_for(milliseconds(300));
    int shown = notified.load();
    // Writing what is shown, and time, change nothing.
    ASSERT_TRUE(desktop->Write({200, 40, 90, 255}));
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(notified.load(), shown);

    ASSERT_TRUE(desktop->Write({10, 200, 30, 255}));
    EXPECT_TRUE(wait_until([&] { return notified.load() > shown; }, milliseconds(3000)));
    rgb_color got{};
    EXPECT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_EQ(hex(got), 0x0AC81Eu);

    int before = notified.load();
    ASSERT_EQ(s.Swaymsg({"create_output"}), 0);
    EXPECT_TRUE(
        wait_until([&] { return desktop->ShownOutputs() == 2 && notified.load() > before; }, milliseconds(3000)))
        << "outputs " << desktop->ShownOutputs() << ", notified " << notified.load() - before;

    before = notified.load();
    s.KillCompositor();
    EXPECT_TRUE(wait_until([&] { return notified.load() > before && !halcyra_test::read_desktop(*desktop, &got); },
                           milliseconds(3000)));
    desktop->SetChangeNotifier({});
}

TEST(LayerShellDesktop, CompositorThatGoesAwayEndsReadsAndWritesWithoutHanging) {
    SwaySession s;
    REQUIRE_SWAY(s);
    auto opened = LayerShellDesktop::Open({s.SocketPath().c_str(), true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    ASSERT_TRUE(desktop) << why;
    ASSERT_TRUE(desktop->Write({1, 2, 3, 255}));
    ASSERT_TRUE(desktop->WaitShown(3000));
    s.KillCompositor();
    EXPECT_TRUE(wait_until([&] { return !desktop->ConnectionAlive(); }, milliseconds(3000)));
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_FALSE(desktop->Write({4, 5, 6, 255}));
    EXPECT_FALSE(desktop->WaitShown(100));
    desktop.reset();  // joins the thread
}

TEST(LayerShellDesktop, NoCompositorIsAReasonNotACrash) {
    auto opened = LayerShellDesktop::Open({"/nonexistent/wayland-0", true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    EXPECT_FALSE(desktop);
    EXPECT_NE(why.find("cannot connect"), std::string::npos) << why;
}

// --- the real program ---------------------------------------------------------

// The program as the session's user can run it, with its clock fixed.
struct Program {
    // A reference: the session has to be declared before the Program and outlive it.
    SwaySession &s;
    std::string binary;
    pid_t pid = -1;

    explicit Program(SwaySession &session) : s(session) {
        // The build directory need not be open to uid 65534.
        binary = s.dir() + "/halcyra";
        std::filesystem::copy_file(HALCYRA_BINARY, binary, std::filesystem::copy_options::overwrite_existing);
        chmod(binary.c_str(), 0755);
    }
    std::vector<std::string> Env(const char *clock) const {
        // An instrumented build runs with libfaketime preloaded ahead of its
        // runtime.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        return {"TZ=UTC", "LD_PRELOAD=" + halcyra_test::faketime_library(), std::string("FAKETIME=") + clock,
                "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
    }
    bool Start(const char *clock, std::vector<std::string> more = {}) {
        if (halcyra_test::faketime_library().empty()) return false;
        std::vector<std::string> env = Env(clock);
        env.insert(env.end(), more.begin(), more.end());
        pid = s.Spawn({binary}, env);
        return pid > 0;
    }
    std::string SettingsPath() const { return s.ConfigHome() + "/Halcyra settings"; }
};

// The window of the program as Xwayland has it: x, y, width, height.
bool xwayland_window_geometry(SwaySession &s, const std::string &title, int g[4]) {
    std::string out;
    if (s.Run({"xwininfo", "-name", title}, &out) != 0) return false;
    const char *keys[4] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (int i = 0; i < 4; i++) {
        size_t at = out.find(keys[i]);
        if (at == std::string::npos) return false;
        g[i] = std::atoi(out.c_str() + at + std::strlen(keys[i]));
    }
    return true;
}

// The content of the program's own Wayland window as sway's tree has it: the
// container's rect of the node with app_id halcyra, moved by its window_rect.
bool native_window_geometry(SwaySession &s, int g[4]) {
    std::string tree;
    if (s.Swaymsg({"-t", "get_tree"}, &tree) != 0) return false;
    size_t app = tree.find("\"app_id\": \"halcyra\"");
    if (app == std::string::npos) return false;
    auto box = [&](const char *key, int out[4]) {
        size_t at = tree.rfind(std::string("\"") + key + "\": {", app);
        if (at == std::string::npos) return false;
        std::smatch m;
        std::string rest = tree.substr(at, 200);
        static const std::regex r(
            "\"x\": (-?[0-9]+),\\s*\"y\": (-?[0-9]+),\\s*\"width\": ([0-9]+),\\s*\"height\": ([0-9]+)");
        if (!std::regex_search(rest, m, r)) return false;
        for (int i = 0; i < 4; i++) out[i] = std::stoi(m[i + 1]);
        return true;
    };
    int rect[4], window[4];
    if (!box("window_rect", window) || !box("rect", rect)) return false;
    g[0] = rect[0] + window[0];
    g[1] = rect[1] + window[1];
    g[2] = window[2];
    g[3] = window[3];
    return g[2] > 0 && g[3] > 0;
}

struct Presented {
    const char *name;
    const char *presenter;  // HALCYRA_PRESENTER
};

void PrintTo(const Presented &c, std::ostream *os) { *os << c.name; }

class SwayProgramWindow : public ::testing::TestWithParam<Presented> {};

TEST_P(SwayProgramWindow, ColourOfTheTimeFillsEveryOutputAroundItsWindow) {
    SwaySession s;
    REQUIRE_SWAY(s);
    ASSERT_TRUE(s.WaitXwayland()) << "Xwayland did not start";
    Program p(s);
    if (!p.Start("2026-12-22 06:00:00", {std::string("HALCYRA_PRESENTER=") + GetParam().presenter}))
        GTEST_SKIP() << "libfaketime is not installed";
    const bool native = std::string(GetParam().presenter) == "wayland";
    const uint32_t want = 0x0000FF;  // the default 6 AM colour
    Shot shot;
    auto surrounds = [&] {
        return s.Screenshot(&shot, "HEADLESS-1") && shot.At(0, 0) == want && shot.At(1023, 0) == want &&
               shot.At(0, 767) == want && shot.At(1023, 767) == want;
    };
    ASSERT_TRUE(wait_until(surrounds, milliseconds(10000)))
        << "screen corner shows " << str(shot.Pixels() ? shot.At(0, 0) : 0);

    // The window is there, sway's own or through Xwayland, showing its own
    // content; the desktop's colour fills everything else.
    // The place is asked again each time: sway moves the content down once
    // its own title bar is agreed on (xdg-decoration), after the window's
    // first place was in its tree.
    int g[4] = {0, 0, 0, 0};
    auto placed = [&] { return native ? native_window_geometry(s, g) : xwayland_window_geometry(s, "Halcyra", g); };
    ASSERT_TRUE(wait_until(placed, milliseconds(5000)))
        << (native ? "no window of app_id halcyra in sway's tree" : "no window named Halcyra on Xwayland");
    ASSERT_TRUE(wait_until(
        [&] { return placed() && s.Screenshot(&shot, "HEADLESS-1") && shot.At(g[0] + 2, g[1] + 2) == 0xE0E0E0; },
        milliseconds(5000)))
        << "window content at " << g[0] << "," << g[1] << " shows " << str(shot.At(g[0] + 2, g[1] + 2));
    EXPECT_EQ(g[2], 372);
    EXPECT_EQ(g[3], 266);
    size_t outside = shot.Pixels() - (size_t)g[2] * (size_t)g[3];
    // sway's title bar above the window is the only other thing on the screen.
    EXPECT_GE(shot.Count(want), outside - (size_t)g[2] * 40) << "colour covers " << shot.Count(want) << " pixels";
    EXPECT_LT(shot.Count(want), outside + 1);

    // An output added while it runs gets the colour too.
    ASSERT_EQ(s.Swaymsg({"create_output"}), 0);
    EXPECT_TRUE(wait_filled(s, "HEADLESS-2", want, &shot, 5000))
        << "second output shows " << str(shot.Pixels() ? shot.At(0, 0) : 0);
}

INSTANTIATE_TEST_SUITE_P(Presenters, SwayProgramWindow,
                         ::testing::Values(Presented{"native", "wayland"}, Presented{"xwayland", "x11"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SwayProgram, SigtermSavesTheSettingsAndTheSurfaceEndsWithTheProcess) {
    SwaySession s;
    REQUIRE_SWAY(s);
    ASSERT_TRUE(s.WaitXwayland()) << "Xwayland did not start";
    Program p(s);
    if (!p.Start("2026-12-22 03:00:00")) GTEST_SKIP() << "libfaketime is not installed";
    const uint32_t want = 0x00004A;  // the default colour at 3 AM
    Shot shot;
    // The colour has to be on the screen before SIGTERM is sent; otherwise its absence at the end
    // would prove nothing.
    ASSERT_TRUE(
        wait_until([&] { return s.Screenshot(&shot, "HEADLESS-1") && shot.At(0, 0) == want; }, milliseconds(10000)))
        << "screen shows " << str(shot.Pixels() ? shot.At(0, 0) : 0);
    ASSERT_EQ(signal_process(p.pid, SIGTERM), 0);
    int status = halcyra_test::wait_process(p.pid, milliseconds(5000));
    // The process has been waited for, so its pid may now be given to another; the session must
    // not go on treating it as its own.
    s.Forget(p.pid);
    ASSERT_NE(status, -1) << "still running 5 s after SIGTERM";
    EXPECT_EQ(status, 0);
    std::ifstream in(p.SettingsPath());
    std::stringstream saved;
    saved << in.rdbuf();
    // Compared whole, and only after the process has ended, so that a file still being written is
    // not read.
    EXPECT_EQ(saved.str(), halcyra_test::settings(3, 0, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255}));
    // A layer surface lives as long as its client.
    EXPECT_TRUE(
        wait_until([&] { return s.Screenshot(&shot, "HEADLESS-1") && shot.Count(want) == 0; }, milliseconds(3000)));
}

struct NoX {
    const char *name;
    std::string display;  // DISPLAY=..., or a bare DISPLAY to leave it unset
};

// gtest finds this by the argument's namespace, so it has to stand beside NoX; failure messages
// and test lists then show the DISPLAY setting.
void PrintTo(const NoX &c, std::ostream *os) { *os << c.display; }

// Without a usable X display the window is sway's own: the program runs.
// Forced onto X11 it cannot, and says so with exit status 1.
class SwayProgramWithoutX : public ::testing::TestWithParam<NoX> {};

TEST_P(SwayProgramWithoutX, RunsOnWaylandAndForcedOntoX11SaysSoAndExits1) {
    SwaySession s;
    REQUIRE_SWAY(s);
    Program p(s);
    if (!p.Start("2026-12-22 06:00:00", {GetParam().display})) GTEST_SKIP() << "libfaketime is not installed";
    int g[4];
    EXPECT_TRUE(wait_until([&] { return native_window_geometry(s, g); }, milliseconds(10000)))
        << "no window of app_id halcyra in sway's tree";
    EXPECT_TRUE(halcyra_test::process_alive(p.pid));
    std::string out;
    int status = s.Run({p.binary}, &out, {GetParam().display, "HALCYRA_PRESENTER=x11"}, true);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("cannot open display"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Displays, SwayProgramWithoutX,
                         ::testing::Values(NoX{"unset", "DISPLAY"}, NoX{"unreachable", "DISPLAY=:7"}),
                         [](const auto &info) { return std::string(info.param.name); });

// sway with Xwayland turned off and no DISPLAY: a session with no X at all.
// The program runs, colours the background and saves at SIGTERM.
TEST(SwayWithoutXwayland, TheProgramColoursTheBackgroundAndSavesAtSigterm) {
    SwaySession s(SwaySession::Options{.xwayland = false});
    REQUIRE_SWAY(s);
    Program p(s);
    if (!p.Start("2026-12-22 03:00:00", {"DISPLAY"})) GTEST_SKIP() << "libfaketime is not installed";
    const uint32_t want = 0x00004A;  // the default colour at 3 AM
    Shot shot;
    ASSERT_TRUE(
        wait_until([&] { return s.Screenshot(&shot, "HEADLESS-1") && shot.At(0, 0) == want; }, milliseconds(10000)))
        << "screen shows " << str(shot.Pixels() ? shot.At(0, 0) : 0);
    int g[4];
    EXPECT_TRUE(wait_until([&] { return native_window_geometry(s, g); }, milliseconds(5000)));
    ASSERT_EQ(signal_process(p.pid, SIGTERM), 0);
    int status = halcyra_test::wait_process(p.pid, milliseconds(5000));
    s.Forget(p.pid);
    ASSERT_NE(status, -1) << "still running 5 s after SIGTERM";
    EXPECT_EQ(status, 0);
    std::ifstream in(p.SettingsPath());
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), halcyra_test::settings(3, 0, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255}));
}

}  // namespace
