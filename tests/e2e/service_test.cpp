// The running program on a real private session bus: every method and
// property of org.halcyra.Halcyra1 through gdbus, with PropertiesChanged;
// every command-line verb; a pause against a rival xsetroot (the X root) and
// a rival gsettings (GSettings on dconf); and a hidden start whose window
// hides on close.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/DesktopProgram.h"
#include "support/DesktopSession.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Signals.h"
#include "support/WaitUntil.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

constexpr char kDest[] = "org.halcyra.Halcyra";
constexpr char kPath[] = "/org/halcyra/Halcyra";
constexpr char kInterface[] = "org.halcyra.Halcyra1";
constexpr char kNoInstance[] = "halcyra: no Halcyra is running in this session\n";
// What --get ends with while the key times do not follow the sun.
constexpr char kSunOff[] = "sun off\nmidnight at 00:00\nsunrise at 06:00\nnoon at 12:00\nsunset at 18:00\n";

// A session bus of the test's own, with the session's services (dconf) on
// it; the program runs on a HalcyraSession's Xvfb beside it.
class Bus {
public:
    Bus() : fSession(DesktopSession::Options{.display = false, .openbox = false, .env = {}}) {}
    bool ok() const { return fSession.ok(); }
    const std::string &error() const { return fSession.error(); }
    DesktopSession &session() { return fSession; }

    // What the program and the commands take from the session: its bus, its
    // runtime and home directories, and (settings = true) its configuration
    // directory, where dconf keeps its database; never its DISPLAY.
    std::vector<std::string> Env(bool settings = false) const {
        std::vector<std::string> env;
        for (const std::string &e : fSession.Env()) {
            if (e.rfind("DISPLAY", 0) == 0) continue;
            // The program's session sets its own, which lets the sanitizer's
            // runtime come after faketime's.
            if (e.rfind("ASAN_OPTIONS=", 0) == 0) continue;
            if (!settings && e.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
            env.push_back(e);
        }
        return env;
    }

    // halcyra ARGS as a script runs it: no display, the session's bus.
    CommandResult Verb(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {HALCYRA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, Env(), false, std::chrono::seconds(10));
    }
    CommandResult Gdbus(const std::string &method, const std::vector<std::string> &args = {}) {
        std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", kDest,
                                         "--object-path", kPath,  "--method",  method};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, Env(), false, std::chrono::seconds(10));
    }
    std::string Properties() { return Gdbus("org.freedesktop.DBus.Properties.GetAll", {kInterface}).out; }
    bool WaitReachable(int ms = 10000) {
        return wait_until([&] { return Verb({"--get"}).status == 0; }, milliseconds(ms));
    }

private:
    DesktopSession fSession;
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// What a file that another process is writing holds so far (a read that
// fails ends it: the next look reads again).
std::string read_growing(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// The colour of now at the faked noon: the clock runs on from 12:00:00, and
// the blend gives 6 PM a weight just above 0 a few seconds later, which the
// truncation may show.
const char kNoonNow[] = "#(e0|df)(e0|df)ff";

std::string key_colors(const char *midnight, const char *sunrise, const char *noon, const char *sunset) {
    return std::string("'KeyColors': <{'midnight': '") + midnight + "', 'sunrise': '" + sunrise + "', 'noon': '" +
           noon + "', 'sunset': '" + sunset + "'}>";
}

// Presses keys together and lets them go in the reverse order.
void chord(HalcyraSession &s, const std::vector<KeySym> &keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(s.dpy(), XKeysymToKeycode(s.dpy(), k), True, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(s.dpy(), XKeysymToKeycode(s.dpy(), *it), False, 0);
    XFlush(s.dpy());
}

// The main window's map state (-1: none yet), whatever frames it.
int map_state(HalcyraSession &s, Window under) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(s.dpy(), under, &root, &parent, &children, &n)) return -1;
    int state = -1;
    for (unsigned int i = 0; i < n && state == -1; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(s.dpy(), children[i], &a) && a.width == 372 && a.height == 266 &&
            s.Title(children[i]) == "Halcyra")
            state = a.map_state;
        else
            state = map_state(s, children[i]);
    }
    if (children) XFree(children);
    return state;
}
int map_state(HalcyraSession &s) { return map_state(s, DefaultRootWindow(s.dpy())); }

// The white line of a slider of the 3-colour panel's group at groupX shows
// value v.
bool slider_shows(HalcyraSession &s, int groupX, int k, int v) {
    return s.Pixel(slider_left(groupX, k) + 8, kSliderTop + 129 - v / 2) == 0xFFFFFF;
}

