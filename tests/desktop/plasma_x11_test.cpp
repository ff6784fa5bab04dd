// KDE Plasma on X11 (plasmashell on Xvfb, its own session bus): the real
// program with XDG_CURRENT_DESKTOP=KDE colours plasmashell's desktop, holds it
// asking plasmashell no more than once a second while nothing changes, and undoes a
// rival's colour or wallpaper within 2 s; started before plasmashell is on the
// bus, it says so once and colours the desktop as soon as the shell is there.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/Files.h"
#include "support/PlasmaSession.h"
#include "support/Signals.h"

namespace {

using halcyra_test::count_occurrences;
using halcyra_test::PlasmaSession;
using halcyra_test::read_file;
using halcyra_test::ScreenImage;
using halcyra_test::wait_until;
using namespace std::chrono;

// At 06:00 the default key colours give pure blue.
constexpr const char *kClock = "2026-12-22 06:00:00";
constexpr uint32_t kWant = 0x0000FF;

// Where only the desktop shows: right of the program's window (100..472 x
// 100..366), above the panel (the bottom 44 rows).
bool desktop_is(PlasmaSession &s, uint32_t color, ScreenImage *last = nullptr) {
    ScreenImage image = s.Capture();
    if (last) *last = image;
    return !image.empty() && image.Share(color, 520, 30, 480, 650) > 0.99;
}

std::string describe(const ScreenImage &image) {
    std::ostringstream out;
    out << std::hex << "the desktop shows 0x" << image.at(700, 300) << " at (700, 300)";
    return out.str();
}

// The evaluateScript calls plasmashell receives, seen by a monitor on the bus.
class ScriptCalls {
public:
    explicit ScriptCalls(PlasmaSession &s) : fPath(s.dir() + "/monitor.log") {
        fOut = open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        fPid = s.Spawn({"dbus-monitor", "--address", s.busAddress(),
                        "type='method_call',interface='org.kde.PlasmaShell',member='evaluateScript'"},
                       {}, fOut);
        // The monitor prints a NameAcquired signal once it is in place.
        wait_until([&] { return read_file(fPath).find("NameAcquired") != std::string::npos; }, seconds(5));
        fSession = &s;
    }
    ~ScriptCalls() {
        fSession->Stop(fPid);
        close(fOut);
    }
    int Count() { return count_occurrences(read_file(fPath), "member=evaluateScript"); }

private:
    std::string fPath;
    int fOut = -1;
    pid_t fPid = -1;
    PlasmaSession *fSession = nullptr;
};

TEST(PlasmaX11, ProgramColoursTheDesktopHoldsItQuietlyAndUndoesRivals) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    // plasmashell's own wallpaper first: no colour of ours yet.
    ScreenImage image;
    ASSERT_FALSE(desktop_is(s, kWant, &image));

    std::string log = s.dir() + "/halcyra.log";
    pid_t program = halcyra_test::spawn_halcyra(s, kClock, log);
    ASSERT_GT(program, 0);
    EXPECT_TRUE(wait_until([&] { return desktop_is(s, kWant, &image); }, seconds(15))) << describe(image);
    EXPECT_NE(s.Wallpapers().find("org.kde.color #0000ff"), std::string::npos) << s.Wallpapers();
    if (std::getenv("HALCYRA_TEST_KEEP")) image.SavePpm(s.dir() + "/x11-desktop.ppm");

    {
        // At rest the ticks' reads (12.5 a second) answer from what the back
        // end knows; it asks plasmashell once a second.
        ScriptCalls calls(s);
        std::this_thread::sleep_for(seconds(3));
        int atRest = calls.Count();
        EXPECT_LE(atRest, 4) << "the program asked plasmashell more than once a second while nothing changed";
        // The monitor does see calls: one of ours.
        s.Evaluate("print(1)");
        EXPECT_TRUE(wait_until([&] { return calls.Count() > atRest; }, seconds(2))) << calls.Count();
    }

    struct Rival {
        const char *what;
        const char *script;
    };
    const Rival rivals[] = {
        {"another colour",
         "var ds = desktops(); for (var i = 0; i < ds.length; i++) {"
         " ds[i].currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];"
         " ds[i].writeConfig('Color', '#ff0000'); } print('done');"},
        {"a picture wallpaper",
         "var ds = desktops(); for (var i = 0; i < ds.length; i++) ds[i].wallpaperPlugin = 'org.kde.image';"
         " print('done');"},
    };
    for (const Rival &rival : rivals) {
        SCOPED_TRACE(rival.what);
        // The program is held still while the rival acts, so the rival's
        // desktop is seen before the program undoes it.
        signal_process(program, SIGSTOP);
        ASSERT_EQ(s.Evaluate(rival.script), "done") << s.lastCallError();
        EXPECT_TRUE(wait_until([&] { return !desktop_is(s, kWant, &image); }, seconds(3)))
            << "the rival's wallpaper never showed";
        auto t0 = steady_clock::now();
        signal_process(program, SIGCONT);
        bool back = wait_until([&] { return desktop_is(s, kWant, &image); }, seconds(2));
        EXPECT_TRUE(back) << describe(image);
        std::printf("[ undone  ] %s: %.0f ms\n", rival.what,
                    duration<double, std::milli>(steady_clock::now() - t0).count());
    }

    signal_process(program, SIGTERM);
    EXPECT_EQ(halcyra_test::wait_process(program, seconds(10)), 0);
    s.Stop(program);
    // plasmashell keeps the colour.
    EXPECT_TRUE(desktop_is(s, kWant, &image)) << describe(image);
    EXPECT_EQ(count_occurrences(read_file(log), "halcyra:"), 0) << read_file(log);
}

TEST(PlasmaX11, ProgramStartedBeforePlasmashellSaysSoOnceAndWaitsForIt) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    std::string log = s.dir() + "/halcyra.log";
    pid_t program = halcyra_test::spawn_halcyra(s, kClock, log, {"HALCYRA_DEBUG=1"});
    ASSERT_GT(program, 0);
    const std::string absent = "plasmashell is not on the session bus";
    EXPECT_TRUE(wait_until([&] { return read_file(log).find(absent) != std::string::npos; }, seconds(10)))
        << read_file(log);
    EXPECT_NE(read_file(log).find("plasma: on the session bus"), std::string::npos)
        << "the Plasma back end was not chosen: " << read_file(log);
    // Many ticks go by without plasmashell.
    std::this_thread::sleep_for(seconds(1));
    ASSERT_TRUE(s.StartShell()) << s.error();
    ScreenImage image;
    EXPECT_TRUE(wait_until([&] { return desktop_is(s, kWant, &image); }, seconds(15))) << describe(image);
    EXPECT_EQ(count_occurrences(read_file(log), absent), 1) << read_file(log);
    s.Stop(program);
}

}  // namespace
