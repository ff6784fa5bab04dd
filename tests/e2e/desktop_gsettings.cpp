// The GSettings back end against real dconf, on a private session bus with a
// temporary home. Each test runs itself again under dbus-run-session with
// that environment; the checks happen in the child.
#include <dirent.h>
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/GSettingsDesktop.h"
#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/Signals.h"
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
    fs::remove_all(home);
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
        if (!platform::make_gsettings_desktop_for(platform::GSettingsFamily::Gnome))          \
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
    auto desktop = platform::make_gsettings_desktop_for(platform::GSettingsFamily::Gnome);
    ASSERT_TRUE(desktop);
    rgb_color got{};
    // A picture is not a colour of ours.
    EXPECT_FALSE(desktop->Read(&got));
    ASSERT_TRUE(desktop->Write({0x12, 0xab, 0xef, 255}));
    desktop->Shutdown();  // reaches dconf before another process looks
    EXPECT_EQ(gsettings_get("primary-color"), "'#12abef'");
    EXPECT_EQ(gsettings_get("picture-options"), "'none'");
    EXPECT_EQ(gsettings_get("color-shading-type"), "'solid'");
    ASSERT_TRUE(desktop->Read(&got));
    EXPECT_TRUE(same_rgb(got, {0x12, 0xab, 0xef, 255}));
}

TEST(GSettingsDesktop, RivalWriterIsSeenOnTheNextRead) {
    IN_PRIVATE_SESSION();
    auto desktop = platform::make_gsettings_desktop_for(platform::GSettingsFamily::Gnome);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({1, 2, 3, 255}));
    desktop->Shutdown();
    ASSERT_EQ(gsettings_set("primary-color", "#123456"), 0);
    // dconf writes its file a moment after it answers the writer; a reader
    // sees the change as soon as the file is there.
    rgb_color got{};
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            return desktop->Read(&got) && same_rgb(got, {0x12, 0x34, 0x56, 255});
        },
        std::chrono::milliseconds(2000)));
}

TEST(GSettingsDesktop, UnparsableColourIsReplacedByTheColourSetLast) {
    IN_PRIVATE_SESSION();
    platform::install_desktop(nullptr);
    ASSERT_STREQ(platform::desktop()->Name(), "gsettings");
    platform::set_desktop_color({10, 20, 30, 255});
    platform::shutdown_desktop();  // our write reaches dconf before the rival's
    for (const char *bad : {"#zzzzzz", "red", ""}) {
        ASSERT_EQ(gsettings_set("primary-color", bad), 0) << bad;
        rgb_color got{};
        EXPECT_TRUE(
            halcyra_test::wait_until([&] { return !platform::desktop()->Read(&got); }, std::chrono::milliseconds(2000)))
            << bad;
        got = platform::desktop_color();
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
    platform::GSettingsFamily family;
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
    auto desktop = platform::make_gsettings_desktop_for(f.family);
    if (!desktop) GTEST_SKIP() << schema << " is not installed";
    ASSERT_TRUE(desktop->Write({0x01, 0x80, 0xfe, 255}));
    desktop->Shutdown();
    EXPECT_EQ(get_in(schema, "primary-color"), "'#0180fe'");
    for (auto &[key, value] : f.shows) EXPECT_EQ(get_in(schema, key), value) << key;
    rgb_color got{};
    ASSERT_TRUE(desktop->Read(&got));
    EXPECT_TRUE(same_rgb(got, {0x01, 0x80, 0xfe, 255}));
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, GSettingsFamilies,
    ::testing::Values(
        Family{platform::GSettingsFamily::Gnome, {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        Family{platform::GSettingsFamily::Cinnamon, {{"picture-options", "'none'"}, {"color-shading-type", "'solid'"}}},
        Family{platform::GSettingsFamily::Mate,
               {{"picture-filename", "''"}, {"draw-background", "true"}, {"color-shading-type", "'solid'"}}}),
    [](const auto &info) {
        switch (info.param.family) {
            case platform::GSettingsFamily::Cinnamon: return std::string("cinnamon");
            case platform::GSettingsFamily::Mate: return std::string("mate");
            default: return std::string("gnome");
        }
    });

// The chooser picks GSettings for each GNOME-family session and writes that
// family's own schema: a Cinnamon session ("X-Cinnamon", as Cinnamon names
// itself) sets the Cinnamon keys and leaves GNOME's alone.
TEST(GSettingsDesktop, EachFamilysSessionSetsItsOwnSchema) {
    IN_PRIVATE_SESSION();
    if (!platform::make_gsettings_desktop_for(platform::GSettingsFamily::Cinnamon) ||
        !platform::make_gsettings_desktop_for(platform::GSettingsFamily::Mate))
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
        EXPECT_TRUE(platform::desktop()->Read(&got));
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    char tmpl[] = "/tmp/halcyra-monitor-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    pid_t monitor = halcyra_test::spawn_process({"dbus-monitor"}, {}, fd);
    std::this_thread::sleep_for(std::chrono::seconds(3));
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
    if (!platform::make_gsettings_desktop_for(platform::GSettingsFamily::Gnome))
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
    fs::remove_all(home);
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

}  // namespace