TEST(Service, EveryMethodAndPropertyThroughGdbus) {
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=x11root");
    HalcyraSession::Options o;
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;

    // Every PropertiesChanged from here on.
    const std::string monitored = bus.session().home() + "/monitor";
    bus.session().Spawn({"sh", "-c", "exec gdbus monitor --session --dest \"$0\" --object-path \"$1\" >\"$2\"", kDest,
                         kPath, monitored});
    ASSERT_TRUE(wait_until([&] { return contains(read_growing(monitored), "Monitoring signals"); })) << "no monitor";

    const std::string start = bus.Properties();
    EXPECT_TRUE(std::regex_search(start, std::regex(std::string("'Color': <'") + kNoonNow + "'>"))) << start;
    EXPECT_TRUE(contains(start, key_colors("#000000", "#0000ff", "#e0e0ff", "#0000ff"))) << start;
    EXPECT_TRUE(contains(start, "'Mode': <byte 0x03>")) << start;
    EXPECT_TRUE(contains(start, "'Paused': <false>")) << start;
    EXPECT_TRUE(contains(start, "'WindowVisible': <true>")) << start;
    // The interface the program publishes is the one installed.
    const std::string introspected = bus.Gdbus("org.freedesktop.DBus.Introspectable.Introspect").out;
    for (const char *member : {"Pause", "Resume", "Show", "Quit", "SetKeyColor", "KeyColors", "WindowVisible"})
        EXPECT_TRUE(contains(introspected, std::string("name=\"") + member + "\"")) << member;

    // SetKeyColor as the sliders' edit: at noon the key is the colour of now,
    // and the desktop, the miniature and the sliders follow at once.
    CommandResult set = bus.Gdbus("org.halcyra.Halcyra1.SetKeyColor", {"noon", "#102030"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(contains(bus.Properties(), key_colors("#000000", "#0000ff", "#102030", "#0000ff")));
    EXPECT_GE(s.WaitRootRed(0x10, 2000), 0) << std::hex << s.Root();
    EXPECT_TRUE(wait_until([&] { return (s.Pixel(kMiniX, kMiniY) & 0xFFFF00) == 0x102000; }, milliseconds(2000)))
        << std::hex << s.Pixel(kMiniX, kMiniY);
    EXPECT_TRUE(wait_until([&] {
        return slider_shows(s, 242, 0, 0x10) && slider_shows(s, 242, 1, 0x20) && slider_shows(s, 242, 2, 0x30);
    })) << "the noon sliders do not show #102030";
    EXPECT_TRUE(std::regex_search(bus.Properties(), std::regex("'Color': <'#(10|0f)(20|1f)30'>"))) << bus.Properties();
    // With three colours sunrise and sunset are one.
    set = bus.Gdbus("org.halcyra.Halcyra1.SetKeyColor", {"sunset", "#00ff00"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(contains(bus.Properties(), key_colors("#000000", "#00ff00", "#102030", "#00ff00")));

    // A bad key or colour is InvalidArgs with a readable message, and changes
    // nothing.
    const struct {
        const char *key, *color, *says;
    } bad[] = {
        {"dawn", "#000000", "unknown key 'dawn'"}, {"Noon", "#000000", "unknown key 'Noon'"},
        {"noon", "red", "'red' is not a colour"},  {"noon", "#12345", "'#12345' is not a colour"},
        {"noon", "#1234567", "is not a colour"},   {"noon", "#12345g", "is not a colour"},
        {"", "#000000", "unknown key ''"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(std::string(b.key) + " " + b.color);
        CommandResult r = bus.Gdbus("org.halcyra.Halcyra1.SetKeyColor", {b.key, b.color});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(contains(r.err, "org.freedesktop.DBus.Error.InvalidArgs")) << r.err;
        EXPECT_TRUE(contains(r.err, b.says)) << r.err;
    }
    EXPECT_TRUE(contains(bus.Properties(), key_colors("#000000", "#00ff00", "#102030", "#00ff00")));

    // Pause, Resume, Show: each answered, the properties following.
    const struct {
        const char *method, *property;
    } calls[] = {
        {"Pause", "'Paused': <true>"},
        {"Resume", "'Paused': <false>"},
        {"Show", "'WindowVisible': <true>"},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.method);
        CommandResult r = bus.Gdbus(std::string("org.halcyra.Halcyra1.") + c.method);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "()\n");
        EXPECT_TRUE(contains(bus.Properties(), c.property));
    }
    // Each change was announced.
    EXPECT_TRUE(wait_until([&] {
        const std::string m = read_growing(monitored);
        return contains(m, "'Paused': <true>") && contains(m, "'Paused': <false>") &&
               contains(m, "'noon': '#102030'") && contains(m, "'sunset': '#00ff00'") && contains(m, "'Color'");
    })) << read_growing(monitored);
    EXPECT_FALSE(contains(read_growing(monitored), "WindowVisible")) << "announced a change that was none";

    // The 4-colour button: Mode follows, and with four colours sunset is set
    // alone.
    s.Click(kContentX + 10 + 7 + 200 + 5, kContentY + 10 + 6 + 5);
    EXPECT_TRUE(wait_until([&] { return contains(bus.Properties(), "'Mode': <byte 0x04>"); })) << bus.Properties();
    EXPECT_TRUE(wait_until([&] { return contains(read_growing(monitored), "'Mode': <byte 0x04>"); }));
    set = bus.Gdbus("org.halcyra.Halcyra1.SetKeyColor", {"sunset", "#ff0000"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(contains(bus.Properties(), key_colors("#000000", "#00ff00", "#102030", "#ff0000"))) << bus.Properties();

    // Quit as the menu's: the settings saved, with the key colours set.
    CommandResult quit = bus.Gdbus("org.halcyra.Halcyra1.Quit");
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(s.WaitExit(5000), 0);
    std::vector<std::string> lines = s.SettingsLines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[10], "255") << "sunrise green";
    EXPECT_EQ(lines[13], "16");
    EXPECT_EQ(lines[14], "32");
    EXPECT_EQ(lines[15], "48");
    EXPECT_EQ(lines[1], "4");
    EXPECT_EQ(lines[17], "255") << "sunset red";
    EXPECT_EQ(lines[18], "0") << "sunset green";
    EXPECT_NE(bus.Gdbus("org.halcyra.Halcyra1.Show").status, 0) << "answered after its end";
}

// Every verb, in the order a script might use them, on one instance; then
// none.
TEST(Service, EveryVerbTalksToTheRunningInstanceWithoutADisplay) {
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=x11root");
    HalcyraSession::Options o;
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;

    const std::string got = std::string("colour ") + kNoonNow + "\n";
    const struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;  // a regular expression for the whole of it
        std::string err;  // exactly
    } steps[] = {
        {{"--get"},
         0,
         got + "midnight #000000\nsunrise #0000ff\nnoon #e0e0ff\nsunset #0000ff\nmode 3\npaused no\n" + kSunOff,
         ""},
        {{"--set", "noon=#A0b0C0", "midnight=#010203"}, 0, "", ""},
        {{"--set", "sunrise=#000080", "--set", "noon=#a0b0c1"}, 0, "", ""},
        {{"--get"},
         0,
         "colour #(a0|9f)(b0|af)(c1|c0)\nmidnight #010203\nsunrise #000080\nnoon #a0b0c1\nsunset #000080\nmode "
         "3\npaused no\n" +
             std::string(kSunOff),
         ""},
        // Malformed: named, nothing sent (the colours stay).
        {{"--set", "noon=#000000", "dawn=#000000"},
         2,
         "",
         "halcyra: unknown key 'dawn' (midnight, sunrise, noon or sunset)\n"},
        {{"--set", "noon=red"}, 2, "", "halcyra: 'red' is not a colour #RRGGBB\n"},
        {{"--pause"}, 0, "", ""},
        {{"--get"}, 0, "[\\s\\S]*\npaused yes\n" + std::string(kSunOff), ""},
        {{"--pause"}, 0, "", ""},
        {{"--resume"}, 0, "", ""},
        {{"--get"},
         0,
         "colour #(a0|9f)(b0|af)(c1|c0)\nmidnight #010203\n[\\s\\S]*\npaused no\n" + std::string(kSunOff),
         ""},
        {{"--show"}, 0, "", ""},
        {{"--quit"}, 0, "", ""},
    };
    for (const Step &step : steps) {
        std::string name;
        for (const std::string &a : step.args) name += "[" + a + "] ";
        SCOPED_TRACE(name);
        CommandResult r = bus.Verb(step.args);
        EXPECT_EQ(r.status, step.status);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(step.out))) << r.out;
        EXPECT_EQ(r.err, step.err);
    }
    EXPECT_EQ(s.WaitExit(5000), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u) << "--quit did not save";
    // None runs now.
    for (const char *verb : {"--get", "--pause", "--resume", "--show", "--quit"}) {
        SCOPED_TRACE(verb);
        CommandResult r = bus.Verb({verb});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kNoInstance);
    }
}

