// Budgie 10.7: the real program against the real budgie-wm, which draws the
// background from org.gnome.desktop.background but never shows a colour
// alone. The program's colour must show on screen as its one-colour picture;
// a picture the user picks meanwhile is undone and recorded as the user's
// latest; after quit the colour stays, and the restore that
// `halcyra --restore-desktop` runs puts that picture back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/DesktopRecord.h"
#include "support/DesktopSession.h"
#include "support/SwaySession.h"  // Shot, parse_ppm

namespace {

using halcyra_test::DesktopSession;
using halcyra_test::Shot;
using std::chrono::milliseconds;

const char *kSchema = "org.gnome.desktop.background";

bool have_budgie() {
    for (const char *p : {"budgie-wm", "gsettings", "import", "convert", "dbus-daemon"})
        if (!halcyra_test::program_exists(p)) return false;
    return std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.background.gschema.xml");
}

std::string get(DesktopSession &s, const char *key) {
    std::string out;
    s.Run({"gsettings", "get", kSchema, key}, {}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

int set(DesktopSession &s, const char *key, const std::string &value) {
    return s.Run({"gsettings", "set", kSchema, key, value});
}

bool screenshot(DesktopSession &s, Shot *shot) {
    std::string data;
    return s.Run({"import", "-window", "root", "-depth", "8", "ppm:-"}, {}, &data) == 0 &&
           halcyra_test::parse_ppm(data, shot);
}

// Whether most of the screen (the program's window and a margin aside) is
// 0xRRGGBB.
bool shows(DesktopSession &s, uint32_t colour, Shot *last = nullptr) {
    Shot shot;
    if (!screenshot(s, &shot)) return false;
    bool mostly = shot.Count(colour) * 10 >= shot.Pixels() * 7;
    if (last) *last = std::move(shot);
    return mostly;
}

std::string hex(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c);
    return buf;
}

// The colour named by a picture URI of the program's, as gsettings prints
// it; 0xffffffff for any other.
uint32_t our_picture_colour(const std::string &printed) {
    size_t at = printed.find("/cache/halcyra/background-");
    unsigned v;
    if (at == std::string::npos || std::sscanf(printed.c_str() + at, "/cache/halcyra/background-%6x.png'", &v) != 1)
        return 0xffffffffu;
    return v;
}

double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(BudgieDesktop, TheColourShowsARivalPictureIsUndoneAndTheUsersPictureComesBack) {
    if (const char *user = std::getenv("HALCYRA_BUDGIE_RESTORE")) {
        // The restore's own run, inside the session.
        testing::internal::CaptureStdout();
        int status = platform::restore_desktop({}, platform::desktop_backends());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("Restored picture-uri of org.gnome.desktop.background: '") + user + "'"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(platform::recorded_desktop_settings().empty());
        return;
    }
    if (!have_budgie()) GTEST_SKIP() << "needs budgie-desktop, libglib2.0-bin and imagemagick";
    DesktopSession session(
        {.openbox = false,
         .env = {"XDG_CURRENT_DESKTOP=Budgie:GNOME", "XDG_SESSION_TYPE=x11", "GSETTINGS_BACKEND=dconf"}});
    ASSERT_TRUE(session.ok()) << session.error();

    // The user's own picture, and a rival's: one colour each, big enough to
    // be a picture.
    const uint32_t userColour = 0xc08040, rivalColour = 0x208020;
    const std::string user = session.home() + "/data/user.png", rival = session.home() + "/data/rival.png";
    ASSERT_EQ(session.Run({"convert", "-size", "64x64", "xc:" + hex(userColour), user}), 0);
    ASSERT_EQ(session.Run({"convert", "-size", "64x64", "xc:" + hex(rivalColour), rival}), 0);
    ASSERT_EQ(set(session, "picture-uri", "file://" + user), 0);
    ASSERT_EQ(set(session, "picture-options", "stretched"), 0);

    pid_t wm = session.Spawn({"budgie-wm", "--replace"});
    ASSERT_GT(wm, 0);
    Shot shot;
    ASSERT_TRUE(halcyra_test::wait_until([&] { return shows(session, userColour, &shot); }, std::chrono::seconds(20)))
        << "budgie-wm never showed the user's picture; the middle shows " << hex(shot.At(512, 384));

    pid_t program = session.SpawnHalcyra("2026-06-21 09:30:00");
    ASSERT_GT(program, 0);
    // The program names its picture, whose name holds the colour; budgie-wm
    // fades it in.
    uint32_t ours = 0xffffffffu;
    ASSERT_TRUE(halcyra_test::wait_until(
        [&] { return (ours = our_picture_colour(get(session, "picture-uri"))) != 0xffffffffu; },
        std::chrono::seconds(10)))
        << get(session, "picture-uri");
    EXPECT_EQ(get(session, "primary-color"), "'" + hex(ours) + "'");
    ASSERT_NE(ours, userColour);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return shows(session, ours, &shot); }, std::chrono::seconds(10)))
        << "the screen never showed " << hex(ours) << "; the middle shows " << hex(shot.At(512, 384));
    EXPECT_EQ(get(session, "picture-options"), "'stretched'");  // it fills the screen already

    // A picture the user picks while it runs: the program's colour is back
    // on screen, and the picture is the one the record keeps.
    auto rivalAt = std::chrono::steady_clock::now();
    ASSERT_EQ(set(session, "picture-uri", "file://" + rival), 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return shows(session, ours, &shot); }, std::chrono::seconds(10)))
        << "ours " << hex(ours) << ", the middle shows " << hex(shot.At(512, 384)) << ", picture-uri "
        << get(session, "picture-uri") << ", primary-color " << get(session, "primary-color");
    std::printf("rival picture -> the program's colour on screen again: %.0f ms\n", since_ms(rivalAt));
    EXPECT_FALSE(shows(session, rivalColour));

    // After quit the colour stays.
    signal_process(program, SIGTERM);
    EXPECT_NE(halcyra_test::wait_process(program, std::chrono::seconds(10)), -1);
    session.Forget(program);
    std::this_thread::sleep_for(milliseconds(1500));  // a while for anything that would undo it
    EXPECT_TRUE(shows(session, ours, &shot)) << "the middle shows " << hex(shot.At(512, 384));

    // What `halcyra --restore-desktop` does, in a process of the session.
    EXPECT_EQ(session.RunThisTest({"HALCYRA_BUDGIE_RESTORE=file://" + rival}), 0);
    EXPECT_EQ(get(session, "picture-uri"), "'file://" + rival + "'");
    EXPECT_EQ(get(session, "picture-options"), "'stretched'");
    EXPECT_TRUE(halcyra_test::wait_until([&] { return shows(session, rivalColour, &shot); }, std::chrono::seconds(10)))
        << "the user's latest picture did not come back; the middle shows " << hex(shot.At(512, 384));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(session.home() + "/cache/halcyra", ec));
}

}  // namespace
