// KDE Plasma on X11 (plasmashell on Xvfb, its own session bus): the real
// program with XDG_CURRENT_DESKTOP=KDE colours plasmashell's desktop, holds it
// asking plasmashell no more than once a second while nothing changes, and undoes a
// rival's colour or wallpaper within 2 s; started before plasmashell is on the
// bus, it says so once and colours the desktop as soon as the shell is there.
// The back end on its own: it asks nothing at rest and tells of a rival at
// once, records each desktop's own wallpaper before it first changes it (and
// changes none it could not record), --restore-desktop's part gives it back,
// and plasmashell's restarts leave its descriptors as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

#include "desktop/Desktop.h"
#include "desktop/plasma/PlasmaDesktop.h"

#include "support/Command.h"
#include "support/Descriptors.h"
#include "support/DesktopReads.h"
#include "support/Files.h"
#include "support/PlasmaSession.h"
#include "support/ScopedEnv.h"
#include "support/Signals.h"

namespace {

using halcyra_test::count_occurrences;
using halcyra_test::open_descriptors;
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

// The session's KDE configuration, as KDE's own reader finds it, turns the
// screen locker off: it would take the screen after five idle minutes.
TEST(PlasmaX11, TheSessionsScreenLockerIsOff) {
    if (!halcyra_test::program_exists("kreadconfig5")) GTEST_SKIP() << "needs kreadconfig5";
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    for (const char *key : {"Autolock", "LockOnResume"}) {
        SCOPED_TRACE(key);
        halcyra_test::CommandResult r = halcyra_test::run_command(
            {"kreadconfig5", "--file", "kscreenlockerrc", "--group", "Daemon", "--key", key, "--default", "true"},
            s.Env());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "false\n");
    }
}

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
        std::this_thread::sleep_for(seconds(3));  // the time at rest the calls are counted over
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
        ASSERT_TRUE(stop_process_now(program));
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
    // Many ticks go by without plasmashell (12.5 a second: time must pass).
    std::this_thread::sleep_for(seconds(1));
    ASSERT_TRUE(s.StartShell()) << s.error();
    ScreenImage image;
    EXPECT_TRUE(wait_until([&] { return desktop_is(s, kWant, &image); }, seconds(15))) << describe(image);
    EXPECT_EQ(count_occurrences(read_file(log), absent), 1) << read_file(log);
    s.Stop(program);
}

// --- the back end in this process ----------------------------------------

using Env = halcyra_test::ScopedEnv;