// Key times by the sun on the bus: Sun and KeyTimes, and --get's last five
// lines, say the place the program follows and today's key times there (in
// Amsterdam on 21 December: solar midnight 00:38, sunrise 08:48, noon 12:38,
// sunset 16:28); `halcyra --sun off` changes both at once.
TEST(Service, SunAndKeyTimesSayWhatTheProgramFollows) {
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=memory");
    env.push_back("TZ=Europe/Amsterdam");
    HalcyraSession::Options o;
    o.clock = "2026-12-21 12:00:00";
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    const std::string dir = std::filesystem::path(s.SettingsPath()).parent_path();
    ASSERT_TRUE(write_file(dir + "/Halcyra sun", "52.3676,4.9041\n"));
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;

    const std::string bySun =
        "sun 52.3676,4.9041\nmidnight at 00:38\nsunrise at 08:48\nnoon at 12:38\nsunset at 16:28\n";
    auto get_ends_with = [&](const std::string &tail) {
        const std::string out = bus.Verb({"--get"}).out;
        return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(get_ends_with(bySun)) << bus.Verb({"--get"}).out;
    const std::string all = bus.Properties();
    EXPECT_TRUE(contains(all, "'Sun': <'52.3676,4.9041'>")) << all;
    EXPECT_TRUE(
        contains(all, "'KeyTimes': <{'midnight': '00:38', 'sunrise': '08:48', 'noon': '12:38', 'sunset': '16:28'}>"))
        << all;

    CommandResult r = run_command({HALCYRA_BINARY, "--sun", "off"}, s.ProgramEnv(), false, std::chrono::seconds(10));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_until([&] { return get_ends_with(kSunOff); }, milliseconds(2000))) << bus.Verb({"--get"}).out;
    EXPECT_TRUE(contains(bus.Properties(), "'Sun': <'off'>")) << bus.Properties();
    EXPECT_TRUE(contains(bus.Properties(),
                         "'KeyTimes': <{'midnight': '00:00', 'sunrise': '06:00', 'noon': "
                         "'12:00', 'sunset': '18:00'}>"))
        << bus.Properties();
    EXPECT_EQ(bus.Verb({"--quit"}).status, 0);
    EXPECT_EQ(s.WaitExit(5000), 0);
}

