// The GSettings back end against real dconf, on a private session bus with a
// temporary home. Each test runs itself again under dbus-run-session with
// that environment; the checks happen in the child.
#include <dirent.h>
#include <gio/gio.h>
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/DesktopRecord.h"
#include "desktop/gsettings/GSettingsDesktop.h"
#include "support/DesktopProgram.h"
#include "support/DesktopReads.h"
#include "support/Files.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Stderr.h"
#include "support/Xvfb.h"

using halcyra_test::XvfbServer;

namespace {

const char *kSchema = "org.gnome.desktop.background";

bool in_child() { return std::getenv("HALCYRA_GSETTINGS_CHILD") != nullptr; }

// Runs the current test again in a private session; its exit status.
int run_in_session(std::vector<std::string> extraEnv = {}) {
    namespace fs = std::filesystem;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    char tmpl[] = "/tmp/halcyra-gsettings-XXXXXX";
    std::string home = mkdtemp(tmpl);
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/runtime");
    fs::permissions(home + "/runtime", fs::perms::owner_all);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> env = {"HALCYRA_GSETTINGS_CHILD=1",
                                    "HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_CACHE_HOME=" + home + "/cache",
                                    "XDG_RUNTIME_DIR=" + home + "/runtime",
                                    "GSETTINGS_BACKEND=dconf",
                                    "XDG_CURRENT_DESKTOP=GNOME",
                                    "HALCYRA_TEST_VERBOSE=1"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_t pid =
        halcyra_test::spawn_process({"dbus-run-session", "--", self, "--gtest_filter=" + filter}, env, STDERR_FILENO);
    int status = halcyra_test::wait_process(pid, std::chrono::seconds(60));
    if (status == -1) halcyra_test::stop_process(pid);
    std::error_code ignored;  // the session's dconf may still be writing there
    fs::remove_all(home, ignored);
    return status;
}

std::string gsettings_get(const char *key) {
    std::string cmd = std::string("gsettings get ") + kSchema + " " + key;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string s(buf, n);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int gsettings_set(const char *key, const std::string &value) {
    std::string cmd = std::string("gsettings set ") + kSchema + " " + key + " \"" + value + "\"";
    return std::system(cmd.c_str());
}

#define IN_PRIVATE_SESSION(...)                                                               \
    do {                                                                                      \
        if (!in_child()) {                                                                    \
            if (!halcyra_test::program_exists("dbus-run-session")) GTEST_SKIP() << "no dbus"; \
            EXPECT_EQ(run_in_session(__VA_ARGS__), 0);                                        \
            return;                                                                           \
        }                                                                                     \
        if (!platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take())     \
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";                     \
    } while (0)

// A schema directory with GNOME's background schema alone, so that the
// other families' schemas are missing whatever this machine has installed.
std::string gnome_only_data_dir() {
    namespace fs = std::filesystem;
    static std::string dir;
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/halcyra-schemas-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::path schemas = fs::path(dir) / "glib-2.0" / "schemas";
    fs::create_directories(schemas);
    for (const char *f : {"org.gnome.desktop.background.gschema.xml", "org.gnome.desktop.enums.xml"})
        fs::copy_file(fs::path("/usr/share/glib-2.0/schemas") / f, schemas / f);
    std::string cmd = "glib-compile-schemas " + schemas.string();
    if (std::system(cmd.c_str()) != 0) return "";
    std::atexit([] { fs::remove_all(dir); });
    return dir;
}

TEST(GSettingsDesktop, SetsOnlyASolidColourAndReadsItBack) {
    IN_PRIVATE_SESSION();
    ASSERT_EQ(gsettings_set("picture-options", "zoom"), 0);
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    rgb_color got{};
    // A picture is not a colour of ours.
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got));
    ASSERT_TRUE(desktop->Write({0x12, 0xab, 0xef, 255}));
    desktop->Shutdown();  // reaches dconf before another process looks
    EXPECT_EQ(gsettings_get("primary-color"), "'#12abef'");
    EXPECT_EQ(gsettings_get("picture-options"), "'none'");
    EXPECT_EQ(gsettings_get("color-shading-type"), "'solid'");
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same_rgb(got, {0x12, 0xab, 0xef, 255}));
}

TEST(GSettingsDesktop, RivalWriterIsSeenOnTheNextRead) {
    IN_PRIVATE_SESSION();
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({1, 2, 3, 255}));
    desktop->Shutdown();
    ASSERT_EQ(gsettings_set("primary-color", "#123456"), 0);
    // dconf writes its file a moment after it answers the writer; a reader
    // sees the change as soon as the file is there.
    rgb_color got{};
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            return halcyra_test::read_desktop(*desktop, &got) && same_rgb(got, {0x12, 0x34, 0x56, 255});
        },
        std::chrono::milliseconds(2000)));
}