bool reads(platform::DesktopBackend &b, uint32_t want) {
    rgb_color c{};
    return halcyra_test::read_desktop(b, &c) && ((uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue) == want;
}

// What plasmashell holds for its first desktop: id, plugin, the picture
// plugin's picture and colour, the colour plugin's colour.
struct FirstDesktop {
    std::string id, plugin, image, imageColor, color;
};

FirstDesktop first_desktop(PlasmaSession &s) {
    std::string out = s.Evaluate(
        "var d = desktops()[0];\n"
        "d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
        "var image = d.readConfig('Image'), imageColor = d.readConfig('Color');\n"
        "d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
        "print([d.id, d.wallpaperPlugin, image, imageColor, d.readConfig('Color')].join('\\n'));");
    std::istringstream in(out);
    FirstDesktop d;
    std::getline(in, d.id);
    std::getline(in, d.plugin);
    std::getline(in, d.image);
    std::getline(in, d.imageColor);
    std::getline(in, d.color);
    return d;
}

// What this process writes to fd (standard output or error) while fn runs.
template <class F>
std::string output_of(int fd, F fn) {
    std::fflush(nullptr);
    char path[] = "/tmp/halcyra-output-XXXXXX";
    int file = mkstemp(path);
    int saved = dup(fd);
    dup2(file, fd);
    fn();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    close(file);
    std::string text = read_file(path);
    unlink(path);
    return text;
}

// The record of this test's own, in dir: what this process remembers of
// the records of earlier tests is forgotten.
void fresh_record(const std::string &dir) {
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    std::string why;
    platform::Result<void> forgot = platform::forget_desktop_settings("plasma");
    ASSERT_TRUE(forgot) << forgot.Reason();
}

// The back end on the session's bus, its notifier counting.
struct Backend {
    std::unique_ptr<platform::DesktopBackend> b;
    std::atomic<int> notified{0};
    std::string why;
    explicit Backend(PlasmaSession &s) {
        platform::DesktopOpening opened = platform::make_plasma_desktop_on(s.busAddress(), s.configDir());
        why = opened.Reason();
        b = opened.Take();
        if (b) b->SetChangeNotifier([this] { notified++; });
    }
    ~Backend() {
        if (b) b->SetChangeNotifier({});
    }
    // Writes want and waits until the back end reads it back.
    bool Show(uint32_t want) {
        (void)b->Write({(uint8)(want >> 16), (uint8)(want >> 8), (uint8)want, 255});
        return wait_until([&] { return reads(*b, want); }, seconds(10));
    }
};

TEST(PlasmaBackend, AsksNothingAtRestAndTellsOfARivalAtOnce) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    Env state("XDG_STATE_HOME", s.dir() + "/state");
    fresh_record(s.dir() + "/state");
    Backend backend(s);
    ASSERT_TRUE(backend.b) << backend.why;
    EXPECT_TRUE(backend.b->NotifiesChanges());
    ASSERT_TRUE(backend.Show(0x0000FF));
    {
        ScriptCalls calls(s);
        // plasmashell's delayed save of the plugin we set may still come,
        // and each save of its file (the desktop's own layout follows) brings
        // one read of ours: once the file holds ours and neither the file nor
        // the calls have changed for a second, the saves are over. After
        // them, nothing.
        const std::string file = s.configDir() + "/plasma-org.kde.plasma.desktop-appletsrc";
        EXPECT_TRUE(wait_until(
            [&] {
                std::string saved = read_file(file);
                return saved.find("wallpaperplugin=org.kde.color") != std::string::npos &&
                       saved.find("Color=#0000ff") != std::string::npos;
            },
            seconds(15)))
            << read_file(file);
        std::string seen;
        auto since = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until(
            [&] {
                std::string now = read_file(file) + "\n" + std::to_string(calls.Count());
                if (now != seen) seen = now, since = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - since >= seconds(1);
            },
            seconds(15)))
            << "plasmashell's file or our calls never came to rest";
        int before = calls.Count();
        std::this_thread::sleep_for(seconds(3));
        EXPECT_EQ(calls.Count(), before) << "the back end asked plasmashell while nothing changed";
    }
    struct Rival {
        const char *what;
        const char *script;
        bool readable;
        uint32_t reads;
    };
    const Rival rivals[] = {
        {"another colour",
         "var ds = desktops(); for (var i = 0; i < ds.length; i++) {"
         " ds[i].currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];"
         " ds[i].writeConfig('Color', '#ff0000'); } print('done');",
         true, 0xFF0000},
        // Reaches plasmashell's file only ten seconds later.
        {"a picture wallpaper",
         "var ds = desktops(); for (var i = 0; i < ds.length; i++) ds[i].wallpaperPlugin = 'org.kde.image';"
         " print('done');",
         false, 0},
    };
    for (const Rival &rival : rivals) {
        SCOPED_TRACE(rival.what);
        ASSERT_TRUE(backend.Show(0x0000FF));
        int before = backend.notified.load();
        auto t0 = steady_clock::now();
        ASSERT_EQ(s.Evaluate(rival.script), "done") << s.lastCallError();
        rgb_color c{};
        EXPECT_TRUE(wait_until(
            [&] {
                return backend.notified.load() > before && halcyra_test::read_desktop(*backend.b, &c) == rival.readable;
            },
            seconds(2)))
            << "notified " << backend.notified.load() - before << " times";
        if (rival.readable) {
            EXPECT_TRUE(reads(*backend.b, rival.reads));
        }
        std::printf("[ notified ] %s: %.0f ms\n", rival.what,
                    duration<double, std::milli>(steady_clock::now() - t0).count());
    }
}