// With two colours sunrise and sunset follow midnight and noon: setting one
// is refused and changes nothing.
TEST(Service, TheTwoColourModeRefusesSunriseAndSunset) {
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=memory");
    HalcyraSession::Options o;
    o.env = env;
    o.settings =
        "# mode : number of colors\n2\n# language : 0=English, 1=French\n0\n# color for midnight\n0\n0\n0\n"
        "# color for 6AM\n0\n0\n0\n# color for noon\n200\n100\n50\n# color for 6PM\n0\n0\n0\n";
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;
    const std::string before = bus.Verb({"--get"}).out;
    EXPECT_TRUE(contains(before, "sunrise #643219\nnoon #c86432\nsunset #643219\nmode 2\n")) << before;
    for (const char *key : {"sunrise", "sunset"}) {
        CommandResult r = bus.Verb({"--set", std::string(key) + "=#ffffff"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("halcyra: with 2 colours ") + key +
                             " follows midnight and noon; choose 3 or 4 colours to set it\n");
    }
    EXPECT_EQ(bus.Verb({"--get"}).out, before);
    // Midnight is the 2-colour panel's own, and its tie derives the others.
    EXPECT_EQ(bus.Verb({"--set", "midnight=#000064"}).status, 0);
    EXPECT_TRUE(contains(bus.Verb({"--get"}).out, "midnight #000064\nsunrise #64324b\nnoon #c86432\nsunset #64324b\n"));
}

// A pause leaves a rival's colour on the desktop, and the miniature shows it;
// resume puts the colour of now back at once. Without the pause the rival
// is undone, which shows that the test can tell.
struct PauseCase {
    const char *name;
    bool gsettings;  // GSettings on dconf, else the X root
};

class Pause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(Pause, ARivalStaysUntilResume) {
    const PauseCase &c = GetParam();
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    if (c.gsettings && !std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.background.gschema.xml"))
        GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    std::vector<std::string> env = bus.Env(c.gsettings);
    if (c.gsettings) {
        env.push_back("XDG_CURRENT_DESKTOP=GNOME");
        env.push_back("GSETTINGS_BACKEND=dconf");
    } else {
        env.push_back("HALCYRA_DESKTOP=x11root");
    }
    HalcyraSession::Options o;
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;

    std::vector<std::string> gsettingsEnv = bus.Env(true);
    gsettingsEnv.push_back("GSETTINGS_BACKEND=dconf");
    // The desktop's colour, 0xRRGGBB.
    auto desktop = [&]() -> unsigned long {
        if (!c.gsettings) return s.Root();
        CommandResult r =
            run_command({"gsettings", "get", "org.gnome.desktop.background", "primary-color"}, gsettingsEnv);
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("#([0-9a-fA-F]{6})"))) return 0xFFFFFFFF;
        return std::stoul(m[1], nullptr, 16);
    };
    auto rival = [&](const char *colour) {
        CommandResult r =
            c.gsettings ? run_command({"gsettings", "set", "org.gnome.desktop.background", "primary-color", colour},
                                      gsettingsEnv)
                        : run_command({"xsetroot", "-solid", colour}, {"DISPLAY=" + s.server().display()});
        EXPECT_EQ(r.status, 0) << r.err;
    };
    auto at_noon = [&] { return (desktop() & 0xFEFEFF) == (kNoon & 0xFEFEFF); };
    ASSERT_TRUE(wait_until(at_noon)) << std::hex << desktop();

    rival("#123456");
    EXPECT_TRUE(wait_until(at_noon, milliseconds(2000))) << "not undone without a pause: " << std::hex << desktop();

    ASSERT_EQ(bus.Verb({"--pause"}).status, 0);
    rival("#123456");
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kMiniX, kMiniY) == 0x123456; }, milliseconds(2000)))
        << "the miniature does not show the desktop: " << std::hex << s.Pixel(kMiniX, kMiniY);
    // Many times the program's reaction: still the rival's.
    usleep(800000);
    EXPECT_EQ(desktop(), 0x123456u) << std::hex << desktop();
    rival("#654321");
    usleep(300000);  // longer than the program takes to undo a change
    EXPECT_EQ(desktop(), 0x654321u) << std::hex << desktop();
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kMiniX, kMiniY) == 0x654321; }, milliseconds(2000)));

    ASSERT_EQ(bus.Verb({"--resume"}).status, 0);
    EXPECT_TRUE(wait_until(at_noon, milliseconds(1000))) << "not back at once: " << std::hex << desktop();
    EXPECT_TRUE(
        wait_until([&] { return (s.Pixel(kMiniX, kMiniY) & 0xFEFEFF) == (kNoon & 0xFEFEFF); }, milliseconds(1000)));
    rival("#123456");
    EXPECT_TRUE(wait_until(at_noon, milliseconds(2000))) << "a rival after the resume stays";
}

