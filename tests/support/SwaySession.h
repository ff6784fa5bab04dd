// A private, headless sway (with Xwayland) for the layer-shell tests and
// benchmarks.
//
// sway refuses to run as root, and Xwayland takes the first free X display
// number from 0, so the compositor runs as uid 65534 in mount and network
// namespaces of its own: a private /tmp (mode 1777) with the session's own
// directory bound back in, and abstract sockets no one else sees. Its
// clients (the program, grim, swaymsg, xwininfo) enter those namespaces and
// run as the same user. In-process clients of the test reach the Wayland
// socket by its absolute path. Every process is stopped by pid when the
// session goes out of scope, Xwayland included (found by the session's
// runtime directory in its environment).
//
// Nested, a second sway runs inside the first on its wayland back end; its
// outputs are windows of the outer one, so closing such a window takes an
// output away (a headless output of sway 1.7 cannot be removed). The
// session's clients then talk to the inner sway.
//
// Header-only; uses the process helpers of support/Xvfb.h.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// A screenshot: 8-bit RGB, row by row.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        size_t i = ((size_t)y * (size_t)width + (size_t)x) * 3;
        return (uint32_t)rgb[i] << 16 | (uint32_t)rgb[i + 1] << 8 | rgb[i + 2];
    }
    // How many pixels are within one step per channel of 0xRRGGBB.
    size_t Count(uint32_t want) const {
        size_t n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
            n += near(rgb[i], (int)(want >> 16 & 0xff)) && near(rgb[i + 1], (int)(want >> 8 & 0xff)) &&
                 near(rgb[i + 2], (int)(want & 0xff));
        }
        return n;
    }
    size_t Pixels() const { return (size_t)width * (size_t)height; }
};

// P6 with maxval 255, as grim -t ppm writes it.
inline bool parse_ppm(const std::string &data, Shot *shot) {
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> shot->width >> shot->height >> maxval;
    if (magic != "P6" || maxval != 255 || shot->width <= 0 || shot->height <= 0) return false;
    in.get();
    size_t offset = (size_t)in.tellg();
    size_t bytes = (size_t)shot->width * (size_t)shot->height * 3;
    if (data.size() < offset + bytes) return false;
    shot->rgb.assign(data.begin() + (long)offset, data.begin() + (long)(offset + bytes));
    return true;
}

class SwaySession {
public:
    static constexpr uid_t kUser = 65534;

    struct Options {
        bool nested = false;
        bool xwayland = true;  // false: `xwayland disable`, a session with no X display at all
    };
    SwaySession() : SwaySession(Options{}) {}
    explicit SwaySession(Options options) : fOptions(options) {
        Start();
        if (ok() && fOptions.nested) StartInner();
    }
    ~SwaySession() { Stop(); }
    SwaySession(const SwaySession &) = delete;
    SwaySession &operator=(const SwaySession &) = delete;

    static bool Available() { return program_exists("sway") && program_exists("grim") && program_exists("unshare"); }

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    pid_t swayPid() const { return fSway; }
    const std::string &dir() const { return fDir; }
    // The program's settings directory (XDG_CONFIG_HOME), owned by the user.
    std::string ConfigHome() const { return fDir + "/home"; }
    // WAYLAND_DISPLAY for a client of the test process itself.
    std::string SocketPath() const { return fRuntime + "/" + fSocket; }