// A slider dragged: a write every 10 ms. dconf (which rewrites its file for
// each write) takes one every 100 ms at most, while the back end reads the
// colour written last at once, and the last colour always reaches dconf.
TEST(GSettingsDesktop, WritesInQuickSuccessionAreCoalescedAndTheLastOneReachesDconf) {
    if (!in_child() && !halcyra_test::program_exists("dconf")) GTEST_SKIP() << "needs dconf";
    IN_PRIVATE_SESSION();
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({0, 0, 0, 255}));
    ASSERT_TRUE(halcyra_test::wait_until([&] { return gsettings_get("primary-color") == "'#000000'"; },
                                         std::chrono::seconds(2)));
    char tmpl[] = "/tmp/halcyra-dconf-watch-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    pid_t watch = halcyra_test::spawn_process({"dconf", "watch", "/org/gnome/desktop/background/"}, {}, fd);
    close(fd);
    struct Stop {
        pid_t pid;
        const char *path;
        ~Stop() {
            halcyra_test::stop_process(pid);
            unlink(path);
        }
    } stop{watch, tmpl};
    auto watched = [&] {
        std::ifstream in(tmpl);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The watcher subscribed: a value of its own, set until it is seen, since
    // a change made before it subscribed is not.
    int tries = 0;
    ASSERT_TRUE(halcyra_test::wait_until(
        [&] {
            char value[8];
            std::snprintf(value, sizeof value, "#0101%02x", ++tries & 0xff);
            return gsettings_set("secondary-color", value) == 0 &&
                   halcyra_test::wait_until([&] { return watched().find("secondary-color") != std::string::npos; },
                                            std::chrono::milliseconds(200));
        },
        std::chrono::seconds(10)));

    const auto start = std::chrono::steady_clock::now();
    rgb_color colour{}, got{};
    for (int i = 0; i < 50; i++) {
        colour = {(uint8)(i * 5), 100, 200, 255};
        ASSERT_TRUE(desktop->Write(colour));
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        EXPECT_TRUE(same_rgb(got, colour)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a drag's pace
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(halcyra_test::wait_until([&] { return gsettings_get("primary-color") == "'#f564c8'"; },
                                         std::chrono::seconds(2)))
        << gsettings_get("primary-color");
    // The watcher has printed it too; nothing comes after.
    EXPECT_TRUE(halcyra_test::wait_until([&] { return watched().find("'#f564c8'") != std::string::npos; },
                                         std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a late write to show
    halcyra_test::stop_process(watch);
    // "dconf watch" prints the key's path, then its value.
    std::ifstream in(tmpl);
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
        if (line.find("/primary-color") == std::string::npos) continue;
        std::string value;
        while (value.empty() && std::getline(in, value))
            value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
        values.push_back(value);
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), "'#f564c8'");
    // One at once, then one every 100 ms; and while the writes come, some
    // reach dconf (the desktop follows them).
    EXPECT_LE(values.size(), (size_t)(ms / 100) + 2) << "in " << ms << " ms";
    EXPECT_GE(values.size(), 3u) << "in " << ms << " ms";
}

TEST(GSettingsDesktop, UnparsableColourIsReplacedByTheColourSetLast) {
    IN_PRIVATE_SESSION();
    platform::install_desktop(nullptr);
    ASSERT_STREQ(platform::desktop()->Name(), "gsettings");
    platform::set_desktop_color({10, 20, 30, 255});
    platform::shutdown_desktop();  // our write reaches dconf before the rival's
    for (const char *bad : {"#zzzzzz", "red", ""}) {
        ASSERT_EQ(gsettings_set("primary-color", bad), 0) << bad;
        EXPECT_TRUE(
            halcyra_test::wait_until([&] { return !platform::desktop()->Read(); }, std::chrono::milliseconds(2000)))
            << bad;
        rgb_color got = platform::desktop_color();
        EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << bad;
        platform::shutdown_desktop();
        EXPECT_EQ(gsettings_get("primary-color"), "'#0a141e'") << bad;
    }
    platform::install_desktop(nullptr);
}

TEST(GSettingsDesktop, MissingSchemaFallsBackToTheNextBackEnd) {
    if (!in_child() &&
        (!halcyra_test::program_exists("glib-compile-schemas") ||
         !std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.background.gschema.xml")))
        GTEST_SKIP() << "needs glib-compile-schemas and gsettings-desktop-schemas";
    IN_PRIVATE_SESSION({"XDG_DATA_DIRS=" + gnome_only_data_dir()});
    // Neither a display nor the schema of MATE or Cinnamon: memory, and no
    // other family's keys instead.
    struct Case {
        const char *desktop;
        const char *backend;
    };
    for (Case c : {Case{"MATE", "memory"}, Case{"X-Cinnamon", "memory"}, Case{"ubuntu:GNOME", "gsettings"},
                   Case{"Budgie:GNOME", "gsettings"}, Case{"Pantheon", "gsettings"}}) {
        setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        platform::install_desktop(nullptr);
        EXPECT_STREQ(platform::desktop()->Name(), c.backend) << c.desktop;
    }
    platform::install_desktop(nullptr);
}

// Each family's schema, where installed: the keys that make it show a solid
// colour, and the colour itself.
struct Family {
    platform::DesktopFamily family;
    std::vector<std::pair<const char *, const char *>> shows;  // key, value after a write
};

class GSettingsFamilies : public ::testing::TestWithParam<Family> {};

std::string get_in(const char *schema, const char *key) {
    std::string cmd = std::string("gsettings get ") + schema + " " + key;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string out(buf, n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_P(GSettingsFamilies, WritesTheSolidColourKeysOfItsSchema) {
    IN_PRIVATE_SESSION();
    const Family &f = GetParam();
    const char *schema = platform::gsettings_schema_for(f.family);
    auto desktop = platform::make_gsettings_desktop_for(f.family).Take();
    if (!desktop) GTEST_SKIP() << schema << " is not installed";
    ASSERT_TRUE(desktop->Write({0x01, 0x80, 0xfe, 255}));
    desktop->Shutdown();
    EXPECT_EQ(get_in(schema, "primary-color"), "'#0180fe'");
    for (auto &[key, value] : f.shows) EXPECT_EQ(get_in(schema, key), value) << key;
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same_rgb(got, {0x01, 0x80, 0xfe, 255}));
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, GSettingsFamilies,
    ::testing::Values(
        Family{platform::DesktopFamily::Gnome, {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        Family{platform::DesktopFamily::Cinnamon, {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        Family{platform::DesktopFamily::Mate,
               {{"picture-filename", "''"}, {"draw-background", "true"}, {"color-shading-type", "'solid'"}}}),
    [](const auto &info) {
        switch (info.param.family) {
            case platform::DesktopFamily::Cinnamon: return std::string("cinnamon");
            case platform::DesktopFamily::Mate: return std::string("mate");
            default: return std::string("gnome");
        }
    });

// The chooser picks GSettings for each GNOME-family session and writes that
// family's own schema: a Cinnamon session ("X-Cinnamon", as Cinnamon names
// itself) sets the Cinnamon keys and leaves GNOME's alone.
TEST(GSettingsDesktop, EachFamilysSessionSetsItsOwnSchema) {
    IN_PRIVATE_SESSION();
    if (!platform::make_gsettings_desktop_for(platform::DesktopFamily::Cinnamon).Take() ||
        !platform::make_gsettings_desktop_for(platform::DesktopFamily::Mate).Take())
        GTEST_SKIP() << "needs the Cinnamon and MATE schemas (cinnamon-desktop-data, mate-desktop-common)";
    struct Case {
        const char *desktop;
        const char *schema;
        rgb_color colour;
        const char *hex;
        std::vector<std::pair<const char *, const char *>> shows;
    };
    const char *gnome = "org.gnome.desktop.background";
    const std::string gnomeBefore = get_in(gnome, "primary-color");
    const Case cases[] = {
        {"X-Cinnamon",
         "org.cinnamon.desktop.background",
         {0x11, 0x22, 0x33, 255},
         "'#112233'",
         {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        {"x-cinnamon:GNOME",
         "org.cinnamon.desktop.background",
         {0x44, 0x55, 0x66, 255},
         "'#445566'",
         {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        {"MATE",
         "org.mate.background",
         {0x77, 0x88, 0x99, 255},
         "'#778899'",
         {{"picture-filename", "''"}, {"draw-background", "true"}, {"color-shading-type", "'solid'"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desktop);
        setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        platform::install_desktop(nullptr);
        EXPECT_STREQ(platform::desktop()->Name(), "gsettings");
        platform::set_desktop_color(c.colour);
        platform::shutdown_desktop();  // reaches dconf before gsettings looks
        EXPECT_EQ(get_in(c.schema, "primary-color"), c.hex);
        for (auto &[key, value] : c.shows) EXPECT_EQ(get_in(c.schema, key), value) << key;
        rgb_color got{};
        EXPECT_TRUE(halcyra_test::read_desktop(*platform::desktop(), &got));
        EXPECT_TRUE(same_rgb(got, c.colour));
    }
    EXPECT_EQ(get_in(gnome, "primary-color"), gnomeBefore);
    setenv("XDG_CURRENT_DESKTOP", "Budgie:GNOME", 1);
    platform::install_desktop(nullptr);
    platform::set_desktop_color({0xaa, 0xbb, 0xcc, 255});
    platform::shutdown_desktop();
    EXPECT_EQ(get_in(gnome, "primary-color"), "'#aabbcc'");
    platform::install_desktop(nullptr);
}

// The real program at rest on a GNOME desktop sends nothing on the session
// bus: its reads come from dconf's own files.
TEST(GSettingsDesktop, ProgramAtRestSendsNothingOnTheSessionBus) {
    if (!in_child() && (!XvfbServer::Available() || halcyra_test::faketime_library().empty() ||
                        !halcyra_test::program_exists("dbus-monitor")))
        GTEST_SKIP() << "needs Xvfb, faketime and dbus-monitor";
    IN_PRIVATE_SESSION();
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display *dpy = XOpenDisplay(server.name());
    ASSERT_TRUE(dpy);
    // dconf's files where the session's dconf service writes them.
    halcyra_test::DesktopProgram program(
        server, server.display(),
        {"XDG_CURRENT_DESKTOP=GNOME", std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME")});
    ASSERT_TRUE(program.ok());
    // Started: its window shows and its colour is in dconf.
    ASSERT_TRUE(halcyra_test::wait_until(
        [&] {
            Window r, parent, *children = nullptr;
            unsigned n = 0;
            XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n);
            if (children) XFree(children);
            return n > 0 && gsettings_get("picture-options") == "'none'";
        },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's own calls are over
    char tmpl[] = "/tmp/halcyra-monitor-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    pid_t monitor = halcyra_test::spawn_process({"dbus-monitor"}, {}, fd);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // at rest, watched
    halcyra_test::stop_process(monitor);
    close(fd);
    std::ifstream in(tmpl);
    int messages = 0;
    std::string all;
    for (std::string line; std::getline(in, line);) {
        // The monitor's own start (its Hello, its name) is not the program's.
        bool message = line.rfind("method call", 0) == 0 || line.rfind("signal", 0) == 0 ||
                       line.rfind("method return", 0) == 0 || line.rfind("error", 0) == 0;
        if (message && line.find("org.freedesktop.DBus") == std::string::npos &&
            line.find("sender=org.freedesktop.DBus") == std::string::npos)
            messages++, all += line + "\n";
    }
    unlink(tmpl);
    EXPECT_TRUE(program.Running()) << program.Stderr();
    EXPECT_EQ(messages, 0) << all;
    XCloseDisplay(dpy);
}

namespace {
// The buses a bus autolaunch from the program would have started:
// dbus-launch and the daemon it starts carry the program's environment,
// whose entry (its own runtime directory) no other process has. (Its
// display number would not do: the numbers are used again, and processes of
// other test runs on the machine may carry the same one.)
std::vector<pid_t> buses_started_with(const std::string &entry) {
    std::vector<pid_t> found;
    for (pid_t pid : halcyra_test::processes_with_env(entry)) {
        std::string name = halcyra_test::process_comm(pid);
        if (name == "dbus-launch" || name == "dbus-daemon") found.push_back(pid);
    }
    return found;
}
}  // namespace

// A GNOME session whose bus cannot be reached: the program says so once,
// sets the root instead, and starts no bus. A bus that accepts the
// connection and never answers is given up on after a bounded wait.
TEST(GSettingsDesktop, UnreachableSessionBusFallsBackToTheRootWithOneWarningAndStartsNoBus) {
    if (!XvfbServer::Available() || halcyra_test::faketime_library().empty()) GTEST_SKIP() << "needs Xvfb and faketime";
    if (!platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take())
        GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/halcyra-nobus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    fs::create_directories(home + "/runtime");
    fs::permissions(home + "/runtime", fs::perms::owner_all);
    // A socket that takes connections into its backlog and never answers.
    std::string silent = home + "/silent";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    struct Case {
        const char *what;
        std::string address;  // empty: unset
    };
    const Case cases[] = {{"address of no socket", "unix:path=" + home + "/nothing"},
                          {"unset, no $XDG_RUNTIME_DIR/bus", ""},
                          {"autolaunch only", "autolaunch:"},
                          {"a socket that never answers", "unix:path=" + silent}};
    const std::string runtime = "XDG_RUNTIME_DIR=" + home + "/runtime";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        Display *dpy = XOpenDisplay(server.name());
        ASSERT_TRUE(dpy);
        std::vector<std::string> env = {
            "XDG_CURRENT_DESKTOP=GNOME",
            "GSETTINGS_BACKEND=dconf",
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/config",
            runtime,
            c.address.empty() ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS=" + c.address};
        {
            halcyra_test::DesktopProgram program(server, server.display(), env);
            ASSERT_TRUE(program.ok());
            EXPECT_TRUE(
                halcyra_test::wait_until([&] { return halcyra_test::root_pixmap_property(dpy, "_XROOTPMAP_ID") != 0; },
                                         std::chrono::seconds(10)))
                << program.Stderr();
            // A while at rest: still one warning, none from dconf.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(program.CountLines("through GSettings"), 1) << program.Stderr();
            EXPECT_EQ(program.CountLines("dconf-"), 0) << program.Stderr();
            EXPECT_EQ(program.CountLines("GLib-GIO"), 0) << program.Stderr();
            EXPECT_TRUE(buses_started_with(runtime).empty());
            EXPECT_TRUE(program.Running());
        }
        std::vector<pid_t> left = buses_started_with(runtime);
        EXPECT_TRUE(left.empty()) << left.size() << " bus processes left";
        for (pid_t pid : left) signal_process(pid, SIGTERM);
        XCloseDisplay(dpy);
    }
    close(listener);
    std::error_code ignored;  // the session's dconf may still be writing there
    fs::remove_all(home, ignored);
}

// A rival's write, from another process through dconf, as `gsettings set`.
int set_in(const char *schema, const char *key, const std::string &value) {
    pid_t pid = halcyra_test::spawn_process({"gsettings", "set", schema, key, value});
    int status = halcyra_test::wait_process(pid, std::chrono::seconds(10));
    if (status == -1) halcyra_test::stop_process(pid);
    return status;
}

// Context switches of the threads that serve the back end: its own signal
// thread and the GLib and dconf workers it uses (not a sanitizer's own
// thread, nor the test's); *found says which were there.
long back_end_switches(std::string *detail = nullptr, std::set<std::string> *found = nullptr) {
    namespace fs = std::filesystem;
    static const std::set<std::string> kThreads = {"gsettings", "gmain", "gdbus", "dconf worker"};
    long total = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "status");
        std::string name;
        long n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(6);
            if (line.find("ctxt_switches:") != std::string::npos) n += std::stol(line.substr(line.find(':') + 1));
        }
        if (!kThreads.count(name)) continue;
        total += n;
        if (found) found->insert(name);
        if (detail) *detail += name + "=" + std::to_string(n) + " ";
    }
    return total;
}

// A notifier that counts its calls, for a test to wait on.
struct Notifications {
    std::mutex mutex;
    std::condition_variable called;
    int count = 0;
    std::chrono::steady_clock::time_point last;

    std::function<void()> Notifier() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            count++;
            last = std::chrono::steady_clock::now();
            called.notify_all();
        };
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    // Waits up to TIMEOUT for a call after the first BEFORE.
    bool WaitPast(int before, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return called.wait_for(lock, timeout, [&] { return count > before; });
    }
};

// The back end sleeps at rest: no wake-up of its threads and no notifier
// call; a rival's change of any key it watches calls the notifier, and the
// next Read answers the rival's state. Shutdown ends its thread.
TEST(GSettingsDesktop, ARivalCallsTheNotifierAndNothingWakesAtRest) {
    IN_PRIVATE_SESSION();
    ASSERT_EQ(set_in(kSchema, "picture-options", "none"), 0);
    ASSERT_EQ(set_in(kSchema, "color-shading-type", "solid"), 0);
    ASSERT_EQ(set_in(kSchema, "primary-color", "#010203"), 0);
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->NotifiesChanges());
    Notifications calls;
    desktop->SetChangeNotifier(calls.Notifier());
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same_rgb(got, {1, 2, 3, 255}));

    // Settled first: the subscription's own round trips are over.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string before, after;
    std::set<std::string> threads;
    long switches = back_end_switches(&before, &threads);
    EXPECT_EQ(threads.count("gsettings"), 1u) << before;
    std::this_thread::sleep_for(std::chrono::seconds(3));  // at rest, watched
    EXPECT_EQ(back_end_switches(&after) - switches, 0) << "before: " << before << "\nafter:  " << after;
    EXPECT_EQ(calls.Count(), 0);
    for (int i = 0; i < 1000; i++)
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));  // from the cache, nothing to wake

    struct Case {
        const char *key;
        const char *value;
        bool known;  // whether the desktop then shows a colour of its own
        rgb_color colour;
    };
    const Case cases[] = {
        {"primary-color", "#123456", true, {0x12, 0x34, 0x56, 255}},    {"picture-options", "zoom", false, {}},
        {"picture-options", "none", true, {0x12, 0x34, 0x56, 255}},     {"color-shading-type", "vertical", false, {}},
        {"color-shading-type", "solid", true, {0x12, 0x34, 0x56, 255}}, {"primary-color", "red", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        int seen = calls.Count();
        ASSERT_EQ(set_in(kSchema, c.key, c.value), 0);
        ASSERT_TRUE(calls.WaitPast(seen, std::chrono::seconds(5)));
        EXPECT_EQ(bool(halcyra_test::read_desktop(*desktop, &got)), c.known);
        if (c.known) {
            EXPECT_TRUE(same_rgb(got, c.colour));
        }
    }
    desktop->Shutdown();
    EXPECT_FALSE(desktop->NotifiesChanges());
    EXPECT_EQ(halcyra_test::thread_names(getpid()).count("gsettings"), 0u);
    // Without its thread it reads every time, and still sees rivals.
    ASSERT_EQ(set_in(kSchema, "primary-color", "#abcdef"), 0);
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            return halcyra_test::read_desktop(*desktop, &got) && same_rgb(got, {0xab, 0xcd, 0xef, 255});
        },
        std::chrono::seconds(2)));
}

// What each family's back end changes, the user's own colour too: the
// user's values before, recorded on the first change; a value the user (or
// anyone but Halcyra) sets between two runs is the user's latest choice and
// replaces the recorded one, while the colour a run leaves does not; all of
// it put back by --restore-desktop's restore, after which nothing is
// recorded.
struct Kept {
    const char *key;
    const char *value;  // as `gsettings set` takes it
    const char *shown;  // as `gsettings get` and the record print it
};
struct RestoreCase {
    const char *name;
    platform::DesktopFamily family;
    std::vector<Kept> user;                                    // changed by the back end: recorded, then put back
    std::vector<Kept> untouched;                               // the user's, which the back end leaves alone
    std::vector<std::pair<const char *, const char *>> shows;  // key, value while Halcyra's colour shows
    Kept rival;                                                // a user key changed between two runs
};

void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.name; }

class GSettingsRestore : public ::testing::TestWithParam<RestoreCase> {};

std::vector<std::string> background_pictures() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e :
         std::filesystem::directory_iterator(std::string(std::getenv("XDG_CACHE_HOME")) + "/halcyra", ec))
        if (e.path().filename().string().rfind("background-", 0) == 0) found.push_back(e.path().filename());
    return found;
}

TEST_P(GSettingsRestore, TheUsersOwnSettingsAreRecordedOnceAndRestored) {
    IN_PRIVATE_SESSION();
    const RestoreCase &c = GetParam();
    const char *schema = platform::gsettings_schema_for(c.family);
    if (!platform::make_gsettings_desktop_for(c.family).Take()) GTEST_SKIP() << schema << " is not installed";
    std::string why;
    platform::Result<void> forgot = platform::forget_desktop_settings("");
    ASSERT_TRUE(forgot) << forgot.Reason();
    std::vector<Kept> user = c.user;
    user.push_back({"primary-color", "#102030", "'#102030'"});  // the user's own colour
    for (const Kept &k : user) ASSERT_EQ(set_in(schema, k.key, k.value), 0) << k.key;
    for (const Kept &k : c.untouched) ASSERT_EQ(set_in(schema, k.key, k.value), 0) << k.key;

    std::vector<platform::RecordedSetting> expected;
    for (const Kept &k : user) expected.push_back({"gsettings", std::string(schema) + " " + k.key, k.shown});
    auto same_record = [&](const std::vector<platform::RecordedSetting> &got) {
        if (got.size() != expected.size()) return false;
        for (const platform::RecordedSetting &e : expected)
            if (std::none_of(got.begin(), got.end(), [&](const platform::RecordedSetting &g) {
                    return g.backend == e.backend && g.key == e.key && g.value == e.value;
                }))
                return false;
        return true;
    };
    auto record_text = [] { return halcyra_test::read_file(platform::desktop_record_path()); };

    // The first run records what it changes, before it changes it.
    {
        auto desktop = platform::make_gsettings_desktop_for(c.family).Take();
        ASSERT_TRUE(desktop->Write({0x20, 0x40, 0x60, 255}));
        desktop->Shutdown();
    }
    for (auto &[key, value] : c.shows) EXPECT_EQ(get_in(schema, key), value) << key;
    for (const Kept &k : c.untouched) EXPECT_EQ(get_in(schema, k.key), k.shown) << k.key;
    EXPECT_TRUE(same_record(platform::recorded_desktop_settings())) << record_text();
    const std::string first = record_text();

    // A second run finds the colour the first left, which is not the
    // user's: the record stays as it is.
    {
        auto desktop = platform::make_gsettings_desktop_for(c.family).Take();
        ASSERT_TRUE(desktop->Write({0x21, 0x41, 0x61, 255}));
        desktop->Shutdown();
    }
    EXPECT_EQ(record_text(), first);

    // The user's newer choice between two runs replaces the recorded value.
    ASSERT_EQ(set_in(schema, c.rival.key, c.rival.value), 0);
    {
        auto desktop = platform::make_gsettings_desktop_for(c.family).Take();
        ASSERT_TRUE(desktop->Write({0x22, 0x42, 0x62, 255}));
        desktop->Shutdown();
    }
    for (auto &[key, value] : c.shows) EXPECT_EQ(get_in(schema, key), value) << key;
    for (platform::RecordedSetting &e : expected)
        if (e.key == std::string(schema) + " " + c.rival.key) e.value = c.rival.shown;
    for (Kept &k : user)
        if (std::string(k.key) == c.rival.key) k.shown = c.rival.shown;
    EXPECT_TRUE(same_record(platform::recorded_desktop_settings())) << record_text();

    testing::internal::CaptureStdout();
    int status = platform::restore_desktop({}, platform::desktop_backends());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    for (const Kept &k : user) {
        EXPECT_EQ(get_in(schema, k.key), k.shown) << k.key;
        std::string line = std::string("Restored ") + k.key + " of " + schema + ": " + k.shown + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    EXPECT_EQ(halcyra_test::count_occurrences(out, "Restored "), (int)user.size()) << out;
    for (const Kept &k : c.untouched) EXPECT_EQ(get_in(schema, k.key), k.shown) << k.key;
    EXPECT_TRUE(platform::recorded_desktop_settings().empty());
    EXPECT_FALSE(std::filesystem::exists(platform::desktop_record_path()));
    EXPECT_TRUE(background_pictures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Families, GSettingsRestore,
    ::testing::Values(
        RestoreCase{
            "gnome",
            platform::DesktopFamily::Gnome,
            {{"picture-options", "scaled", "'scaled'"}, {"color-shading-type", "vertical", "'vertical'"}},
            {{"picture-uri", "file:///usr/share/backgrounds/user.jpg", "'file:///usr/share/backgrounds/user.jpg'"},
             {"picture-uri-dark", "file:///usr/share/backgrounds/dark.jpg",
              "'file:///usr/share/backgrounds/dark.jpg'"}},
            {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}},
            {"picture-options", "wallpaper", "'wallpaper'"}},
        RestoreCase{
            "cinnamon",
            platform::DesktopFamily::Cinnamon,
            {{"picture-options", "spanned", "'spanned'"}, {"color-shading-type", "horizontal", "'horizontal'"}},
            {{"picture-uri", "file:///usr/share/backgrounds/user.jpg", "'file:///usr/share/backgrounds/user.jpg'"}},
            {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}},
            {"color-shading-type", "vertical", "'vertical'"}},
        RestoreCase{"mate",
                    platform::DesktopFamily::Mate,
                    {{"picture-filename", "/usr/share/backgrounds/user.png", "'/usr/share/backgrounds/user.png'"},
                     {"draw-background", "false", "false"},
                     {"color-shading-type", "vertical-gradient", "'vertical-gradient'"}},
                    {{"picture-options", "scaled", "'scaled'"}},
                    {{"picture-filename", "''"}, {"draw-background", "true"}, {"color-shading-type", "'solid'"}},
                    {"picture-filename", "/usr/share/backgrounds/other.png", "'/usr/share/backgrounds/other.png'"}},
        RestoreCase{
            "budgie",
            platform::DesktopFamily::Budgie,
            {{"picture-uri", "file:///usr/share/backgrounds/user.jpg", "'file:///usr/share/backgrounds/user.jpg'"},
             {"picture-options", "centered", "'centered'"},
             {"color-shading-type", "vertical", "'vertical'"}},
            {{"picture-uri-dark", "file:///usr/share/backgrounds/dark.jpg",
              "'file:///usr/share/backgrounds/dark.jpg'"}},
            {{"picture-options", "'zoom'"}, {"color-shading-type", "'solid'"}},
            {"picture-uri", "file:///usr/share/backgrounds/other.jpg", "'file:///usr/share/backgrounds/other.jpg'"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The colour of a picture: "8 8 1 srgb(r,g,b)" for one of ours (size,
// number of colours, a pixel), as ImageMagick reads the file.
std::string picture_summary(const std::string &uri) {
    // The session's directories need no escapes.
    if (uri.rfind("file:///", 0) != 0 || uri.find('%') != std::string::npos)
        return "(not a plain file URI: " + uri + ")";
    std::string path = uri.substr(7);
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid =
        halcyra_test::spawn_process({"convert", path, "-format", "%w %h %k %[pixel:p{1,6}]", "info:"}, {}, fds[1]);
    close(fds[1]);
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) break;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    if (halcyra_test::wait_process(pid, std::chrono::seconds(2)) == -1) halcyra_test::stop_process(pid);
    return out;
}

// Waits until dconf holds VALUE at KEY of SCHEMA, as another process sees
// it: our writes reach it a moment after Write returns.
bool settles(const char *schema, const char *key, const std::string &value) {
    return halcyra_test::wait_until([&] { return get_in(schema, key) == value; }, std::chrono::seconds(5));
}

std::string our_picture(const char *hex) {
    return "file://" + std::string(std::getenv("XDG_CACHE_HOME")) + "/halcyra/background-" + hex + ".png";
}

// Budgie: the colour is a picture of ours, one file per colour, and only a
// picture of ours that fills the screen, with the colour keys following it,
// reads back as a colour.
TEST(GSettingsDesktop, BudgieShowsAPictureOfOursAndReadsItBackAsItsColour) {
    if (!in_child() && std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs convert";
    IN_PRIVATE_SESSION();
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Budgie).Take();
    ASSERT_TRUE(desktop);
    Notifications calls;
    desktop->SetChangeNotifier(calls.Notifier());
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got));  // the schema's own picture
    ASSERT_TRUE(desktop->Write({0x10, 0x80, 0xf0, 255}));
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same_rgb(got, {0x10, 0x80, 0xf0, 255}));
    const std::string first = our_picture("1080f0");
    EXPECT_TRUE(settles(kSchema, "picture-uri", "'" + first + "'")) << get_in(kSchema, "picture-uri");
    EXPECT_TRUE(settles(kSchema, "primary-color", "'#1080f0'"));
    EXPECT_EQ(picture_summary(first), "8 8 1 srgb(16,128,240)");
    EXPECT_EQ(background_pictures(), std::vector<std::string>{"background-1080f0.png"});

    // A new colour is a new file; the old one goes.
    ASSERT_TRUE(desktop->Write({0x11, 0x22, 0x33, 255}));
    const std::string second = our_picture("112233");
    EXPECT_TRUE(settles(kSchema, "picture-uri", "'" + second + "'")) << get_in(kSchema, "picture-uri");
    EXPECT_EQ(picture_summary(second), "8 8 1 srgb(17,34,51)");
    EXPECT_EQ(background_pictures(), std::vector<std::string>{"background-112233.png"});
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same_rgb(got, {0x11, 0x22, 0x33, 255}));

    // Whatever a rival changes, the desktop no longer shows a colour we can
    // name; written again, ours is back.
    struct Case {
        const char *key;
        std::string value;
    };
    const Case rivals[] = {{"picture-uri", "file:///usr/share/backgrounds/budgie/default.jpg"},
                           {"picture-uri", first},  // an older colour of ours, whose file is gone
                           {"picture-options", "centered"},
                           {"picture-options", "none"},
                           {"primary-color", "#445566"},
                           {"color-shading-type", "horizontal"}};
    for (const Case &c : rivals) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        int seen = calls.Count();
        ASSERT_EQ(set_in(kSchema, c.key, c.value), 0);
        ASSERT_TRUE(calls.WaitPast(seen, std::chrono::seconds(5)));
        EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got));
        ASSERT_TRUE(desktop->Write({0x11, 0x22, 0x33, 255}));
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        EXPECT_TRUE(same_rgb(got, {0x11, 0x22, 0x33, 255}));
        EXPECT_TRUE(settles(kSchema, "picture-uri", "'" + second + "'")) << get_in(kSchema, "picture-uri");
        EXPECT_TRUE(settles(kSchema, "picture-options", "'zoom'")) << get_in(kSchema, "picture-options");
    }
    // The picture removed under the desktop: not known, and written anew.
    std::filesystem::remove(std::string(std::getenv("XDG_CACHE_HOME")) + "/halcyra/background-112233.png");
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got));
    ASSERT_TRUE(desktop->Write({0x11, 0x22, 0x33, 255}));
    EXPECT_EQ(picture_summary(second), "8 8 1 srgb(17,34,51)");
    desktop->Shutdown();
}

