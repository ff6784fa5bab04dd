// halcyra --restore-desktop with the real binary: what it says with nothing
// recorded, with a record of a back end this build lacks, beside a Halcyra
// that runs (on the display, or anywhere for this user), with hostile and
// damaged records against real dconf on a private session bus, and under
// Ctrl+C. The back ends' own restores are tested against their real
// desktops.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/DesktopProgram.h"
#include "support/DesktopSession.h"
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
        more.push_back("XDG_RUNTIME_DIR=" + Runtime());
        more.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
        return more;
    }
    // A runtime directory of the test's own (0700, as the base directory
    // specification wants it).
    std::string Runtime() const {
        std::string runtime = dir + "/runtime";
        mkdir(runtime.c_str(), 0700);
        return runtime;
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

// A Halcyra of this user runs, and the restore's environment names no
// display, or another one: it refuses all the same, by the lock the running
// one holds in the runtime directory, and leaves the record.
TEST_F(RestoreDesktop, RefusesWhileHalcyraRunsForThisUserWhateverTheDisplay) {
    halcyra_test::XvfbServer server;
    if (!server.ok()) GTEST_SKIP() << server.error();
    Plant("elsewhere\tk\tv\n");
    halcyra_test::DesktopProgram program(server, server.display(), {"XDG_RUNTIME_DIR=" + Runtime()});
    ASSERT_TRUE(program.ok());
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
    for (const std::string display : {"", ":9876"}) {
        SCOPED_TRACE("DISPLAY=" + display);
        auto r = run_command({HALCYRA_BINARY, "--restore-desktop"},
                             Env({display.empty() ? "DISPLAY" : "DISPLAY=" + display}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Halcyra is running and would set its colour again: quit it first"), std::string::npos)
            << r.err;
        EXPECT_NE(halcyra_test::read_file(Record()).find("elsewhere\tk\tv\n"), std::string::npos);
    }
    EXPECT_TRUE(program.Running());
}

// An instance whose runtime and state directories are not the restore's (a
// shell with other XDG variables) holds no lock the restore can see; the
// session bus still finds it, and the restore refuses.
TEST_F(RestoreDesktop, RefusesWhileHalcyraAnswersOnTheSessionBus) {
    if (!halcyra_test::DesktopSession::Available()) GTEST_SKIP() << "needs dbus-daemon";
    halcyra_test::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    pid_t program = session.SpawnHalcyra("2026-06-21 12:00:00");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(halcyra_test::wait_until(
        [&] {
            return run_command({HALCYRA_BINARY, "--get"}, session.Env()).status == 0;
        },
        std::chrono::seconds(15)))
        << "the program never answered --get";
    Plant("elsewhere\tk\tv\n");
    auto r = run_command({HALCYRA_BINARY, "--restore-desktop"},
                         session.Env({"XDG_STATE_HOME=" + dir, "XDG_RUNTIME_DIR=" + Runtime(), "DISPLAY"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Halcyra is running in this session and would set its colour again"), std::string::npos)
        << r.err;
    EXPECT_NE(halcyra_test::read_file(Record()).find("elsewhere\tk\tv\n"), std::string::npos);
}

// A record that is not a small regular file ends the command at once with
// one line, and is left where it is; bytes of the record reach standard
// error escaped.
TEST_F(RestoreDesktop, AHostileRecordIsRefusedAtOnceAndEscaped) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> plant;
        const char *said;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"1 MB", [](const std::string &p) { std::ofstream(p) << std::string(1 << 20, '#') << "\n"; },
         "larger than 64 kB"},
        {"an escape in a back end's name",
         [](const std::string &p) { std::ofstream(p) << "evil\x1b]0;owned\x07\x1b[2J\tk\tv\n"; },
         "cannot restore 1 recorded evil\\x1b]0;owned\\x07\\x1b[2J setting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir + "/halcyra", ec);
        fs::create_directories(dir + "/halcyra");
        c.plant(Record());
        auto r = run_command({HALCYRA_BINARY, "--restore-desktop"}, Env(), false, std::chrono::seconds(5));
        if (r.status == -1) {  // a reader waiting on the FIFO goes once a writer comes
            int fd = open(Record().c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(halcyra_test::count_occurrences(r.err, "\n"), 1) << r.err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(Record())));
    }
}

// One-shot commands stop at Ctrl+C (and SIGTERM) like any command: here a
// restore waiting for a session bus that takes the connection and never
// answers.
TEST_F(RestoreDesktop, CtrlCStopsTheCommand) {
    const std::string silent = dir + "/silent";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    Plant("gsettings\torg.gnome.desktop.background picture-options\t'zoom'\n");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        std::vector<std::string> env = Env({"GSETTINGS_BACKEND=dconf"});
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent);  // after Env's own
        pid_t pid = halcyra_test::spawn_process({HALCYRA_BINARY, "--restore-desktop"}, env);
        ASSERT_GT(pid, 0);
        // Connected, so inside its wait for the bus's answer.
        pollfd incoming{listener, POLLIN, 0};
        if (poll(&incoming, 1, 10000) != 1) {
            halcyra_test::stop_process(pid);
            close(listener);
            FAIL() << "the command never connected to the bus";
        }
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(connection, 0);
        auto sent = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = halcyra_test::wait_process(pid, std::chrono::seconds(10));
        if (status == -1) halcyra_test::stop_process(pid);
        if (connection >= 0) close(connection);
        EXPECT_EQ(status, 128 + sig);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    }
    close(listener);
    EXPECT_NE(halcyra_test::read_file(Record()).find("picture-options"), std::string::npos);
}

// Against real dconf on a private session bus: each line of a record is
// restored or not on its own, only keys Halcyra records are written, and a
// value is forgotten only once dconf keeps it.
class RestoreGSettings : public RestoreDesktop {
protected:
    void SetUp() override {
        RestoreDesktop::SetUp();
        if (!halcyra_test::DesktopSession::Available() || !halcyra_test::program_exists("gsettings"))
            GTEST_SKIP() << "needs dbus-daemon and gsettings";
        session = std::make_unique<halcyra_test::DesktopSession>(
            halcyra_test::DesktopSession::Options{.display = false, .env = {"GSETTINGS_BACKEND=dconf"}});
        ASSERT_TRUE(session->ok()) << session->error();
    }
    void TearDown() override {
        session.reset();
        RestoreDesktop::TearDown();
    }
    std::string Get(const char *schema, const char *key) {
        std::string out;
        session->Run({"gsettings", "get", schema, key}, {}, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string SessionRecord() const { return session->home() + "/state/halcyra/desktop-settings"; }
    void PlantInSession(const std::string &lines) {
        fs::create_directories(session->home() + "/state/halcyra");
        std::ofstream(SessionRecord()) << lines;
    }
    halcyra_test::CommandResult Restore(std::vector<std::string> env = {}) {
        return run_command({HALCYRA_BINARY, "--restore-desktop"}, session->Env(env), false, std::chrono::seconds(15));
    }
    std::unique_ptr<halcyra_test::DesktopSession> session;
};

TEST_F(RestoreGSettings, EachLineIsRestoredOnItsOwnAndOnlyKeysHalcyraRecords) {
    const char *bg = "org.gnome.desktop.background";
    const std::string themeBefore = Get("org.gnome.desktop.interface", "gtk-theme");
    const std::string lockBefore = Get("org.gnome.desktop.screensaver", "lock-enabled");
    struct Line {
        const char *text;
        bool restored;
        const char *said;  // on standard error when not restored
    };
    const Line lines[] = {
        {"org.gnome.desktop.interface gtk-theme\t'Evil'", false, "never records"},
        {"org.gnome.desktop.screensaver lock-enabled\tfalse", false, "never records"},
        {"org.cinnamon.desktop.background primary-color\t'#010203'", false, "is not installed"},
        {"org.gnome.desktop.background picture-options\t'bogus'", false, "does not take"},
        {"org.gnome.desktop.background color-shading-type\t5", false, "does not take"},
        {"org.gnome.desktop.background primary-color\t'#123456'", true, nullptr},
        {"org.gnome.desktop.background picture-options\t'scaled'", true, nullptr},
    };
    std::string record;
    for (const Line &l : lines) record += std::string("gsettings\t") + l.text + "\n";
    PlantInSession(record);
    // GNOME's background schema alone is installed for the restore.
    const std::string schemas = session->home() + "/schemas/glib-2.0/schemas";
    fs::create_directories(schemas);
    for (const char *f : {"org.gnome.desktop.background.gschema.xml", "org.gnome.desktop.enums.xml"})
        fs::copy_file(fs::path("/usr/share/glib-2.0/schemas") / f, fs::path(schemas) / f);
    ASSERT_EQ(run_command({"glib-compile-schemas", schemas}).status, 0);
    auto r = Restore({"XDG_DATA_DIRS=" + session->home() + "/schemas"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Get(bg, "primary-color"), "'#123456'");
    EXPECT_EQ(Get(bg, "picture-options"), "'scaled'");
    EXPECT_EQ(Get("org.gnome.desktop.interface", "gtk-theme"), themeBefore);
    EXPECT_EQ(Get("org.gnome.desktop.screensaver", "lock-enabled"), lockBefore);
    const std::string left = halcyra_test::read_file(SessionRecord());
    for (const Line &l : lines) {
        SCOPED_TRACE(l.text);
        std::string line = std::string("gsettings\t") + l.text + "\n";
        EXPECT_EQ(left.find(line) == std::string::npos, l.restored) << left;
        if (l.said) {
            EXPECT_NE(r.err.find(l.said), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(halcyra_test::count_occurrences(r.out, "Restored "), 2) << r.out;
}

// dconf cannot write its database (its file is a directory, which stops
// root too): the value does not read back, so it stays recorded and the
// restore fails saying so.
TEST_F(RestoreGSettings, AValueDconfDoesNotKeepStaysRecorded) {
    const std::string line = "gsettings\torg.gnome.desktop.background picture-options\t'scaled'\n";
    PlantInSession(line);
    const std::string before = Get("org.gnome.desktop.background", "picture-options");
    ASSERT_NE(before, "'scaled'");
    fs::create_directories(session->ConfigDir() + "/dconf/user/blocked");
    auto r = Restore();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Restored"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not restored: picture-options of org.gnome.desktop.background"), std::string::npos) << r.err;
    EXPECT_EQ(Get("org.gnome.desktop.background", "picture-options"), before);
    EXPECT_NE(halcyra_test::read_file(SessionRecord()).find(line), std::string::npos);
}

}  // namespace
