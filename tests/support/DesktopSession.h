// A private desktop session for the tests against real desktop components
// (xfdesktop, plasmashell, ...): a temporary home with its own
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR (mode 0700), a session bus of its own (dbus-daemon
// listening on $XDG_RUNTIME_DIR/bus, started with the session's environment
// so that the services it activates live in the session too), and
// optionally an Xvfb with openbox running in that environment.
//
// Everything is stopped by pid when the session goes out of scope, also when
// a test fails: the processes it started, then the ones D-Bus activation
// started for it (found by the session's XDG_RUNTIME_DIR in
// /proc/PID/environ), then the bus and the X server; the home is removed.
//
// A test that needs the session's environment in its own process (a back
// end under test that talks to the session bus) runs itself again inside
// the session with RunThisTest() and does its checks when InsideSession();
// a benchmark can Join() the session instead.
//
// Header-only; needs Xlib (the desktop targets link it).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

class DesktopSession {
public:
    struct Options {
        bool display = true;  // an Xvfb of its own
        int width = 1024, height = 768, depth = 24;
        bool openbox = true;           // a window manager on it
        bool standardServices = true;  // the bus activates the installed session services
        std::vector<std::string> env;  // more variables for every process of the session
    };

    DesktopSession() : DesktopSession(Options{}) {}
    explicit DesktopSession(Options options) : fOptions(std::move(options)) { Start(); }
    ~DesktopSession() { Stop(); }
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    static bool Available() { return program_exists("dbus-daemon"); }
    // In the run of a test that RunThisTest started.
    static bool InsideSession() { return std::getenv("HALCYRA_DESKTOP_SESSION") != nullptr; }

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    const std::string &home() const { return fDir; }
    std::string ConfigDir() const { return fDir + "/config"; }
    std::string RuntimeDir() const { return fDir + "/runtime"; }
    std::string BusAddress() const { return "unix:path=" + RuntimeDir() + "/bus"; }
    XvfbServer *x() const { return fServer.get(); }
    std::string DisplayName() const { return fServer ? fServer->display() : ""; }

    // The environment of a process of this session (what it replaces or,
    // for names without '=', removes from the test's own).
    std::vector<std::string> Env(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> env = {"HOME=" + fDir,
                                        "XDG_CONFIG_HOME=" + ConfigDir(),
                                        "XDG_CACHE_HOME=" + fDir + "/cache",
                                        "XDG_DATA_HOME=" + fDir + "/data",
                                        "XDG_STATE_HOME=" + fDir + "/state",
                                        "XDG_RUNTIME_DIR=" + RuntimeDir(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + BusAddress(),
                                        "NO_AT_BRIDGE=1",
                                        "WAYLAND_DISPLAY",
                                        "XDG_SESSION_TYPE",
                                        "HALCYRA_DESKTOP_SESSION=" + fDir};
        if (fServer)
            env.push_back("DISPLAY=" + fServer->display());
        else
            env.push_back("DISPLAY");
        if (!AsanOptions().empty()) env.push_back("ASAN_OPTIONS=" + AsanOptions());
        env.insert(env.end(), fOptions.env.begin(), fOptions.env.end());
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // Starts a process of the session; it is stopped with the session.
    pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, int stdoutFd = -1) {
        pid_t pid = spawn_process(argv, Env(env), stdoutFd);
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }

    // Runs a command of the session and waits; its exit status, or -1 after
    // the timeout (it is stopped then). Its standard output goes to *output
    // when given.
    int Run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
            std::string *output = nullptr, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        int fds[2] = {-1, -1};
        if (output) {
            if (pipe(fds) != 0) return -1;
            fcntl(fds[0], F_SETFD, FD_CLOEXEC);
            output->clear();
        }
        pid_t pid = Spawn(argv, env, output ? fds[1] : -1);
        if (output) close(fds[1]);
        if (pid <= 0) {
            if (output) close(fds[0]);
            return -1;
        }
        auto end = std::chrono::steady_clock::now() + timeout;
        if (output) {
            for (;;) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{fds[0], POLLIN, 0};
                if (poll(&p, 1, (int)left.count()) <= 0) continue;
                char buf[4096];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                output->append(buf, (size_t)n);
            }
            close(fds[0]);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        int status = wait_process(pid, std::max(left, std::chrono::milliseconds(1)));
        if (status == -1) stop_process(pid);
        Forget(pid);
        return status;
    }

    // A child that ended on its own (and was reaped) no longer needs stopping.
    void Forget(pid_t pid) { std::erase(fChildren, pid); }

    // The living processes of this session that it did not start itself:
    // those D-Bus activation (or a process of the session) started.
    std::vector<pid_t> Helpers() const {
        std::vector<pid_t> found;
        if (fDir.empty()) return found;
        for (pid_t pid : ProcessesOf(RuntimeDir())) {
            if (pid == fBus || IsChild(pid) || (fServer && pid == fServer->serverPid())) continue;
            found.push_back(pid);
        }
        return found;
    }

    // Every living process (but this one) whose environment names
    // runtimeDir as XDG_RUNTIME_DIR; usable inside the session too.
    static std::vector<pid_t> ProcessesOf(const std::string &runtimeDir) {
        return processes_with_env("XDG_RUNTIME_DIR=" + runtimeDir, true);
    }
    static pid_t FindProcessOf(const std::string &runtimeDir, const std::string &comm) {
        for (pid_t pid : ProcessesOf(runtimeDir))
            if (Comm(pid) == comm) return pid;
        return -1;
    }

    // The session's helper whose command name (/proc/PID/comm) is comm, or -1.
    pid_t FindHelper(const std::string &comm) const {
        for (pid_t pid : Helpers())
            if (Comm(pid) == comm) return pid;
        return -1;
    }
    // Waits for that helper to appear.
    pid_t WaitHelper(const std::string &comm,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        pid_t pid = -1;
        wait_until([&] { return (pid = FindHelper(comm)) > 0; }, timeout);
        return pid;
    }

    // Runs this executable again as a process of the session, with args
    // and the session's environment (and env); its exit status.
    int RunSelf(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = Spawn(argv, env, STDERR_FILENO);
        if (pid <= 0) return -1;
        int status = wait_process(pid, timeout);
        if (status == -1) stop_process(pid);
        Forget(pid);
        return status;
    }
#if defined(GTEST_API_)
    // Runs the current test again inside the session (0 when it passed
    // there); include gtest before this header.
    int RunThisTest(const std::vector<std::string> &env = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return RunSelf({std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, env, timeout);
    }
#endif

    // Takes the session's environment into this process (for a benchmark
    // whose code under test talks to the session itself).
    void Join() const {
        for (const std::string &kv : Env()) {
            size_t eq = kv.find('=');
            if (eq == std::string::npos)
                unsetenv(kv.c_str());
            else
                setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
    }

    // The program itself in this session, with the wall clock fixed at clock
    // (local time, UTC) by libfaketime (file times left true, as
    // HalcyraSession does) and its settings in ConfigDir().
    pid_t SpawnHalcyra(const std::string &clock, const std::vector<std::string> &env = {}) {
        std::string asan = AsanOptions();
        std::vector<std::string> all = {
            "TZ=UTC",
            "LD_PRELOAD=" + faketime_library(),
            "FAKETIME=" + clock,
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1",
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
        all.insert(all.end(), env.begin(), env.end());
        return Spawn({HALCYRA_BINARY}, all);
    }

    void Stop() {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) stop_process(*it);
        fChildren.clear();
        // Helpers may start helpers: look twice.
        for (int round = 0; round < 2; round++) stop_processes(Helpers());
        if (fBus > 0) stop_process(fBus);
        fBus = -1;
        if (fServer) fServer->Stop();
        fServer.reset();
        if (!fDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(fDir, ignored);
            fDir.clear();
        }
    }

    // The test's ASAN_OPTIONS for the session's processes of ours, with
    // full stacks at each allocation: the desktops' libraries have no frame
    // pointers, and a leak of theirs can be suppressed by module only when
    // the stack reaches it.
    static std::string AsanOptions() {
        const char *asan = std::getenv("ASAN_OPTIONS");
        if (!asan || !*asan) return "";
        std::string options = asan;
        if (options.find("fast_unwind_on_malloc") == std::string::npos) options += ":fast_unwind_on_malloc=0";
        return options;
    }

    static std::string Comm(pid_t pid) { return process_comm(pid); }
    // Running or stopped, not a zombie waiting for its parent.
    static bool Alive(pid_t pid) { return process_alive(pid); }

private:
    Options fOptions;
    std::string fDir;
    std::string fError;
    std::unique_ptr<XvfbServer> fServer;
    pid_t fBus = -1;
    std::vector<pid_t> fChildren;

    bool IsChild(pid_t pid) const {
        for (pid_t c : fChildren)
            if (c == pid) return true;
        return false;
    }

    void Start() {
        if (!Available()) {
            fError = "dbus-daemon is not installed";
            return;
        }
        fDir = make_session_tree("halcyra-desktop", {"config", "cache", "data", "state", "runtime"}, &fError);
        if (fDir.empty()) return;
        if (fOptions.display) {
            fServer = std::make_unique<XvfbServer>(XvfbServer::Options{
                .depth = fOptions.depth, .width = fOptions.width, .height = fOptions.height, .openbox = false});
            if (!fServer->ok()) {
                fError = fServer->error();
                return;
            }
        }
        if (!StartBus()) return;
        if (fOptions.display && fOptions.openbox) StartOpenbox();
    }

    bool StartBus() {
        std::string config = fDir + "/bus.conf";
        {
            std::ofstream out(config);
            out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
                << "  <listen>" << BusAddress() << "</listen>\n  <auth>EXTERNAL</auth>\n"
                << (fOptions.standardServices ? "  <standard_session_servicedirs/>\n" : "")
                << "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        }
        int fds[2];
        if (pipe(fds) != 0) {
            fError = "pipe failed";
            return false;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        // The daemon gets the session's environment: the services it starts
        // inherit it.
        fBus =
            spawn_process({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, Env(), fds[1]);
        close(fds[1]);
        std::string address;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            address.append(buf, (size_t)n);
        }
        close(fds[0]);
        if (fBus <= 0 || address.find('\n') == std::string::npos) {
            fError = "dbus-daemon did not start";
            return false;
        }
        return true;
    }

    // Openbox names itself before it manages windows: it is ready once it
    // has framed a window of ours where that window asked to be.
    void StartOpenbox() {
        if (!program_exists("openbox")) {
            fError = "openbox is not installed";
            return;
        }
        pid_t pid = Spawn({"openbox", "--sm-disable"});
        Display *dpy = XOpenDisplay(fServer->name());
        bool ready = dpy && wait_until([&] { return XvfbServer::WindowManagerRunning(dpy); }, std::chrono::seconds(10));
        if (ready) ready = XvfbServer::WindowGetsManaged(dpy);
        if (dpy) XCloseDisplay(dpy);
        if (!ready) {
            fError = "openbox did not start";
            stop_process(pid);
            Forget(pid);
        }
    }
};

}  // namespace halcyra_test