TEST(PlasmaBackend, RecordsEachDesktopsOwnWallpaperBeforeItsFirstChangeAndRestoreGivesItBack) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    Env state("XDG_STATE_HOME", s.dir() + "/state");
    fresh_record(s.dir() + "/state");
    Env bus("DBUS_SESSION_BUS_ADDRESS", s.busAddress());
    // The user's own picture, at a path no script could hold as it is.
    std::string picture = s.dir() + "/my picture's \"best\"\\.png";
    const char *breeze = "/usr/share/wallpapers/Next/contents/images/1024x768.png";
    ASSERT_TRUE(std::filesystem::exists(breeze)) << "breeze's wallpaper is not installed";
    std::filesystem::copy_file(breeze, picture);
    std::string uri = "file://" + picture;
    std::string escaped;
    for (char c : uri) escaped += c == '\\' || c == '\'' ? std::string("\\") + c : std::string(1, c);
    ASSERT_EQ(s.Evaluate("var d = desktops()[0]; d.wallpaperPlugin = 'org.kde.image';"
                         " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
                         " d.writeConfig('Image', '" +
                         escaped + "'); print('done');"),
              "done")
        << s.lastCallError();
    FirstDesktop mine = first_desktop(s);
    ASSERT_EQ(mine.plugin, "org.kde.image");
    ASSERT_EQ(mine.image, uri);
    const std::vector<std::pair<std::string, std::string>> expected = {{mine.id + " wallpaperPlugin", "org.kde.image"},
                                                                       {mine.id + " Image", uri}};
    auto record = [] {
        std::vector<std::pair<std::string, std::string>> got;
        for (const platform::RecordedSetting &r : platform::recorded_desktop_settings())
            if (r.backend == "plasma") got.emplace_back(r.key, r.value);
        return got;
    };
    {
        Backend backend(s);
        ASSERT_TRUE(backend.b) << backend.why;
        ASSERT_TRUE(backend.Show(0x0000FF));
        EXPECT_EQ(record(), expected);
        FirstDesktop now = first_desktop(s);
        EXPECT_EQ(now.plugin, "org.kde.color");
        EXPECT_EQ(now.color, "#0000ff");
        // The picture plugin's own settings are as they were: its picture,
        // and no colour of ours in its letterbox colour.
        EXPECT_EQ(now.image, uri);
        EXPECT_EQ(now.imageColor, mine.imageColor);

        // Another picture the user picks meanwhile, undone: the record
        // keeps it as the user's latest.
        ASSERT_EQ(s.Evaluate("var d = desktops()[0]; d.wallpaperPlugin = 'org.kde.image';"
                             " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
                             " d.writeConfig('Image', 'file:///elsewhere.png'); print('done');"),
                  "done");
        EXPECT_TRUE(wait_until([&] { return !reads(*backend.b, 0x0000FF); }, seconds(2)));
        ASSERT_TRUE(backend.Show(0x00FF00));
        const std::vector<std::pair<std::string, std::string>> latest = {
            {mine.id + " wallpaperPlugin", "org.kde.image"}, {mine.id + " Image", "file:///elsewhere.png"}};
        EXPECT_EQ(record(), latest);
        backend.b->Shutdown();
    }

    int status = -1;
    std::string said = output_of(STDOUT_FILENO, [&] { status = platform::restore_desktop({}); });
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Restored wallpaper plugin of Plasma desktop " + mine.id + ": org.kde.image\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Restored picture of Plasma desktop " + mine.id + ": file:///elsewhere.png\n"),
              std::string::npos)
        << said;
    FirstDesktop back = first_desktop(s);
    EXPECT_EQ(back.plugin, "org.kde.image");
    ScreenImage image;
    EXPECT_TRUE(wait_until([&] { return !desktop_is(s, 0x00FF00, &image); }, seconds(5))) << describe(image);
    EXPECT_EQ(back.image, "file:///elsewhere.png");
    EXPECT_TRUE(record().empty());
    EXPECT_FALSE(std::filesystem::exists(platform::desktop_record_path())) << platform::desktop_record_path();
    said = output_of(STDOUT_FILENO, [&] { status = platform::restore_desktop({}); });
    EXPECT_EQ(status, 0);
    EXPECT_NE(said.find("Nothing to restore"), std::string::npos) << said;
}