    // The environment of a client inside the session; more are added (a
    // later NAME=value replaces an earlier one, a bare NAME removes it).
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                        "HOME=" + fDir + "/home",
                                        "XDG_CONFIG_HOME=" + fDir + "/home",
                                        "XDG_RUNTIME_DIR=" + fRuntime,
                                        "WAYLAND_DISPLAY=" + fSocket,
                                        "DISPLAY=:0",
                                        "SWAYSOCK=" + fIpc};
        if (const char *asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        for (const std::string &kv : more) {
            std::string key = kv.substr(0, kv.find('='));
            std::erase_if(env, [&](const std::string &e) { return e.substr(0, e.find('=')) == key; });
            if (kv.find('=') != std::string::npos) env.push_back(kv);
        }
        return env;
    }

    // argv as the session's user inside its namespaces, with exactly the
    // environment given.
    std::vector<std::string> Inside(const std::vector<std::string> &argv, const std::vector<std::string> &env) const {
        std::vector<std::string> cmd = {"nsenter",
                                        "-t",
                                        std::to_string(fSway),
                                        "-m",
                                        "-n",
                                        "--",
                                        "setpriv",
                                        "--reuid=65534",
                                        "--regid=65534",
                                        "--clear-groups",
                                        "--inh-caps=-all",
                                        "--",
                                        "env",
                                        "-i"};
        for (const std::string &kv : env)
            if (kv.find('=') != std::string::npos) cmd.push_back(kv);
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        return cmd;
    }

    // Starts a client; it is stopped with the session. stdoutFd, when >= 0,
    // takes its standard output (and standard error, with both).
    pid_t Spawn(const std::vector<std::string> &argv, std::vector<std::string> more = {}, int stdoutFd = -1,
                bool both = false) {
        std::vector<std::string> cmd = Inside(argv, Env(std::move(more)));
        if (both) cmd.insert(cmd.begin(), {"sh", "-c", "exec 2>&1; exec \"$@\"", "sh"});
        pid_t pid = spawn_process(cmd, {}, stdoutFd);
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }

    // Runs a client to its end; its exit status (-1 after the timeout) and
    // its output (standard error too, with both).
    int Run(const std::vector<std::string> &argv, std::string *output = nullptr, std::vector<std::string> more = {},
            bool both = false, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid_t pid = Spawn(argv, std::move(more), fds[1], both);
        close(fds[1]);
        std::string out;
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        close(fds[0]);
        int status = pid > 0 ? wait_process(pid, std::chrono::milliseconds(2000)) : -1;
        if (status == -1 && pid > 0) stop_process(pid);
        Forget(pid);
        if (output) *output = std::move(out);
        return status;
    }

    int Swaymsg(const std::vector<std::string> &args, std::string *output = nullptr) {
        return SwaymsgTo(fIpc, args, output);
    }
    // To the outer sway of a nested session.
    int OuterSwaymsg(const std::vector<std::string> &args, std::string *output = nullptr) {
        return SwaymsgTo(fOuterIpc.empty() ? fIpc : fOuterIpc, args, output);
    }
    int SwaymsgTo(const std::string &ipc, const std::vector<std::string> &args, std::string *output) {
        std::vector<std::string> argv = {"swaymsg", "-s", ipc};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, output);
    }

    // The screen of one output, or of all of them.
    bool Screenshot(Shot *shot, const std::string &output = "") {
        std::vector<std::string> argv = {"grim", "-t", "ppm"};
        if (!output.empty()) argv.insert(argv.end(), {"-o", output});
        argv.push_back("-");
        std::string data;
        return Run(argv, &data) == 0 && parse_ppm(data, shot);
    }

    // Waits up to timeout for the X socket of Xwayland.
    bool WaitXwayland(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_until([&] { return access((fDir + "/tmp/.X11-unix/X0").c_str(), F_OK) == 0; }, timeout);
    }

    void Forget(pid_t pid) { std::erase(fChildren, pid); }

    // Kills the compositor at once, as a crash would.
    void KillCompositor() {
        if (fSway <= 0) return;
        signal_process(fSway, SIGKILL);
        waitpid(fSway, nullptr, 0);
        fSway = -1;
        StopStragglers();
    }

