// KDE Plasma on Wayland (kwin_wayland's virtual output, plasmashell as a
// Wayland client, Xwayland for X clients, all in a private mount namespace):
// the real program's window shows, KWin's own (the Wayland presenter) or
// through Xwayland (HALCYRA_PRESENTER=x11), and the desktop takes the
// program's colour, seen in KWin's own screenshot; a rival's colour is undone.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "support/Files.h"
#include "support/PlasmaSession.h"
#include "support/Signals.h"

namespace {

using halcyra_test::PlasmaSession;
using halcyra_test::read_file;
using halcyra_test::ScreenImage;
using halcyra_test::wait_until;
using namespace std::chrono;

constexpr const char *kClock = "2026-12-22 06:00:00";
constexpr uint32_t kWant = 0x0000FF;     // 06:00 with the default key colours
constexpr uint32_t kContent = 0xE0E0E0;  // the program's window background

// KWin places the program's window where it likes: count its background's
// pixels over the whole screen, and take the desktop's colour from the share
// of the screen above the panel that shows it.
struct Seen {
    double desktop = 0;  // share of the screen (above the panel) in kWant
    long content = 0;    // pixels of the window's background
    uint32_t sample = 0;
};

Seen look(PlasmaSession &s, ScreenImage *last) {
    Seen seen;
    ScreenImage image = s.Capture();
    if (image.empty()) return seen;
    seen.desktop = image.Share(kWant, 0, 0, image.width, image.height - 60);
    for (uint32_t p : image.pixels) seen.content += p == kContent;
    seen.sample = image.at(image.width - 20, 20);
    *last = std::move(image);
    return seen;
}

class PlasmaWayland : public ::testing::TestWithParam<const char *> {};

TEST_P(PlasmaWayland, ProgramWindowShowsAndTheDesktopTakesItsColour) {
    PlasmaSession::Options o;
    o.platform = PlasmaSession::Platform::Wayland;
    PlasmaSession s(o);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_FALSE(s.x11Display().empty());
    ASSERT_TRUE(s.StartShell()) << s.error();
    ScreenImage image;
    Seen seen;
    // KWin's picture works and shows plasmashell's own wallpaper.
    ASSERT_TRUE(wait_until([&] { return !(image = s.Capture()).empty(); }, seconds(10))) << s.lastCallError();
    EXPECT_LT(image.Share(kWant, 0, 0, image.width, image.height - 60), 0.5);

    std::string log = s.dir() + "/halcyra.log";
    pid_t program = halcyra_test::spawn_halcyra(s, kClock, log,
                                                {"HALCYRA_DEBUG=1", std::string("HALCYRA_PRESENTER=") + GetParam()});
    ASSERT_GT(program, 0);
    // The window is 372 x 266 with its frame; most of it is background.
    bool shown = wait_until(
        [&] {
            seen = look(s, &image);
            return seen.desktop > 0.6 && seen.content > 372 * 266 / 3;
        },
        seconds(20));
    if (std::getenv("HALCYRA_TEST_KEEP")) image.SavePpm(s.dir() + "/wayland-desktop.ppm");
    EXPECT_TRUE(shown) << std::hex << "desktop share " << seen.desktop << ", window pixels " << std::dec << seen.content
                       << ", top right 0x" << std::hex << seen.sample << "\n"
                       << read_file(log);
    EXPECT_NE(read_file(log).find("plasma: on the session bus"), std::string::npos) << read_file(log);
    EXPECT_NE(read_file(log).find(std::string("presenter: ") + GetParam()), std::string::npos) << read_file(log);

    // A rival's colour, undone within 2 s.
    ASSERT_TRUE(stop_process_now(program));
    ASSERT_TRUE(s.SetWallpaperColor("#ff0000")) << s.lastCallError();
    EXPECT_TRUE(wait_until([&] { return look(s, &image).desktop < 0.1; }, seconds(3)))
        << "the rival's colour never showed";
    auto t0 = steady_clock::now();
    signal_process(program, SIGCONT);
    EXPECT_TRUE(wait_until([&] { return (seen = look(s, &image)).desktop > 0.6; }, seconds(2)))
        << std::hex << "top right shows 0x" << seen.sample;
    std::printf("[ undone  ] another colour: %.0f ms\n",
                duration<double, std::milli>(steady_clock::now() - t0).count());

    signal_process(program, SIGTERM);
    EXPECT_EQ(halcyra_test::wait_process(program, seconds(10)), 0);
    s.Stop(program);
}

INSTANTIATE_TEST_SUITE_P(Presenters, PlasmaWayland, ::testing::Values("wayland", "x11"), [](const auto &info) {
    return std::string(info.param == std::string("x11") ? "xwayland" : "native");
});

}  // namespace
