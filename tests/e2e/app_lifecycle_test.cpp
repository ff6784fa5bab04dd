// The whole program under Xvfb: start-up with a temporary settings directory,
// the two worker threads by name, and a SIGTERM that quits with status 0
// after saving the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFile.h"
#include "support/Signals.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using halcyra_test::read_file;
using halcyra_test::thread_names;
using halcyra_test::wait_process;
using halcyra_test::XvfbServer;

using halcyra_test::settings;

constexpr int kEndBoundMs = (int)halcyra_test::kEndBound.count();

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok()) << xvfb.error();
        char tmpl[] = "/tmp/halcyra-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        config = home / "config";
        fs::create_directory(config);
    }
    void TearDown() override {
        xvfb.Stop();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void start() {
        // The X11 root as the desktop: no desktop environment named.
        pid = xvfb.Spawn({HALCYRA_BINARY},
                         {"XDG_CONFIG_HOME=" + config.string(), "HOME=" + home.string(), "XDG_CURRENT_DESKTOP"});
        ASSERT_GT(pid, 0);
    }
    // Waits until both worker threads show by name.
    void wait_for_workers() {
        std::set<std::string> names;
        bool ended = false;
        const bool found = halcyra_test::wait_until(
            [&] {
                names = thread_names(pid);
                if (names.count("Color Changer") && names.count("Bitmap Drawer")) return true;
                ended = waitpid(pid, nullptr, WNOHANG) != 0;
                return ended;
            },
            10s);
        ASSERT_FALSE(ended) << "the program ended during start-up";
        if (found) return;
        std::string seen;
        for (const auto &n : names) seen += "[" + n + "] ";
        FAIL() << "worker threads not found; threads: " << seen;
    }
    // SIGTERM; expects status 0. The workers run before the window is
    // made, so the quit may come during the start and wait for its work;
    // how soon a program at rest quits, x_server_trouble_test checks.
    void terminate() {
        ASSERT_EQ(signal_process(pid, SIGTERM), 0);
        int status = wait_process(pid, halcyra_test::kEndBound);
        ASSERT_NE(status, -1) << "still running " << kEndBoundMs << " ms after SIGTERM";
        xvfb.Forget(pid);
        pid = -1;
        EXPECT_EQ(status, 0);
    }

    XvfbServer xvfb;
    fs::path home, config;
    pid_t pid = -1;
};

const std::string kDefaults = halcyra_test::default_settings();

TEST_F(Program, FirstStartRunsBothWorkersAndSavesTheDefaultsOnSigterm) {
    start();
    wait_for_workers();
    terminate();
    EXPECT_EQ(read_file(config / "Halcyra settings"), kDefaults);
}

// What the file holds after a start and a quit: the values loaded, with the
// rule of the mode applied at start, or the defaults for all fourteen.
TEST_F(Program, StartAppliesTheRuleOrTheDefaultsAndQuitSavesThem) {
    struct Case {
        const char *name;
        std::string before, after;
    };
    const std::vector<Case> cases = {
        {"mode 3 with 6 AM and 6 PM apart", settings(3, 2, {1, 2, 3, 255, 0, 0, 9, 8, 7, 0, 0, 255}),
         settings(3, 2, {1, 2, 3, 127, 0, 127, 9, 8, 7, 127, 0, 127})},
        {"mode 2 derives 6 AM and 6 PM", settings(2, 1, {255, 0, 100, 7, 7, 7, 0, 255, 201, 9, 9, 9}),
         settings(2, 1, {255, 0, 100, 127, 127, 150, 0, 255, 201, 127, 127, 150})},
        {"mode 4 keeps all four", settings(4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         settings(4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        {"rejected at its last value", settings(4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256}), kDefaults},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(config / "Halcyra settings", std::ios::binary | std::ios::trunc) << c.before;
        start();
        wait_for_workers();
        terminate();
        EXPECT_EQ(read_file(config / "Halcyra settings"), c.after);
    }
}

TEST_F(Program, QuitsCleanlyWithoutASettingsDirectory) {
    fs::remove(config);
    start();
    wait_for_workers();
    terminate();
    EXPECT_FALSE(fs::exists(config));
}

}  // namespace