INSTANTIATE_TEST_SUITE_P(Service, Pause, ::testing::Values(PauseCase{"XRoot", false}, PauseCase{"GSettings", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// After a hidden start, closing the window hides it and the desktop goes on
// following; Quit ends it. After a plain start closing quits.
struct CloseCase {
    const char *name;
    bool hidden;
    bool byKeys;  // Ctrl+W, else the window manager's close
};

class CloseAfterStart : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseAfterStart, HidesAfterAHiddenStartAndQuitsAfterAPlainOne) {
    const CloseCase &c = GetParam();
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=x11root");
    HalcyraSession::Options o;
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    auto close = [&] {
        if (c.byKeys)
            chord(s, {XK_Control_L, XK_w});
        else
            s.CloseWindow();
    };
    auto focused = [&] {
        return wait_until([&] {
            Window w = 0;
            int revert;
            XGetInputFocus(s.dpy(), &w, &revert);
            return w == s.MainWindow();
        });
    };
    if (!c.hidden) {
        ASSERT_TRUE(s.Launch()) << s.error();
        ASSERT_TRUE(bus.WaitReachable());
        ASSERT_TRUE(focused());
        close();
        EXPECT_EQ(s.WaitExit(5000), 0) << "closing did not quit";
        EXPECT_EQ(s.SettingsLines().size(), 20u);
        return;
    }
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(bus.WaitReachable());
    EXPECT_TRUE(contains(bus.Properties(), "'WindowVisible': <false>"));
    ASSERT_EQ(bus.Verb({"--show"}).status, 0);
    ASSERT_TRUE(s.WaitShown()) << s.error();
    EXPECT_TRUE(contains(bus.Properties(), "'WindowVisible': <true>"));
    ASSERT_TRUE(focused());

    close();
    EXPECT_TRUE(wait_until([&] { return map_state(s) == IsUnmapped; })) << "the window did not hide";
    EXPECT_TRUE(wait_until([&] { return contains(bus.Properties(), "'WindowVisible': <false>"); }));
    usleep(300000);  // time for the program to end, which it must not
    ASSERT_EQ(s.WaitExit(0), -1) << "closing quit";
    // The desktop goes on following the day without the window.
    ASSERT_EQ(run_command({"xsetroot", "-solid", "#123456"}, {"DISPLAY=" + s.server().display()}).status, 0);
    EXPECT_GE(s.WaitRootRed(0xE0, 2000), 0) << "a rival stayed while the window was hidden";

    // Shown again, Ctrl+Q quits and saves.
    ASSERT_EQ(bus.Verb({"--show"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return map_state(s) == IsViewable; })) << "--show did not show it again";
    EXPECT_TRUE(wait_until([&] { return contains(bus.Properties(), "'WindowVisible': <true>"); }));
    ASSERT_TRUE(focused());
    chord(s, {XK_Control_L, XK_q});
    EXPECT_EQ(s.WaitExit(5000), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Service, CloseAfterStart,
                         ::testing::Values(CloseCase{"HiddenByCloseButton", true, false},
                                           CloseCase{"HiddenByCtrlW", true, true},
                                           CloseCase{"PlainByCloseButton", false, false},
                                           CloseCase{"PlainByCtrlW", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Without a session bus the program runs as before, and says so only under
// HALCYRA_DEBUG=1.
TEST(Service, WithoutASessionBusItRunsAndSaysSoOnlyWhenAskedTo) {
    if (!XvfbServer::Available() || faketime_library().empty()) GTEST_SKIP() << "needs Xvfb and faketime";
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "HALCYRA_DEBUG=1" : "no HALCYRA_DEBUG");
        XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HALCYRA_DESKTOP=x11root",
                                        debug ? "HALCYRA_DEBUG=1" : "HALCYRA_DEBUG"};
        DesktopProgram program(server, server.display(), env);
        ASSERT_TRUE(program.ok());
        Display *dpy = XOpenDisplay(server.name());
        ASSERT_NE(dpy, nullptr);
        // It holds the desktop as ever.
        const bool held = wait_until([&] {
            XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), 3, 765, 1, 1, AllPlanes, ZPixmap);
            const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
            if (image) XDestroyImage(image);
            return (p & 0xFEFEFF) == (kNoon & 0xFEFEFF);
        });
        XCloseDisplay(dpy);
        EXPECT_TRUE(held) << program.Stderr();
        EXPECT_TRUE(program.Running());
        EXPECT_EQ(program.CountLines("running without the session bus"), debug ? 1 : 0) << program.Stderr();
        EXPECT_EQ(program.CountLines("session bus"), debug ? 1 : 0) << program.Stderr();
        program.Stop();
    }
}

}  // namespace