// A desktop that shows a plain colour of the user's: that colour is recorded
// before the first write changes it, a colour the back end wrote itself is
// not, and restore_desktop gives it back.
TEST(PlasmaBackend, TheUsersPlainColourIsRecordedAndRestoreGivesItBack) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    Env bus("DBUS_SESSION_BUS_ADDRESS", s.busAddress());
    Env state("XDG_STATE_HOME", s.dir() + "/state");
    fresh_record(s.dir() + "/state");
    // The plugin takes effect when its script ends: the colour in a second.
    ASSERT_EQ(s.Evaluate("desktops()[0].wallpaperPlugin = 'org.kde.color'; print('done');"), "done")
        << s.lastCallError();
    ASSERT_EQ(s.Evaluate("var d = desktops()[0]; d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];"
                         " d.writeConfig('Color', '#123456'); print('done');"),
              "done")
        << s.lastCallError();
    FirstDesktop mine = first_desktop(s);
    ASSERT_EQ(mine.plugin, "org.kde.color");
    ASSERT_FALSE(mine.color.empty());
    auto recorded_colour = [&] {
        for (const platform::RecordedSetting &r : platform::recorded_desktop_settings())
            if (r.backend == "plasma" && r.key == mine.id + " Color") return r.value;
        return std::string("(not recorded)");
    };
    {
        Backend backend(s);
        ASSERT_TRUE(backend.b) << backend.why;
        ASSERT_TRUE(backend.Show(0x0000FF));
        ASSERT_TRUE(backend.Show(0x00FF00));  // its own colour is not the user's
        EXPECT_EQ(recorded_colour(), mine.color);
        backend.b->Shutdown();
    }
    int status = -1;
    std::string said = output_of(STDOUT_FILENO, [&] { status = platform::restore_desktop({}); });
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Restored colour of Plasma desktop " + mine.id + ": " + mine.color + "\n"), std::string::npos)
        << said;
    EXPECT_EQ(first_desktop(s).color, mine.color);
    EXPECT_EQ(recorded_colour(), "(not recorded)");
}

// Nothing else could give a desktop's picture back: a desktop whose
// wallpaper cannot be recorded keeps it, said once, and takes the colour
// once the record can be written.
TEST(PlasmaBackend, ADesktopWhoseWallpaperCannotBeRecordedKeepsItUntilItCanBe) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    // The state directory is a file: no record can be made.
    Env state("XDG_STATE_HOME", s.dir() + "/state");
    fresh_record(s.dir() + "/state");
    std::string blocked = s.dir() + "/blocked";
    std::ofstream(blocked) << "not a directory\n";
    setenv("XDG_STATE_HOME", blocked.c_str(), 1);
    std::string said = output_of(STDERR_FILENO, [&] {
        Backend backend(s);
        ASSERT_TRUE(backend.b) << backend.why;
        for (int i = 0; i < 3; i++) {
            (void)backend.b->Write({0, 0, 255, 255});
            // Past the back end's second between tries of one colour: each
            // write is a try of its own, and the trouble is said once.
            std::this_thread::sleep_for(milliseconds(1100));
        }
        EXPECT_FALSE(reads(*backend.b, 0x0000FF));
        EXPECT_NE(first_desktop(s).plugin, "org.kde.color");
        setenv("XDG_STATE_HOME", (s.dir() + "/state").c_str(), 1);
        EXPECT_TRUE(wait_until(
            [&] {
                (void)backend.b->Write({0, 0, 255, 255});
                return reads(*backend.b, 0x0000FF);
            },
            seconds(10)));
    });
    EXPECT_EQ(first_desktop(s).plugin, "org.kde.color");
    EXPECT_EQ(count_occurrences(said, "cannot record the wallpaper of Plasma desktop"), 1) << said;
    EXPECT_NE(said.find("it is left as it is"), std::string::npos) << said;
}

TEST(PlasmaBackend, PlasmashellRestartsLeaveItsDescriptorsAsTheyWere) {
    PlasmaSession s;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.StartShell()) << s.error();
    Env state("XDG_STATE_HOME", s.dir() + "/state");
    fresh_record(s.dir() + "/state");
    Backend backend(s);
    ASSERT_TRUE(backend.b) << backend.why;
    ASSERT_TRUE(backend.Show(0x0000FF));
    int before = open_descriptors();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        s.StopShell();
        EXPECT_TRUE(wait_until([&] { return !reads(*backend.b, 0x0000FF); }, seconds(5)));
        ASSERT_TRUE(s.StartShell()) << s.error();
        EXPECT_TRUE(backend.Show(round % 2 ? 0x0000FF : 0x00FF00));
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
