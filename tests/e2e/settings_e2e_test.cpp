// The real program with settings files that are not what they should be: it
// starts at once with the defaults (a FIFO never holds it up), says what it
// found on standard error, quits with status 0 on SIGTERM and leaves the
// files as they were, or keeps a damaged one before saving over it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
        std::function<void(fs::path &config)> setup;  // may move the settings directory
        std::vector<std::string> said;                // each once, and nothing else
        std::function<void(const fs::path &config)> check;
        bool rootOnly = false;  // it needs a file of another user's
    };
    const std::string tooLong =
        "the settings file's path is longer than 1023 characters: settings are neither read nor saved";
    using Names = std::set<std::string>;
    auto names_in = [](const fs::path &dir) {
        Names names;
        for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    };
    // A file of the given age: long before this run, or long after it.
    auto file_of = [](const fs::path &p, time_t mtime) {
        std::ofstream(p) << "x";
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    };
    const time_t before = 1577836800;  // 2020-01-01
    const time_t after = 1893456000;   // 2030-01-01
    const std::vector<Case> cases = {
        {"a FIFO",
         [&](fs::path &d) { ASSERT_EQ(mkfifo((d / kName).c_str(), 0644), 0); },
         {"Halcyra settings is not a regular file: the settings are the defaults",
          "cannot save settings: " + (home / "a FIFO" / kName).string() + " is not a regular file"},
         [&](const fs::path &d) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / kName))); }},
        {"a link to a FIFO",
         [&](fs::path &d) {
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
         [&](fs::path &d) { std::ofstream(d / kName, std::ios::binary) << damaged; },
         {"Halcyra settings did not load: it is kept as " + (home / "a damaged file" / kName).string() + ".damaged"},
         [&](const fs::path &d) {
             EXPECT_EQ(read_file(d / kName), kDefaults);
             EXPECT_EQ(read_file(d / "Halcyra settings.damaged"), damaged);
         }},
        // The path of the file over the kit's limit, then the directory's:
        // one line for the whole run.
        {"a settings path of 1,024 characters",
         [&](fs::path &d) {
             d = halcyra_test::deep_directory(d, 1024 - 1 - kName.string().size());
             fs::create_directories(d);
         },
         {tooLong},
         [&](const fs::path &d) { EXPECT_EQ(names_in(d), Names{}); }},
        {"a settings directory of 1,100 characters",
         [&](fs::path &d) {
             d = halcyra_test::deep_directory(d, 1100);
             fs::create_directories(d);
         },
         {tooLong},
         [&](const fs::path &d) { EXPECT_EQ(names_in(d), Names{}); }},
        // In a sticky directory that anyone may write to, another user's
        // link to a file of the user's: not followed, nothing written.
        {"another user's link",
         [&](fs::path &d) {
             std::ofstream(d.parent_path() / "victim") << "the victim's\n";
             fs::create_symlink(d.parent_path() / "victim", d / kName);
             ASSERT_EQ(lchown((d / kName).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(d.c_str(), 01777), 0);
         },
         {(home / "another user's link" / kName).string() +
          " is another user's link in a shared directory and is not followed: the settings are the defaults and "
          "are not saved"},
         [&](const fs::path &d) {
             EXPECT_EQ(read_file(d.parent_path() / "victim"), "the victim's\n");
             EXPECT_EQ(names_in(d), Names{kName});
         },
         true},
        // What saves that never ended left: the start removes its own kind
        // only (by name, regular, the user's, older than the start).
        {"leftovers of unfinished saves",
         [&](fs::path &d) {
             file_of(d / "Halcyra settings.new-4242-0", before);
             file_of(d / "Halcyra settings.damaged.new-4242-1", before);
             file_of(d / "Halcyra settings.new-4242-2", after);
             file_of(d / "Halcyra settings.new-4242", before);
             file_of(d / "Other settings.new-4242-0", before);
             fs::create_directory(d / "Halcyra settings.new-4242-3");
             fs::create_symlink("Other settings.new-4242-0", d / "Halcyra settings.new-4242-4");
             if (geteuid() == 0) {
                 file_of(d / "Halcyra settings.new-4242-5", before);
                 ASSERT_EQ(chown((d / "Halcyra settings.new-4242-5").c_str(), 65534, 65534), 0);
             }
             // And a copy of a damaged file being made in the state directory.
             fs::create_directories(home / ".local/state/halcyra");
             file_of(home / ".local/state/halcyra/Halcyra settings.damaged.new-4242-6", before);
         },
         {},
         [&](const fs::path &d) {
             Names left = {kName,
                           "Halcyra settings.new-4242-2",
                           "Halcyra settings.new-4242",
                           "Other settings.new-4242-0",
                           "Halcyra settings.new-4242-3",
                           "Halcyra settings.new-4242-4"};
             if (geteuid() == 0) left.insert("Halcyra settings.new-4242-5");
             EXPECT_EQ(names_in(d), left);
             // Nothing but the lock a running Halcyra holds there when the
             // session has no runtime directory.
             Names state = names_in(home / ".local/state/halcyra");
             std::erase_if(state, [](const std::string &n) { return n.ends_with(".running"); });
             EXPECT_EQ(state, Names{});
             EXPECT_EQ(read_file(d / kName), kDefaults);
         }},
        {"leftovers beside the file a link names",
         [&](fs::path &d) {
             fs::create_directory(d / "dotfiles");
             fs::create_symlink("dotfiles/halcyra", d / kName);
             file_of(d / "dotfiles/halcyra.new-4242-0", before);
             file_of(d / "dotfiles/halcyra.damaged.new-4242-1", before);
         },
         {},
         [&](const fs::path &d) {
             EXPECT_EQ(names_in(d / "dotfiles"), Names{"halcyra"});
             EXPECT_EQ(read_file(d / kName), kDefaults);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] \"" << c.name << "\" needs root" << std::endl;
            continue;
        }
        fs::path config = home / c.name;
        fs::create_directory(config);
        c.setup(config);
        if (HasFatalFailure()) return;
        const fs::path said = home / (std::string(c.name) + ".stderr");
        // Standard error to a file: the shell gives way to the program itself.
        pid_t pid = xvfb.Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, said.string()},
                               {"XDG_CONFIG_HOME=" + config.string(), "HOME=" + home.string(), "XDG_CURRENT_DESKTOP"});
        ASSERT_GT(pid, 0);
        // Both worker threads start only after the settings were loaded.
        std::set<std::string> names;
        halcyra_test::wait_until(
            [&] {
                names = thread_names(pid);
                return names.count("Color Changer") && names.count("Bitmap Drawer");
            },
            10s);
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