private:
    Options fOptions;
    std::string fDir, fRuntime, fSocket, fIpc, fOuterIpc, fError;
    pid_t fSway = -1, fInner = -1;
    std::vector<pid_t> fChildren;

    void Start() {
        if (!Available()) {
            fError = "sway, grim or unshare is not installed";
            return;
        }
        fDir = make_session_tree("halcyra-sway", {"runtime", "home", "config", "tmp"}, &fError);
        if (fDir.empty()) return;
        fRuntime = fDir + "/runtime";
        chmod(fDir.c_str(), 0755);
        std::string base = std::filesystem::path(fDir).filename();
        for (const char *sub : {"runtime", "home", "config"})
            if (chown((fDir + "/" + sub).c_str(), kUser, kUser) != 0) {
                fError = "cannot hand the session's directories to uid 65534 (the tests run as root)";
                return;
            }
        chmod((fDir + "/tmp").c_str(), 01777);
        std::ofstream(fDir + "/config/config")
            << (fOptions.xwayland ? "xwayland enable\n" : "xwayland disable\n") << "output HEADLESS-1 mode 1024x768\n";
        // Inside the new namespaces: the session's directory stays reachable
        // under its own name in the private /tmp.
        const char *script =
            "mkdir -p \"$1/tmp/$2\" && mount --bind \"$1\" \"$1/tmp/$2\" && mount --rbind \"$1/tmp\" /tmp && "
            "exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- env -i "
            "PATH=/usr/local/bin:/usr/bin:/bin HOME=\"$1/home\" XDG_RUNTIME_DIR=\"$1/runtime\" "
            "WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c \"$1/config/config\"";
        fSway = spawn_process(
            {"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script, "sh", fDir, base});
        if (fSway <= 0) {
            fError = "cannot start sway";
            return;
        }
        bool up = wait_until(
            [&] {
                if (waitpid(fSway, nullptr, WNOHANG) == fSway) {
                    fSway = -1;
                    return true;
                }
                FindSockets();
                return !fSocket.empty() && !fIpc.empty();
            },
            std::chrono::seconds(10));
        if (fSway <= 0 || !up) fError = "sway did not start";
    }

    void StartInner() {
        std::string outer = SocketPath();
        fOuterIpc = fIpc;
        fRuntime = fDir + "/runtime-inner";
        std::filesystem::create_directory(fRuntime);
        if (chown(fRuntime.c_str(), kUser, kUser) != 0) {
            fError = "cannot hand the inner runtime directory to uid 65534";
            return;
        }
        chmod(fRuntime.c_str(), 0700);
        std::ofstream(fDir + "/config/inner") << "xwayland disable\n";
        fSocket.clear();
        fIpc.clear();
        fInner = spawn_process(Inside({"sway", "-c", fDir + "/config/inner"},
                                      Env({"WAYLAND_DISPLAY=" + outer, "WLR_BACKENDS=wayland", "WLR_RENDERER=pixman",
                                           "WLR_LIBINPUT_NO_DEVICES=1", "DISPLAY", "SWAYSOCK"})));
        bool up = fInner > 0 && wait_until(
                                    [&] {
                                        if (waitpid(fInner, nullptr, WNOHANG) == fInner) {
                                            fInner = -1;
                                            return true;
                                        }
                                        FindSockets();
                                        return !fSocket.empty() && !fIpc.empty();
                                    },
                                    std::chrono::seconds(10));
        if (fInner <= 0 || !up) fError = "the nested sway did not start";
    }

    void FindSockets() {
        DIR *d = opendir(fRuntime.c_str());
        if (!d) return;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) fSocket = name;
            if (name.rfind("sway-ipc.", 0) == 0) fIpc = fRuntime + "/" + name;
        }
        closedir(d);
    }

    // Processes the compositor started (Xwayland, swaybg) that outlived it.
    void StopStragglers() {
        if (fDir.empty()) return;
        std::string mark = "XDG_RUNTIME_DIR=" + fDir + "/runtime";
        std::vector<pid_t> found = processes_with_env(mark);
        for (pid_t pid : processes_with_env(mark + "-inner")) found.push_back(pid);
        stop_processes(found);
    }

    void Stop() {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) stop_process(*it);
        fChildren.clear();
        if (fInner > 0) stop_process(fInner);
        fInner = -1;
        if (fSway > 0) stop_process(fSway);
        fSway = -1;
        StopStragglers();
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
};

}  // namespace halcyra_test
