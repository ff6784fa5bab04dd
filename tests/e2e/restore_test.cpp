// halcyra --restore-desktop with the real binary: what it says with nothing
// recorded, with a record of a back end this build lacks, and beside a
// Halcyra that runs on the display. The back ends' own restores are tested
// against their real desktops.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/DesktopProgram.h"
#include "support/Files.h"
#include "support/Xvfb.h"

namespace {

namespace fs = std::filesystem;
using halcyra_test::run_command;

class RestoreDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-restore-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Record() const { return dir + "/halcyra/desktop-settings"; }
    void Plant(const std::string &lines) {
        fs::create_directories(dir + "/halcyra");
        std::ofstream(Record()) << lines;
    }
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        more.push_back("XDG_STATE_HOME=" + dir);
        more.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
        return more;
    }
    std::string dir;
};

TEST_F(RestoreDesktop, NothingRecordedSaysSoAndSucceeds) {
    auto r = run_command({HALCYRA_BINARY, "--restore-desktop"}, Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Nothing to restore: Halcyra has recorded no desktop settings (" + Record() + ")\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(RestoreDesktop, ABackEndThisBuildLacksIsOneLineAndItsRecordStays) {
    const std::string line = "elsewhere\tsome key\tsome value\n";
    Plant(line);
    auto r = run_command({HALCYRA_BINARY, "--restore-desktop"}, Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(halcyra_test::count_occurrences(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("halcyra: cannot restore 1 recorded elsewhere setting"), std::string::npos) << r.err;
    EXPECT_NE(halcyra_test::read_file(Record()).find(line), std::string::npos);
}

// The running one would put its own settings back at once: the command
// refuses and leaves the record for later.
TEST_F(RestoreDesktop, RefusesWhileHalcyraRunsOnTheDisplay) {
    halcyra_test::XvfbServer server;
    if (!server.ok()) GTEST_SKIP() << server.error();
    Plant("elsewhere\tk\tv\n");
    {
        halcyra_test::DesktopProgram program(server, server.display(), {});
        ASSERT_TRUE(program.ok());
        // Running once its window is up: the instance name is taken by then.
        Display *dpy = XOpenDisplay(server.name());
        ASSERT_NE(dpy, nullptr);
        bool up = halcyra_test::wait_until(
            [&] {
                Window root, parent, *children = nullptr;
                unsigned n = 0;
                XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
                if (children) XFree(children);
                return n > 0;
            },
            std::chrono::seconds(10));
        XCloseDisplay(dpy);
        ASSERT_TRUE(up);
        auto r = run_command({HALCYRA_BINARY, "--restore-desktop"}, Env({"DISPLAY=" + server.display()}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Halcyra is running on " + server.display() + " and would set its colour again"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(program.Running());
    }
    // Once it has quit, the same command goes on to the record.
    auto r = run_command({HALCYRA_BINARY, "--restore-desktop"}, Env({"DISPLAY=" + server.display()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot restore 1 recorded elsewhere setting"), std::string::npos) << r.err;
}

}  // namespace
