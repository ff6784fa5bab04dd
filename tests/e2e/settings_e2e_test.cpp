// The real program with settings files that are not what they should be: it
// starts at once with the defaults (a FIFO never holds it up), says what it
// found on standard error, quits with status 0 on SIGTERM and leaves the
// files as they were, or keeps a damaged one before saving over it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFile.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using halcyra_test::count_occurrences;
using halcyra_test::read_file;
using halcyra_test::settings;
using halcyra_test::thread_names;
using halcyra_test::wait_process;
using halcyra_test::XvfbServer;

using halcyra_test::kEndBound;

const std::string kDefaults = halcyra_test::default_settings();

class SettingsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok()) << xvfb.error();
        char tmpl[] = "/tmp/halcyra-e2e-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override {
        xvfb.Stop();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    XvfbServer xvfb;
    fs::path home;
};

TEST_F(SettingsE2E, StartsAtOnceSaysWhatItFoundAndQuits) {
    const fs::path kName = "Halcyra settings";
    const std::string damaged = settings(4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256});
    struct Case {
        const char *name;
        std::function<void(const fs::path &config)> setup;
        std::vector<std::string> said;  // each once, and nothing else
        std::function<void(const fs::path &config)> check;
    };
    const std::vector<Case> cases = {
        {"a FIFO",
         [&](const fs::path &d) { ASSERT_EQ(mkfifo((d / kName).c_str(), 0644), 0); },
         {"Halcyra settings is not a regular file: the settings are the defaults",
          "cannot save settings: " + (home / "a FIFO" / kName).string() + " is not a regular file"},
         [&](const fs::path &d) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / kName))); }},
        {"a link to a FIFO",
         [&](const fs::path &d) {
             ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);
             fs::create_symlink("pipe", d / kName);
         },
         {"Halcyra settings is not a regular file: the settings are the defaults",
          "cannot save settings: " + (home / "a link to a FIFO" / "pipe").string() + " is not a regular file"},
         [&](const fs::path &d) {
             EXPECT_TRUE(fs::is_symlink(d / kName));
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "pipe")));
         }},
        {"a damaged file",
         [&](const fs::path &d) { std::ofstream(d / kName, std::ios::binary) << damaged; },
         {"Halcyra settings did not load: it is kept as " + (home / "a damaged file" / kName).string() + ".damaged"},
         [&](const fs::path &d) {
             EXPECT_EQ(read_file(d / kName), kDefaults);
             EXPECT_EQ(read_file(d / "Halcyra settings.damaged"), damaged);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path config = home / c.name;
        fs::create_directory(config);
        c.setup(config);
        const fs::path said = home / (std::string(c.name) + ".stderr");
        // Standard error to a file: the shell gives way to the program itself.
        pid_t pid = xvfb.Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, said.string()},
                               {"XDG_CONFIG_HOME=" + config.string(), "HOME=" + home.string(), "XDG_CURRENT_DESKTOP"});
        ASSERT_GT(pid, 0);
        // Both worker threads start only after the settings were loaded.
        std::set<std::string> names;
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            names = thread_names(pid);
            if (names.count("Color Changer") && names.count("Bitmap Drawer")) break;
        }
        EXPECT_TRUE(names.count("Color Changer") && names.count("Bitmap Drawer"))
            << "the start did not get past the settings";
        // How fast a quit at rest is belongs to x_server_trouble_test; here
        // it must only come, and with status 0.
        ASSERT_EQ(signal_process(pid, SIGTERM), 0);
        int status = wait_process(pid, kEndBound);
        if (status == -1) {
            ADD_FAILURE() << "still running " << kEndBound.count() << " ms after SIGTERM";
            halcyra_test::stop_process(pid);
            xvfb.Forget(pid);
            continue;
        }
        xvfb.Forget(pid);
        EXPECT_EQ(status, 0);
        // The program's own lines (an instrumented build adds a report of its own).
        const std::string text = read_file(said);
        EXPECT_EQ(count_occurrences("\n" + text, "\nhalcyra: "), static_cast<int>(c.said.size())) << text;
        for (const std::string &line : c.said) EXPECT_EQ(count_occurrences(text, line), 1) << line << "\nin:\n" << text;
        c.check(config);
    }
}

}  // namespace
