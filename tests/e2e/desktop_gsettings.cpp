// The GSettings back end against real dconf, on a private session bus with a
// temporary home. Each test runs itself again under dbus-run-session with
// that environment; the checks happen in the child.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/Desktop.h"
#include "desktop/GSettingsDesktop.h"
#include "support/Xvfb.h"

namespace {

const char *kSchema = "org.gnome.desktop.background";

bool in_child() { return std::getenv("HALCYRA_GSETTINGS_CHILD") != nullptr; }

// Runs the current test again in a private session; its exit status.
int run_in_session() {
    namespace fs = std::filesystem;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    char tmpl[] = "/tmp/halcyra-gsettings-XXXXXX";
    std::string home = mkdtemp(tmpl);
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/runtime");
    fs::permissions(home + "/runtime", fs::perms::owner_all);
    std::string self = fs::read_symlink("/proc/self/exe");
    pid_t pid = halcyra_test::spawn_process(
        {"dbus-run-session", "--", self, "--gtest_filter=" + filter},
        {"HALCYRA_GSETTINGS_CHILD=1", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
         "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/runtime", "GSETTINGS_BACKEND=dconf",
         "XDG_CURRENT_DESKTOP=GNOME", "HALCYRA_TEST_VERBOSE=1"},
        STDERR_FILENO);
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

bool same_rgb(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

#define IN_PRIVATE_SESSION()                                                                    \
    do {                                                                                       \
        if (!in_child()) {                                                                     \
            if (!halcyra_test::program_exists("dbus-run-session")) GTEST_SKIP() << "no dbus"; \
            EXPECT_EQ(run_in_session(), 0);                                                    \
            return;                                                                            \
        }                                                                                      \
        if (!platform::make_gsettings_desktop_for(platform::GSettingsFamily::Gnome))           \
            GTEST_SKIP() << "gsettings-desktop-schemas is not installed";                      \
    } while (0)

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
    EXPECT_TRUE(halcyra_test::wait_until([&] { return desktop->Read(&got) && same_rgb(got, {0x12, 0x34, 0x56, 255}); },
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
        EXPECT_TRUE(halcyra_test::wait_until([&] { return !platform::desktop()->Read(&got); },
                                             std::chrono::milliseconds(2000)))
            << bad;
        got = platform::desktop_color();
        EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << bad;
        platform::shutdown_desktop();
        EXPECT_EQ(gsettings_get("primary-color"), "'#0a141e'") << bad;
    }
    platform::install_desktop(nullptr);
}

TEST(GSettingsDesktop, MissingSchemaFallsBackToTheNextBackEnd) {
    IN_PRIVATE_SESSION();
    // Neither a display nor MATE's schema: memory. GNOME's is installed.
    struct Case {
        const char *desktop;
        platform::GSettingsFamily family;
    };
    for (Case c : {Case{"MATE", platform::GSettingsFamily::Mate}, Case{"X-Cinnamon", platform::GSettingsFamily::Cinnamon},
                   Case{"ubuntu:GNOME", platform::GSettingsFamily::Gnome}}) {
        setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        platform::install_desktop(nullptr);
        bool installed = platform::make_gsettings_desktop_for(c.family) != nullptr;
        EXPECT_STREQ(platform::desktop()->Name(), installed ? "gsettings" : "memory") << c.desktop;
    }
    platform::install_desktop(nullptr);
}

TEST(ParseDesktopColor, AcceptsHexFormsOnly) {
    struct Case {
        const char *text;
        bool ok;
        rgb_color colour;
    };
    const Case cases[] = {
        {"#12abEF", true, {0x12, 0xab, 0xef, 255}}, {"#fff", true, {255, 255, 255, 255}},
        {"#123456789", true, {0x12, 0x45, 0x78, 255}}, {"#ffff00000000", true, {255, 0, 0, 255}},
        {"#zzzzzz", false, {}}, {"red", false, {}}, {"", false, {}}, {"#12345", false, {}},
        {"#1234567", false, {}}, {"123456", false, {}},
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
