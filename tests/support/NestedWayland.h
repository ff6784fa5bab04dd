// A real Wayland compositor nested on a private Xvfb, for the tests of the
// program's native Wayland window: the compositor's output is a window of
// the Xvfb, so the test reads what the compositor shows straight from the X
// screen and drives its seat through XTest, as the X11 tests drive theirs.
//
// sway runs with WLR_BACKENDS=x11 as uid 65534 (it refuses root); weston
// with its X11 back end, as root; KWin as kwin_wayland --x11-display, a
// plain copy of the binary (the installed one carries a file capability
// this machine refuses), on a session bus of its own, with its screen locker
// off; GNOME Shell as gnome-shell --nested --wayland --no-x11 on a session
// bus and a system bus of its own (without the latter its login manager
// code fails), its output sized by MUTTER_DEBUG_DUMMY_MODE_SPECS, taken out
// of the overview it starts in. None starts an Xwayland, so none needs
// namespaces of its own. The output is 1024 x 768 at the Xvfb's
// top-left corner; the Xvfb is larger, so that the pointer can come into the
// output from outside (weston delivers nothing to a pointer that never
// entered its window). Every process is stopped by pid when the session goes
// out of scope, with what the compositor started (found by the session's
// runtime directory in its environment).
//
// Header-only; uses support/Xvfb.h and support/HalcyraSession.h.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// An X screen read back: 0xRRGGBB, row by row.
struct ScreenShot {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[(size_t)y * (size_t)width + (size_t)x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

inline bool read_screen(Display *dpy, ScreenShot *out, int width, int height) {
    XImage *image = grab_screen(dpy, 0, 0, width, height);
    if (!image) return false;
    out->width = width;
    out->height = height;
    out->px.resize((size_t)width * (size_t)height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) out->px[(size_t)y * width + x] = (uint32_t)(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return true;
}

// Where the picture (w x h, row by row) shows exactly on the screen: its
// top-left corner, or (-1, -1).
inline std::pair<int, int> find_picture(const ScreenShot &s, const std::vector<uint32_t> &picture, int w, int h) {
    if (w <= 0 || h <= 0 || w > s.width || h > s.height) return {-1, -1};
    for (int y = 0; y + h <= s.height; y++)
        for (int x = 0; x + w <= s.width; x++) {
            bool same = true;
            for (int j = 0; j < h && same; j += (j == 0 ? 1 : 7))
                for (int i = 0; i < w && same; i++) same = s.At(x + i, y + j) == picture[(size_t)j * w + i];
            if (!same) continue;
            for (int j = 0; j < h && same; j++)
                for (int i = 0; i < w && same; i++) same = s.At(x + i, y + j) == picture[(size_t)j * w + i];
            if (same) return {x, y};
        }
    return {-1, -1};
}

// The box around every pixel that differs between two screens of one size
// (x, y, w, h; w = 0 when none does), and how many differ; pixels for
// which ignored is true are passed over.
inline Rect changed_box(
    const ScreenShot &a, const ScreenShot &b, size_t *count = nullptr,
    const std::function<bool(int, int)> &ignored = [](int, int) { return false; }) {
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    size_t n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (a.At(x, y) != b.At(x, y) && !ignored(x, y)) {
                n++;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (count) *count = n;
    if (x1 < 0) return Rect{};
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

class NestedWayland {
public:
    enum class Compositor { Sway, Weston, KWin, GnomeShell };
    static constexpr int kOutputWidth = 1024, kOutputHeight = 768;
    static constexpr uid_t kSwayUser = 65534;

    explicit NestedWayland(Compositor which)
        : fWhich(which), fServer(XvfbServer::Options{.width = kOutputWidth + 96, .height = kOutputHeight + 32}) {
        Start();
    }
    ~NestedWayland() { Stop(); }
    NestedWayland(const NestedWayland &) = delete;
    NestedWayland &operator=(const NestedWayland &) = delete;

    static bool Available(Compositor which) {
        if (!XvfbServer::Available()) return false;
        switch (which) {
            case Compositor::Sway: return program_exists("sway") && program_exists("setpriv");
            case Compositor::Weston: return program_exists("weston");
            case Compositor::KWin: return program_exists("kwin_wayland") && program_exists("dbus-run-session");
            case Compositor::GnomeShell:
                return program_exists("gnome-shell") && program_exists("dbus-daemon") && program_exists("gdbus");
        }
        return false;
    }
    static const char *Name(Compositor which) {
        switch (which) {
            case Compositor::Sway: return "sway";
            case Compositor::Weston: return "weston";
            case Compositor::KWin: return "kwin";
            case Compositor::GnomeShell: return "gnome_shell";
        }
        return "?";
    }

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    Display *dpy() const { return fDisplay; }
    Compositor which() const { return fWhich; }
    const std::string &dir() const { return fDir; }
    std::string ConfigHome() const { return fDir + "/config-home"; }
    std::string SettingsPath() const { return ConfigHome() + "/Halcyra settings"; }
    // WAYLAND_DISPLAY for a client: the socket's absolute path.
    std::string Socket() const { return fRuntime + "/" + fSocket; }
    // Whether a program holds the one instance on this compositor: it
    // listens on its socket in the runtime directory once it does.
    bool InstanceListening() const {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(fRuntime, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("halcyra-instance-", 0) == 0 && entry.is_socket(ec)) return true;
        }
        return false;
    }

    // The variables of a native client of the compositor (with no X
    // display), more after them.
    std::vector<std::string> ClientEnv(std::vector<std::string> more = {}) const {
        std::vector<std::string> env = {"WAYLAND_DISPLAY=" + Socket(),
                                        "XDG_RUNTIME_DIR=" + fRuntime,
                                        "DISPLAY",
                                        "XDG_CONFIG_HOME=" + ConfigHome(),
                                        "XDG_CURRENT_DESKTOP",
                                        "HALCYRA_SCALE",
                                        "GDK_SCALE",
                                        "XDG_ACTIVATION_TOKEN",
                                        "DBUS_SESSION_BUS_ADDRESS"};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // The program with its wall clock fixed (faketime), on the compositor;
    // stopped with the session.
    pid_t StartProgram(const char *clock, const std::vector<std::string> &args = {},
                       std::vector<std::string> more = {}) {
        std::vector<std::string> argv = {HALCYRA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        std::vector<std::string> env = {
            "TZ=UTC",
            "LD_PRELOAD=" + faketime_library(),
            std::string("FAKETIME=") + clock,
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1",
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
        env.insert(env.end(), more.begin(), more.end());
        pid_t pid = spawn_process(argv, ClientEnv(env));
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }
    void Forget(pid_t pid) { std::erase(fChildren, pid); }
    // Runs the program to its end (at most timeout); its exit status (-1
    // after the timeout) and its standard output.
    int RunProgram(const char *clock, const std::vector<std::string> &args, std::string *out,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid_t pid = -1;
        {
            std::vector<std::string> argv = {HALCYRA_BINARY};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<std::string> env = {"TZ=UTC", "LD_PRELOAD=" + faketime_library(),
                                            std::string("FAKETIME=") + clock, "FAKETIME_DONT_FAKE_MONOTONIC=1"};
            pid = spawn_process(argv, ClientEnv(env), fds[1]);
        }
        close(fds[1]);
        int status = pid > 0 ? wait_process(pid, timeout) : -1;
        if (status == -1 && pid > 0) stop_process(pid);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, (size_t)n);
        close(fds[0]);
        return status;
    }

    // Kills the compositor at once, as a crash would.
    void KillCompositor() {
        if (fCompositor <= 0) return;
        signal_process(fCompositor, SIGKILL);
        waitpid(fCompositor, nullptr, 0);
        fCompositor = -1;
    }

    bool Shot(ScreenShot *s) { return read_screen(fDisplay, s, kOutputWidth, kOutputHeight); }

    // A screenshot of the output at rest: one that agrees with a look taken
    // 150 ms before it (passing over Unsteady()); false if the output did not
    // come to rest within timeout. A compositor draws what it is sent when it
    // gets to it: GNOME Shell draws the cursor into its output, and a shot
    // taken just after a Park or a click may still show the cursor where it
    // was, or a window half redrawn.
    bool StillShot(ScreenShot *s, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        ScreenShot last;
        if (!Shot(&last)) return false;
        return wait_until(
            [&] {
                usleep(150000);
                if (!Shot(s)) return false;
                size_t n = 0;
                changed_box(last, *s, &n, Unsteady());
                last = *s;
                return n == 0;
            },
            timeout);
    }

    // The pointer and keys of the compositor's seat, through the Xvfb.
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(fDisplay, -1, x, y, 0);
        XFlush(fDisplay);
    }
    void Button(bool down, unsigned button = 1) {
        XTestFakeButtonEvent(fDisplay, button, down ? True : False, 0);
        XFlush(fDisplay);
    }
    // A click at (x, y); then the pointer is parked. Each event is given its
    // moment, as a hand would: a compositor takes a move, press and release
    // that come in one go as nothing (the pauses are the click, not a wait).
    void Click(int x, int y, unsigned button = 1) {
        MoveTo(x, y);
        usleep(40000);
        Button(true, button);
        usleep(50000);
        Button(false, button);
        usleep(40000);
        Park();
    }
    // The pointer to the output's bottom-left corner, where no window of the
    // tests lies: compositors that draw the cursor into the output (weston)
    // then show it in the same place in every screenshot.
    void Park() {
        MoveTo(kParkX, kParkY);
        usleep(40000);  // the move's own moment, as in Click
    }
    static constexpr int kParkX = 3, kParkY = kOutputHeight - 3;
    // What may change on the output whatever the program does, and what
    // comparisons of screens pass over: where the parked cursor shows (its
    // image is whichever client set it last), and GNOME Shell's top bar
    // (its clock).
    std::function<bool(int, int)> Unsteady() const {
        const bool topBar = fWhich == Compositor::GnomeShell;
        return [topBar](int x, int y) { return (x < 64 && y >= kOutputHeight - 64) || (topBar && y < 32); };
    }
    void KeyEvent(KeySym sym, bool down) {
        XTestFakeKeyEvent(fDisplay, XKeysymToKeycode(fDisplay, sym), down ? True : False, 0);
        XFlush(fDisplay);
    }
    // A key pressed and released, each event given its moment as in Click.
    void Key(KeySym sym) {
        KeyEvent(sym, true);
        usleep(20000);
        KeyEvent(sym, false);
        usleep(30000);
    }
    // The pointer into the output from outside it, then parked (each move
    // given its moment, as in Click).
    void EnterOutput() {
        MoveTo(kOutputWidth + 48, kOutputHeight + 16);
        usleep(50000);
        Park();
    }

private:
    Compositor fWhich;
    XvfbServer fServer;
    Display *fDisplay = nullptr;
    std::string fDir, fRuntime, fSocket, fError, fSessionBus, fSystemBus;
    pid_t fCompositor = -1;
    std::vector<pid_t> fChildren;

    void Start() {
        if (!fServer.ok()) {
            fError = fServer.error();
            return;
        }
        if (faketime_library().empty()) {
            fError = "libfaketime is not installed";
            return;
        }
        fDisplay = XOpenDisplay(fServer.name());
        if (!fDisplay) {
            fError = "cannot open the Xvfb";
            return;
        }
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        fDir = make_session_tree(std::string("halcyra-nested-") + Name(fWhich), {"runtime", "home", "config-home"},
                                 &fError);
        if (fDir.empty()) return;
        fRuntime = fDir + "/runtime";
        chmod(fDir.c_str(), 0755);
        chmod(fRuntime.c_str(), 0700);
        std::vector<std::string> argv;
        if (fWhich == Compositor::Sway) {
            for (const char *sub : {"runtime", "home"})
                if (chown((fDir + "/" + sub).c_str(), kSwayUser, kSwayUser) != 0) {
                    fError = "cannot hand the session's directories to uid 65534 (the tests run as root)";
                    return;
                }
            std::ofstream(fDir + "/sway.conf") << "xwayland disable\noutput X11-1 mode 1024x768 position 0 0\n"
                                                  "focus_follows_mouse no\n";
            argv = {"setpriv",
                    "--reuid=65534",
                    "--regid=65534",
                    "--clear-groups",
                    "--inh-caps=-all",
                    "--",
                    "env",
                    "-i",
                    "PATH=/usr/local/bin:/usr/bin:/bin",
                    "HOME=" + fDir + "/home",
                    "XDG_RUNTIME_DIR=" + fRuntime,
                    "DISPLAY=" + fServer.display(),
                    "WLR_BACKENDS=x11",
                    "WLR_RENDERER=pixman",
                    "WLR_X11_OUTPUTS=1",
                    "sway",
                    "-c",
                    fDir + "/sway.conf"};
        } else if (fWhich == Compositor::KWin) {
            std::error_code copied;
            std::filesystem::copy_file("/usr/bin/kwin_wayland", fDir + "/kwin_wayland", copied);
            if (copied) {
                fError = "cannot copy kwin_wayland: " + copied.message();
                return;
            }
            chmod((fDir + "/kwin_wayland").c_str(), 0755);
            std::filesystem::create_directories(fDir + "/kwin-config");
            // Its screen locker would take the screen after five idle minutes.
            std::ofstream(fDir + "/kwin-config/kscreenlockerrc") << "[Daemon]\nAutolock=false\n";
            argv = {"env",
                    "-i",
                    "PATH=/usr/local/bin:/usr/bin:/bin",
                    "HOME=" + fDir + "/home",
                    "XDG_RUNTIME_DIR=" + fRuntime,
                    "XDG_CONFIG_HOME=" + fDir + "/kwin-config",
                    "DISPLAY=" + fServer.display(),
                    "dbus-run-session",
                    "--",
                    fDir + "/kwin_wayland",
                    "--x11-display",
                    fServer.display(),
                    "--width",
                    "1024",
                    "--height",
                    "768",
                    "--socket",
                    "wayland-halcyra"};
        } else if (fWhich == Compositor::GnomeShell) {
            if (!StartBuses()) return;
            std::filesystem::create_directories(fDir + "/shell-config");
            // GNOME Shell greets a session with banners (root's session, no
            // screen lock without a display manager) over the top of the
            // output, and of a window there, for seconds: its settings show
            // no banners.
            const std::string keys = fDir + "/shell-keys";
            std::filesystem::create_directories(keys);
            std::filesystem::create_directories(fDir + "/shell-config/dconf");
            std::ofstream(keys + "/tests") << "[org/gnome/desktop/notifications]\nshow-banners=false\n";
            if (run_command({"dconf", "compile", fDir + "/shell-config/dconf/user", keys}).status != 0) {
                fError = "cannot write GNOME Shell's settings (dconf compile)";
                return;
            }
            argv = {"env",
                    "-i",
                    "PATH=/usr/local/bin:/usr/bin:/bin",
                    "HOME=" + fDir + "/home",
                    "XDG_RUNTIME_DIR=" + fRuntime,
                    "XDG_CONFIG_HOME=" + fDir + "/shell-config",
                    "XDG_DATA_HOME=" + fDir + "/home/.local/share",
                    "XDG_CACHE_HOME=" + fDir + "/home/.cache",
                    "DISPLAY=" + fServer.display(),
                    "DBUS_SESSION_BUS_ADDRESS=" + fSessionBus,
                    "DBUS_SYSTEM_BUS_ADDRESS=" + fSystemBus,
                    "XDG_SESSION_TYPE=wayland",
                    "NO_AT_BRIDGE=1",
                    "MUTTER_DEBUG_DUMMY_MODE_SPECS=1024x768",
                    "sh",
                    "-c",
                    "exec \"$@\" >\"$0\" 2>&1",
                    fDir + "/shell.log",
                    "gnome-shell",
                    "--nested",
                    "--wayland",
                    "--no-x11",
                    "--wayland-display=wayland-halcyra"};
        } else {
            std::ofstream(fDir + "/weston.ini")
                << "[core]\nidle-time=0\n[shell]\npanel-position=none\nanimation=none\nstartup-animation=none\n"
                   "background-color=0xff406080\n";
            argv = {"env",
                    "-i",
                    "PATH=/usr/local/bin:/usr/bin:/bin",
                    "HOME=" + fDir + "/home",
                    "XDG_RUNTIME_DIR=" + fRuntime,
                    "DISPLAY=" + fServer.display(),
                    "weston",
                    "--backend=x11-backend.so",
                    "--use-pixman",
                    "--width=1024",
                    "--height=768",
                    "--socket=wayland-halcyra",
                    "--config=" + fDir + "/weston.ini"};
        }
        fCompositor = spawn_process(argv);
        if (fCompositor <= 0) {
            fError = std::string("cannot start ") + Name(fWhich);
            return;
        }
        bool up = wait_until(
            [&] {
                if (waitpid(fCompositor, nullptr, WNOHANG) == fCompositor) {
                    fCompositor = -1;
                    return true;
                }
                FindSocket();
                return !fSocket.empty();
            },
            std::chrono::seconds(10));
        if (fCompositor <= 0 || !up) {
            fError = std::string(Name(fWhich)) + " did not start on the Xvfb";
            return;
        }
        if (fWhich == Compositor::GnomeShell && !LeaveOverview()) return;
        // Its output is on the X screen once it has drawn a first picture
        // (KWin's, with no wallpaper client, is black: the program's window
        // is what the tests wait for there).
        ScreenShot s;
        if (fWhich != Compositor::KWin)
            wait_until([&] { return Shot(&s) && s.At(kOutputWidth / 2, kOutputHeight / 2) != 0; },
                       std::chrono::seconds(5));
    }

    // A session bus and a "system" bus of the session's own, for GNOME Shell.
    bool StartBuses() {
        for (auto [path, address] :
             {std::pair{fRuntime + "/bus", &fSessionBus}, std::pair{fRuntime + "/system_bus", &fSystemBus}}) {
            pid_t pid = spawn_process({"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + fDir + "/home",
                                       "XDG_RUNTIME_DIR=" + fRuntime, "dbus-daemon", "--session", "--nofork",
                                       "--address=unix:path=" + path});
            if (pid <= 0) {
                fError = "cannot start dbus-daemon";
                return false;
            }
            fChildren.push_back(pid);
            *address = "unix:path=" + path;
            if (!wait_until([&] { return access(path.c_str(), F_OK) == 0; }, std::chrono::seconds(5))) {
                fError = "dbus-daemon did not start";
                return false;
            }
        }
        return true;
    }

    // GNOME Shell starts in the overview: once it says it started, the
    // overview is left through its own property, which reads false again
    // only once the overview has gone (its animation is over).
    bool LeaveOverview() {
        if (!wait_until([&] { return read_file(fDir + "/shell.log").find("GNOME Shell started") != std::string::npos; },
                        std::chrono::seconds(30))) {
            fError = "GNOME Shell did not say it started";
            return false;
        }
        auto overview = [&](const std::vector<std::string> &call) {
            std::vector<std::string> argv = {"gdbus",           "call",          "--session",        "--dest",
                                             "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method"};
            argv.insert(argv.end(), call.begin(), call.end());
            return run_command(argv, {"DBUS_SESSION_BUS_ADDRESS=" + fSessionBus}, false, std::chrono::seconds(5));
        };
        bool left = wait_until(
            [&] {
                CommandResult now =
                    overview({"org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive"});
                if (now.status == 0 && now.out.find("false") != std::string::npos) return true;
                overview({"org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
                return false;
            },
            std::chrono::seconds(10));
        if (!left) fError = "GNOME Shell stayed in its overview";
        return left;
    }

    void FindSocket() {
        DIR *d = opendir(fRuntime.c_str());
        if (!d) return;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) fSocket = name;
        }
        closedir(d);
    }

    void Stop() {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) stop_process(*it);
        fChildren.clear();
        if (fCompositor > 0) stop_process(fCompositor);
        fCompositor = -1;
        if (!fRuntime.empty()) stop_processes(processes_with_env("XDG_RUNTIME_DIR=" + fRuntime));
        if (fDisplay) XCloseDisplay(fDisplay);
        fDisplay = nullptr;
        fServer.Stop();
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
};

}  // namespace halcyra_test