// The session's dconf service, started by D-Bus activation.
std::vector<pid_t> dconf_services() {
    std::vector<pid_t> found;
    for (pid_t pid : halcyra_test::processes_with_env(std::string("HOME=") + std::getenv("HOME"), true))
        if (halcyra_test::process_comm(pid) == "dconf-service") found.push_back(pid);
    return found;
}

// A dconf service that is stopped while the program's colour is on its way
// to it: the program still saves its settings at SIGTERM and ends within
// its bounded wait, saying once that dconf did not confirm the colour.
TEST(GSettingsDesktop, AFrozenDconfServiceHoldsNoQuit) {
    if (!in_child() && (!XvfbServer::Available() || halcyra_test::faketime_library().empty()))
        GTEST_SKIP() << "needs Xvfb and faketime";
    IN_PRIVATE_SESSION();
    ASSERT_EQ(set_in(kSchema, "primary-color", "#000000"), 0);  // starts the service
    std::vector<pid_t> services = dconf_services();
    ASSERT_EQ(services.size(), 1u);
    ASSERT_EQ(kill(services[0], SIGSTOP), 0);
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display *dpy = XOpenDisplay(server.name());
    ASSERT_TRUE(dpy);
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    const std::string settings = config + "/Halcyra settings";
    std::filesystem::remove(settings);
    {
        halcyra_test::DesktopProgram program(server, server.display(),
                                             {"XDG_CURRENT_DESKTOP=GNOME", "XDG_CONFIG_HOME=" + config});
        ASSERT_TRUE(program.ok());
        // Its window is up: the back end is open and has written the colour,
        // which dconf never takes.
        EXPECT_TRUE(halcyra_test::wait_until(
            [&] {
                Window r, parent, *children = nullptr;
                unsigned n = 0;
                XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n);
                if (children) XFree(children);
                return n > 0;
            },
            std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a while with the colour unconfirmed
        ASSERT_TRUE(program.Running()) << program.Stderr();
        auto termAt = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
        int status = halcyra_test::wait_process(program.pid(), std::chrono::seconds(15));
        std::printf("SIGTERM -> exit with dconf frozen: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - termAt).count());
        EXPECT_EQ(status, 0) << program.Stderr();
        if (status == -1) kill(services[0], SIGCONT);  // lets the program end with the test
        EXPECT_TRUE(std::filesystem::exists(settings));
        EXPECT_EQ(program.CountLines("dconf did not confirm"), 1) << program.Stderr();
    }
    kill(services[0], SIGCONT);
    XCloseDisplay(dpy);
}

TEST(ParseDesktopColor, AcceptsHexFormsOnly) {
    struct Case {
        const char *text;
        bool ok;
        rgb_color colour;
    };
    const Case cases[] = {
        {"#12abEF", true, {0x12, 0xab, 0xef, 255}},
        {"#fff", true, {255, 255, 255, 255}},
        {"#123456789", true, {0x12, 0x45, 0x78, 255}},
        {"#ffff00000000", true, {255, 0, 0, 255}},
        {"#zzzzzz", false, {}},
        {"red", false, {}},
        {"", false, {}},
        {"#12345", false, {}},
        {"#1234567", false, {}},
        {"123456", false, {}},
    };
    for (const Case &c : cases) {
        rgb_color got{0, 0, 0, 0};
        EXPECT_EQ(platform::parse_desktop_color(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(same_rgb(got, c.colour)) << c.text;
        }
    }
}

// The process's memory of the record never stands in for the file: once a
// restore elsewhere has put the user's value back and removed the record,
// the next change records it again first.
TEST(GSettingsDesktop, AKeyNoLongerRecordedIsRecordedAgainBeforeTheNextChange) {
    IN_PRIVATE_SESSION();
    std::string why;
    platform::Result<void> forgot = platform::forget_desktop_settings("");
    ASSERT_TRUE(forgot) << forgot.Reason();
    ASSERT_EQ(gsettings_set("picture-options", "zoom"), 0);
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop->Write({0x10, 0x20, 0x30, 255}));
    auto options = [] {
        for (const platform::RecordedSetting &r : platform::recorded_desktop_settings())
            if (r.key == std::string(kSchema) + " picture-options") return r.value;
        return std::string("(not recorded)");
    };
    EXPECT_EQ(options(), "'zoom'");
    // What a restore in another process does.
    std::filesystem::remove(platform::desktop_record_path());
    ASSERT_EQ(gsettings_set("picture-options", "zoom"), 0);
    ASSERT_TRUE(halcyra_test::wait_until([&] { return !desktop->Read(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(desktop->Write({0x10, 0x20, 0x30, 255}));
    desktop->Shutdown();
    EXPECT_EQ(gsettings_get("picture-options"), "'none'");
    EXPECT_EQ(options(), "'zoom'");
}

// A picture's path that cannot be recorded (the state directory cannot be
// made: its place is a file, which stops root too) is left as it is, the
// write failing with that reason, and recorded and changed once the record
// can be written.
TEST(GSettingsDesktop, APicturePathThatCannotBeRecordedIsLeftAsItIs) {
    IN_PRIVATE_SESSION();
    struct Case {
        platform::DesktopFamily family;
        const char *key;
        const char *value;  // the user's picture, as gsettings takes it
    };
    const Case cases[] = {
        {platform::DesktopFamily::Mate, "picture-filename", "/usr/share/backgrounds/user.png"},
        {platform::DesktopFamily::Budgie, "picture-uri", "file:///usr/share/backgrounds/user.jpg"},
    };
    const std::string state = std::string(std::getenv("HOME")) + "/not-a-directory";
    for (const Case &c : cases) {
        const char *schema = platform::gsettings_schema_for(c.family);
        SCOPED_TRACE(schema);
        if (!platform::make_gsettings_desktop_for(c.family).Take()) continue;  // schema not installed
        std::string why;
        platform::Result<void> forgot = platform::forget_desktop_settings("");
        ASSERT_TRUE(forgot) << forgot.Reason();
        ASSERT_EQ(set_in(schema, c.key, c.value), 0);
        const std::string user = "'" + std::string(c.value) + "'";
        std::ofstream(state) << "a file where the state directory would be";
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        auto desktop = platform::make_gsettings_desktop_for(c.family).Take();
        // The write fails saying why, and says nothing itself: its caller
        // reports it once.
        halcyra_test::StderrCapture err1;
        platform::Result<void> refused = desktop->Write({0x30, 0x20, 0x10, 255});
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.Reason().find(std::string("cannot record ") + c.key), std::string::npos) << refused.Reason();
        EXPECT_NE(refused.Reason().find("it is left as it is"), std::string::npos) << refused.Reason();
        EXPECT_FALSE(desktop->Write({0x30, 0x20, 0x10, 255}));
        std::string err = err1.Take();
        EXPECT_EQ(get_in(schema, c.key), user);
        EXPECT_EQ(err, "");
        unsetenv("XDG_STATE_HOME");
        EXPECT_TRUE(desktop->Write({0x30, 0x20, 0x10, 255}));
        desktop->Shutdown();
        EXPECT_NE(get_in(schema, c.key), user);
        bool recorded = false;
        for (const platform::RecordedSetting &r : platform::recorded_desktop_settings())
            recorded |= r.key == std::string(schema) + " " + c.key && r.value == user;
        EXPECT_TRUE(recorded);
        std::filesystem::remove(state);
    }
}

}  // namespace

// Another keeper of the colour on the same dconf: a loop that sets its own
// colour again as fast as gsettings can. The program says once that another
// program keeps setting the desktop and writes at most once a second while it
// does (dconf's own record of the writes counts them); once the rival stops,
// its colour is back within a second or two.
TEST(GSettingsDesktop, ARivalKeeperIsSaidOnceAndAnsweredAtMostOnceASecond) {
    if (!in_child() && (!XvfbServer::Available() || halcyra_test::faketime_library().empty() ||
                        !halcyra_test::program_exists("dconf")))
        GTEST_SKIP() << "needs Xvfb, faketime and dconf";
    IN_PRIVATE_SESSION();
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    halcyra_test::DesktopProgram program(
        server, server.display(),
        {"XDG_CURRENT_DESKTOP=GNOME", std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME")});
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(halcyra_test::wait_until([&] { return gsettings_get("picture-options") == "'none'"; },
                                         std::chrono::seconds(10)));
    const std::string ours = gsettings_get("primary-color");
    ASSERT_NE(ours, "'#ff0000'");
    pid_t rival = halcyra_test::spawn_process(
        {"sh", "-c", "while :; do gsettings set org.gnome.desktop.background primary-color '#ff0000'; done"}, {});
    ASSERT_GT(rival, 0);
    struct Stop {
        pid_t &pid;
        ~Stop() { halcyra_test::stop_process(pid); }
    } stopRival{rival};
    // The fight is found within a few seconds.
    EXPECT_TRUE(halcyra_test::wait_until([&] { return program.CountLines("another program keeps setting") == 1; },
                                         std::chrono::seconds(5)))
        << program.Stderr();
    // Every change of the key from now on, as dconf tells its watchers.
    char tmpl[] = "/tmp/halcyra-watch-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    pid_t watch =
        halcyra_test::spawn_process({"dconf", "watch", "/org/gnome/desktop/background/primary-color"}, {}, fd);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the fight, watched
    halcyra_test::stop_process(watch);
    close(fd);
    int mine = 0, theirs = 0;
    {
        std::ifstream in(tmpl);
        for (std::string line; std::getline(in, line);) {
            if (line.find(ours.substr(1, 7)) != std::string::npos) mine++;
            if (line.find("#ff0000") != std::string::npos) theirs++;
        }
    }
    unlink(tmpl);
    std::cout << "in 4 s: " << mine << " changes to the program's colour, " << theirs << " to the rival's" << std::endl;
    // A change to the rival's colour follows each of ours.
    EXPECT_EQ(waitpid(rival, nullptr, WNOHANG), 0) << "the rival kept writing";
    EXPECT_LE(mine, 6) << "the program's writes in 4 s (and the rival's " << theirs << ")";
    EXPECT_EQ(program.CountLines("another program keeps setting the desktop (to #ff0000)"), 1) << program.Stderr();

    // The rival stops: the colour comes back and stays.
    halcyra_test::stop_process(rival);
    rival = -1;
    EXPECT_TRUE(
        halcyra_test::wait_until([&] { return gsettings_get("primary-color") == ours; }, std::chrono::seconds(3)));
    EXPECT_TRUE(program.Running()) << program.Stderr();
}

namespace {
// A back end passed through, its writes counted.
class CountedWrites : public platform::DesktopBackend {
public:
    explicit CountedWrites(std::unique_ptr<platform::DesktopBackend> inner) : fInner(std::move(inner)) {}
    const char *Name() const override { return fInner->Name(); }
    platform::Result<rgb_color> Read() override { return fInner->Read(); }
    platform::Result<void> Write(rgb_color color) override {
        writes++;
        return fInner->Write(color);
    }
    bool NotifiesChanges() const override { return fInner->NotifiesChanges(); }
    std::atomic<int> writes{0};

private:
    std::unique_ptr<platform::DesktopBackend> fInner;
};

std::atomic<bigtime_t> gFakeNow{0};
bigtime_t fake_now() { return gFakeNow.load(); }
}  // namespace

// Budgie with a cache that cannot be written (XDG_CACHE_HOME a file): the
// picture is tried on every tick for a while, then at most once a second,
// as other refused writes are, and the trouble is said once. The ticks are
// the Color Changer's, on a clock the test moves.
TEST(GSettingsDesktop, BudgieWithAnUnwritableCacheTriesAtMostOnceASecond) {
    if (in_child()) {
        std::ofstream(std::string(std::getenv("HOME")) + "/cache-file") << "not a directory\n";
        setenv("XDG_CACHE_HOME", (std::string(std::getenv("HOME")) + "/cache-file").c_str(), 1);
    }
    IN_PRIVATE_SESSION();
    auto opened = platform::make_gsettings_desktop_for(platform::DesktopFamily::Budgie).Take();
    ASSERT_TRUE(opened);
    auto counted = std::make_unique<CountedWrites>(std::move(opened));
    CountedWrites *desk = counted.get();
    gFakeNow = 1000000000;
    platform::set_desktop_clock(fake_now);
    platform::install_desktop(std::move(counted));
    const rgb_color ours = {0x10, 0x80, 0xf0, 255};
    halcyra_test::StderrCapture err2;
    auto ticks_for = [&](bigtime_t span) {
        const int before = desk->writes.load();
        for (bigtime_t end = gFakeNow + span; gFakeNow < end; gFakeNow += 80000)
            if (!same_rgb(platform::desktop_color(), ours)) platform::set_desktop_color(ours);
        return desk->writes.load() - before;
    };
    EXPECT_GE(ticks_for(2000000), 20) << "tried on every tick at first";
    const int later = ticks_for(10000000);
    const std::string said = err2.Take();
    platform::install_desktop(nullptr);
    platform::set_desktop_clock(nullptr);
    EXPECT_LE(later, 11) << "tries in 10 s";
    // One line, with the back end's reason.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("cannot set the desktop colour through gsettings (cannot make Budgie's background picture: "),
              std::string::npos)
        << said;
}

// The session bus going away: dconf talks through GIO's shared connection,
// which would end the whole process with SIGTERM then. Here dconf makes that
// connection before the back end first opens, on dconf's own thread (whose
// signals are not blocked, and which dispatches the connection's end): the
// process lives on, and writes fail.
TEST(GSettingsDesktop, TheSessionBusGoingAwayEndsNoProcessAndFailsTheWrites) {
    if (!in_child()) {
        if (!halcyra_test::program_exists("dbus-run-session")) GTEST_SKIP() << "no dbus";
        if (!std::filesystem::exists(std::string("/usr/share/glib-2.0/schemas/") + kSchema + ".gschema.xml"))
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
        EXPECT_EQ(run_in_session(), 0);
        return;
    }
    // A settings object of another part of the process, whose write dconf
    // has confirmed: the shared connection is made, by dconf.
    GSettings *other = g_settings_new(kSchema);
    g_settings_set_string(other, "secondary-color", "#010203");
    g_settings_sync();
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({0x21, 0x43, 0x65, 255}));
    desktop->Shutdown();
    ASSERT_EQ(gsettings_get("primary-color"), "'#214365'");

    pid_t bus = -1;
    const std::string runtime = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
    for (pid_t pid : halcyra_test::processes_with_env(runtime, true))
        if (halcyra_test::process_comm(pid) == "dbus-daemon") bus = pid;
    ASSERT_GT(bus, 0) << "no bus of the session's own";
    desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    ASSERT_TRUE(desktop);
    // dconf's thread dispatches the connection's end, where GIO would raise
    // SIGTERM after the handlers.
    GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(shared);
    // Static, so that nothing but atomic stores touch it: GLib's hand-over
    // between threads is not seen by ThreadSanitizer.
    static std::atomic<bool> ended{false};
    const gulong handler = g_signal_connect(
        shared, "closed", G_CALLBACK(+[](GDBusConnection *, gboolean, GError *, gpointer) { ended.store(true); }),
        nullptr);
    halcyra_test::stop_processes({bus});
    ASSERT_FALSE(halcyra_test::process_alive(bus));
    EXPECT_TRUE(halcyra_test::wait_until([&] { return ended.load(); }, std::chrono::milliseconds(3000)))
        << "the shared connection did not end";
    platform::Result<void> refused;
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            refused = desktop->Write({0x22, 0x44, 0x66, 255});
            return !refused;
        },
        std::chrono::milliseconds(3000)))
        << "writes still say they took with the bus gone";
    EXPECT_NE(refused.Reason().find("the session bus"), std::string::npos) << refused.Reason();
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got) && same_rgb(got, {0x22, 0x44, 0x66, 255}));
    desktop->Shutdown();
    desktop.reset();
    g_signal_handler_disconnect(shared, handler);
    g_object_unref(shared);
    g_object_unref(other);
}