namespace {

// A verb waiting for an instance that does not answer (stopped) ends at once
// on Ctrl+C, SIGTERM or a hangup, and otherwise gives up after its bound with
// one line.
TEST(Service, AVerbWaitingForAStoppedInstanceEndsOnASignal) {
    Bus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    std::vector<std::string> env = bus.Env();
    env.push_back("HALCYRA_DESKTOP=memory");
    HalcyraSession::Options o;
    o.env = env;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(bus.WaitReachable()) << "the program never owned " << kDest;
    ASSERT_EQ(signal_process(s.pid(), SIGSTOP), 0);
    std::vector<std::string> verbEnv = bus.Env();
    verbEnv.push_back("DISPLAY");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        pid_t verb = spawn_process({HALCYRA_BINARY, "--get"}, verbEnv);
        ASSERT_GT(verb, 0);
        usleep(300000);  // time for the verb to give up, which it must not: the answer never comes
        EXPECT_EQ(wait_process(verb, milliseconds(0)), -1) << "it did not wait";
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(verb, sig), 0);
        EXPECT_EQ(wait_process(verb, milliseconds(2000)), 128 + sig);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(1000));
        stop_process(verb);
    }
    const auto start = std::chrono::steady_clock::now();
    CommandResult r = bus.Verb({"--get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "halcyra: the running Halcyra did not answer in time\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(signal_process(s.pid(), SIGCONT), 0);
}

}  // namespace
