// A headless KDE Plasma session for tests and benchmarks: plasmashell on a
// private Xvfb (X11), or on kwin_wayland's virtual output with Xwayland
// (Wayland), each with its own session bus and its own HOME and XDG
// directories in a temporary directory.
//
// On Wayland everything of the session runs in a private mount namespace
// whose /tmp is a directory of the session's own (the session's directory is
// bound back at its own path), so that the display number Xwayland takes
// (the first one free in /tmp) is never one another X server uses. Clients
// of the session are started inside it with nsenter.
//
// Everything started is stopped by pid when the session goes out of scope;
// the helpers that D-Bus activation starts (kactivitymanagerd, kded5,
// kglobalaccel5, ...) are found by the session's XDG_RUNTIME_DIR in their
// environment. Each wait is bounded.
//
// Header-only; needs Xlib and GIO (GDBus for scripts and KWin's screenshots).
#pragma once

#include <dirent.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glob.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// A picture of the screen, 0xRRGGBB a pixel.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        return pixels[(size_t)y * (size_t)width + (size_t)x];
    }
    // The share of pixels in the rectangle that are exactly color.
    double Share(uint32_t color, int x0, int y0, int w, int h) const {
        long hits = 0, all = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++, all++) hits += at(x, y) == color;
        return all ? (double)hits / (double)all : 0;
    }
    // As a binary PPM, for a person to look at.
    bool SavePpm(const std::string &path) const {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        for (uint32_t p : pixels) {
            unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
            std::fwrite(rgb, 1, 3, f);
        }
        return std::fclose(f) == 0;
    }
};

class PlasmaSession {
public:
    enum class Platform { X11, Wayland };
    struct Options {
        Platform platform = Platform::X11;
        int width = 1024;
        int height = 768;
    };

    // The programs a session needs that are not installed, "" when none.
    static std::string Missing(Platform platform) {
        std::vector<const char *> needed = {"dbus-daemon", "dbus-update-activation-environment", "plasmashell"};
        if (platform == Platform::X11)
            needed.push_back("Xvfb");
        else {
            needed.insert(needed.end(), {"kwin_wayland", "Xwayland", "unshare", "nsenter"});
        }
        std::string missing;
        for (const char *p : needed)
            if (!program_exists(p)) missing += std::string(missing.empty() ? "" : ", ") + p;
        return missing;
    }

    PlasmaSession() : PlasmaSession(Options{}) {}
    explicit PlasmaSession(Options options) : fOptions(options) { Start(); }
    ~PlasmaSession() { Stop(); }
    PlasmaSession(const PlasmaSession &) = delete;
    PlasmaSession &operator=(const PlasmaSession &) = delete;

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    const std::string &dir() const { return fDir; }
    std::string configDir() const { return fDir + "/config"; }
    const std::string &busAddress() const { return fBusAddress; }
    // The X display clients use: the Xvfb, or Xwayland inside the namespace.
    const std::string &x11Display() const { return fX11Display; }
    bool wayland() const { return fOptions.platform == Platform::Wayland; }
    pid_t shellPid() const { return fShell; }
    pid_t compositorPid() const { return fKwin; }

    // The environment of every client of the session (more added last).
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        std::vector<std::string> env = {
            "HOME=" + fDir + "/home",
            "XDG_CONFIG_HOME=" + configDir(),
            "XDG_RUNTIME_DIR=" + RuntimeDir(),
            "XDG_CACHE_HOME=" + fDir + "/cache",
            "XDG_DATA_HOME=" + fDir + "/data",
            "DBUS_SESSION_BUS_ADDRESS=" + fBusAddress,
            "XDG_CURRENT_DESKTOP=KDE",
            "KDE_FULL_SESSION=true",
            "KDE_SESSION_VERSION=5",
            "QT_QUICK_BACKEND=software",
            "NO_AT_BRIDGE=1",
        };
        if (wayland()) {
            env.insert(env.end(),
                       {"XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + fWaylandSocket});
            if (!fX11Display.empty()) env.push_back("DISPLAY=" + fX11Display);
        } else {
            env.insert(env.end(), {"XDG_SESSION_TYPE=x11", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + fX11Display});
        }
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // Starts argv in the session (inside its namespace on Wayland); it is
    // stopped with the session, or earlier with Stop(pid).
    pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env = {}, int stdoutFd = -1) {
        if (wayland()) {
            std::vector<std::string> enter = {"nsenter", "-t", std::to_string(fHolder), "-m", "--"};
            argv.insert(argv.begin(), enter.begin(), enter.end());
        }
        pid_t pid = spawn_process(argv, Env(std::move(env)), stdoutFd);
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }
    void Stop(pid_t pid) {
        stop_process(pid);
        for (auto it = fChildren.begin(); it != fChildren.end(); ++it)
            if (*it == pid) {
                fChildren.erase(it);
                break;
            }
    }
    int Run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        pid_t pid = Spawn(std::move(argv));
        if (pid <= 0) return -1;
        int status = wait_process(pid, timeout);
        Stop(pid);
        return status;
    }

    // Starts plasmashell (with the activation environment set first, else
    // kactivitymanagerd aborts and the shell does not load) and waits until
    // it has loaded its desktops.
    bool StartShell(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
        std::vector<std::string> update = {"dbus-update-activation-environment"};
        for (const std::string &kv : Env()) update.push_back(kv.substr(0, kv.find('=')));
        if (Run(update) != 0) return Fail("dbus-update-activation-environment failed");
        fShell = Spawn({"plasmashell"});
        if (fShell <= 0) return Fail("cannot start plasmashell");
        std::string answer;
        bool loaded = wait_until(
            [&] {
                if (waitpid(fShell, nullptr, WNOHANG) == fShell) return true;
                answer = Evaluate("print(desktops().length)", 1000);
                return !answer.empty() && answer != "0";
            },
            timeout);
        if (waitpid(fShell, nullptr, WNOHANG) == fShell || signal_process(fShell, 0) != 0) {
            fShell = -1;
            return Fail("plasmashell ended during start-up");
        }
        if (!loaded) return Fail("plasmashell did not load its desktops (last answer: '" + answer + "')");
        return true;
    }
    void StopShell() {
        if (fShell > 0) Stop(fShell);
        fShell = -1;
    }

    // Runs a script in plasmashell and gives what it printed; "" on error
    // (with lastCallError()).
    std::string Evaluate(const std::string &script, int timeoutMs = 5000) {
        GVariant *reply = Call("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                               g_variant_new("(s)", script.c_str()), timeoutMs);
        if (!reply) return "";
        const gchar *text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        std::string out = text ? text : "";
        g_variant_unref(reply);
        return out;
    }
    const std::string &lastCallError() const { return fCallError; }

    // What another program would do: every desktop shows colour hex.
    bool SetWallpaperColor(const std::string &hex) {
        std::string out = Evaluate(
            "var ds = desktops();\n"
            "for (var i = 0; i < ds.length; i++) {\n"
            "    ds[i].wallpaperPlugin = 'org.kde.color';\n"
            "    ds[i].currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
            "    ds[i].writeConfig('Color', '" +
            hex +
            "');\n"
            "}\n"
            "print('done ' + ds.length);");
        return out.rfind("done ", 0) == 0 && out != "done 0";
    }
    // The colour plugin and its colour of every desktop, "plugin colour"
    // a line.
    std::string Wallpapers() {
        return Evaluate(
            "var out = ''; var ds = desktops();\n"
            "for (var i = 0; i < ds.length; i++) {\n"
            "    ds[i].currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
            "    out += ds[i].wallpaperPlugin + ' ' + ds[i].readConfig('Color') + '\\n';\n"
            "}\n"
            "print(out);");
    }

    // What the screen shows: the X server's root on X11, KWin's picture of
    // the whole workspace on Wayland. Empty on failure.
    ScreenImage Capture() { return wayland() ? CaptureKwin() : CaptureX11(); }

private:
    Options fOptions;
    std::string fError;
    std::string fDir;
    std::string fBusAddress;
    std::string fX11Display;
    std::string fWaylandSocket = "wayland-halcyra";
    std::string fCallError;
    std::unique_ptr<XvfbServer> fXvfb;
    Display *fXDisplay = nullptr;
    GDBusConnection *fBus = nullptr;
    pid_t fHolder = -1, fDaemon = -1, fKwin = -1, fShell = -1;
    std::vector<pid_t> fChildren;

    std::string RuntimeDir() const { return fDir + "/runtime"; }

    bool Fail(const std::string &why) {
        if (fError.empty()) fError = why;
        return false;
    }

    void Start() {
        std::string missing = Missing(fOptions.platform);
        if (!missing.empty()) {
            Fail("not installed: " + missing);
            return;
        }
        std::string why;
        fDir = make_session_tree("halcyra-plasma", {"home", "config", "cache", "data", "runtime"}, &why);
        if (fDir.empty()) {
            Fail(why);
            return;
        }
        // KWin's screen locker would take the screen after five idle minutes,
        // and every screenshot after that would time out.
        if (!(std::ofstream(configDir() + "/kscreenlockerrc") << "[Daemon]\nAutolock=false\nLockOnResume=false\n")) {
            Fail("cannot write " + configDir() + "/kscreenlockerrc");
            return;
        }
        if (wayland()) {
            if (!StartNamespace()) return;
        } else {
            fXvfb = std::make_unique<XvfbServer>(XvfbServer::Options{24, fOptions.width, fOptions.height, false});
            if (!fXvfb->ok()) {
                Fail(fXvfb->error());
                return;
            }
            fX11Display = fXvfb->display();
        }
        if (!StartBus()) return;
        if (wayland() && !StartKwin()) return;
        if (!wayland()) {
            fXDisplay = XOpenDisplay(fX11Display.c_str());
            if (!fXDisplay) Fail("cannot open " + fX11Display);
        }
    }

    // A process holding a mount namespace with /tmp private to the session.
    bool StartNamespace() {
        std::string tmp = fDir + "/tmp";
        // Where the session's directory (/tmp/halcyra-plasma-...) shows again.
        std::string back = tmp + fDir.substr(std::strlen("/tmp"));
        std::filesystem::create_directories(back);
        std::filesystem::create_directories(tmp + "/.X11-unix");
        chmod(tmp.c_str(), 01777);
        chmod((tmp + "/.X11-unix").c_str(), 01777);
        std::string script = "mount --bind '" + fDir + "' '" + back + "' && mount --rbind '" + tmp +
                             "' /tmp && echo ready && exec sleep 100000";
        int fds[2];
        if (pipe(fds) != 0) return Fail("pipe failed");
        fHolder = spawn_process({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, {}, fds[1]);
        close(fds[1]);
        std::string out = ReadLine(fds[0], 5000);
        close(fds[0]);
        if (out != "ready") return Fail("cannot make a private mount namespace (unshare --mount)");
        // kwin_wayland as installed carries a file capability the machine may
        // refuse; a plain copy runs.
        std::error_code ec;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", fDir + "/kwin_wayland", ec);
        if (ec) return Fail("cannot copy kwin_wayland: " + ec.message());
        chmod((fDir + "/kwin_wayland").c_str(), 0755);
        return true;
    }

    static std::string ReadLine(int fd, int ms) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            ssize_t n = read(fd, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    bool StartBus() {
        int fds[2];
        if (pipe(fds) != 0) return Fail("pipe failed");
        std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                         "--address=unix:path=" + fDir + "/bus"};
        if (wayland()) {
            std::vector<std::string> enter = {"nsenter", "-t", std::to_string(fHolder), "-m", "--"};
            argv.insert(argv.begin(), enter.begin(), enter.end());
        }
        // Its activated helpers inherit this environment, which marks them
        // as the session's.
        fDaemon = spawn_process(argv,
                                {"XDG_RUNTIME_DIR=" + RuntimeDir(), "HOME=" + fDir + "/home", "DISPLAY",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"},
                                fds[1]);
        close(fds[1]);
        fBusAddress = ReadLine(fds[0], 5000);
        close(fds[0]);
        if (fBusAddress.empty()) return Fail("dbus-daemon did not start");
        GError *error = nullptr;
        fBus =
            g_dbus_connection_new_for_address_sync(fBusAddress.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!fBus) {
            Fail(std::string("cannot connect to the session bus: ") + error->message);
            g_error_free(error);
            return false;
        }
        g_dbus_connection_set_exit_on_close(fBus, FALSE);
        return true;
    }

    bool StartKwin() {
        fKwin = Spawn({fDir + "/kwin_wayland", "--virtual", "--width", std::to_string(fOptions.width), "--height",
                       std::to_string(fOptions.height), "--xwayland", "--socket", fWaylandSocket},
                      {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
        if (fKwin <= 0) return Fail("cannot start kwin_wayland");
        // Xwayland's socket in the session's own /tmp names the display.
        std::string x11dir = fDir + "/tmp/.X11-unix";
        bool up = wait_until(
            [&] {
                if (waitpid(fKwin, nullptr, WNOHANG) == fKwin) return true;
                if (!HasName("org.kde.KWin")) return false;
                DIR *d = opendir(x11dir.c_str());
                if (!d) return false;
                while (dirent *e = readdir(d))
                    if (e->d_name[0] == 'X') fX11Display = std::string(":") + (e->d_name + 1);
                closedir(d);
                return !fX11Display.empty();
            },
            std::chrono::milliseconds(20000));
        if (signal_process(fKwin, 0) != 0 || waitpid(fKwin, nullptr, WNOHANG) == fKwin) {
            fKwin = -1;
            return Fail("kwin_wayland ended during start-up");
        }
        if (!up) return Fail("kwin_wayland did not start Xwayland and take its bus name");
        return true;
    }

    bool HasName(const char *name) {
        GVariant *r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name), 1000);
        if (!r) return false;
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        return has;
    }

    GVariant *Call(const char *dest, const char *path, const char *iface, const char *method, GVariant *args,
                   int timeoutMs, GUnixFDList *fds = nullptr) {
        fCallError.clear();
        if (!fBus) {
            if (args) g_variant_unref(g_variant_ref_sink(args));
            fCallError = "no bus";
            return nullptr;
        }
        GError *error = nullptr;
        GVariant *r = g_dbus_connection_call_with_unix_fd_list_sync(fBus, dest, path, iface, method, args, nullptr,
                                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, fds,
                                                                    nullptr, nullptr, &error);
        if (!r) {
            fCallError = error->message;
            g_error_free(error);
        }
        return r;
    }

    ScreenImage CaptureX11() {
        ScreenImage image;
        if (!fXDisplay) return image;
        Window root = DefaultRootWindow(fXDisplay);
        XWindowAttributes a;
        XGetWindowAttributes(fXDisplay, root, &a);
        XImage *x = XGetImage(fXDisplay, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        if (!x) return image;
        image.width = a.width;
        image.height = a.height;
        image.pixels.resize((size_t)a.width * (size_t)a.height);
        for (int y = 0; y < a.height; y++)
            for (int xx = 0; xx < a.width; xx++)
                image.pixels[(size_t)y * (size_t)a.width + (size_t)xx] = (uint32_t)(XGetPixel(x, xx, y) & 0xFFFFFF);
        XDestroyImage(x);
        return image;
    }

    // org.kde.KWin.ScreenShot2.CaptureWorkspace: the answer gives the size
    // and format; the pixels come through a pipe.
    ScreenImage CaptureKwin() {
        ScreenImage image;
        int fds[2];
        if (pipe(fds) != 0) return image;
        GUnixFDList *list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes fds[1]
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
        GVariant *r = Call("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
                           g_variant_new("(a{sv}h)", &options, 0), 5000, list);
        g_object_unref(list);
        if (!r) {
            close(fds[0]);
            return image;
        }
        GVariant *results = g_variant_get_child_value(r, 0);
        guint32 width = 0, height = 0, stride = 0, format = 0;
        g_variant_lookup(results, "width", "u", &width);
        g_variant_lookup(results, "height", "u", &height);
        g_variant_lookup(results, "stride", "u", &stride);
        g_variant_lookup(results, "format", "u", &format);
        g_variant_unref(results);
        g_variant_unref(r);
        std::string data;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, (size_t)n);
        }
        close(fds[0]);
        if (!width || !height || data.size() < (size_t)stride * height) {
            fCallError = "the screenshot came short";
            return image;
        }
        // QImage formats: 4-6 (RGB32, ARGB32, premultiplied) are 32-bit
        // 0xAARRGGBB words; 16-18 (RGBX8888, RGBA8888...) are bytes R, G, B, A.
        bool words = format >= 4 && format <= 6;
        bool bytes = format >= 16 && format <= 18;
        if (!words && !bytes) {
            fCallError = "the screenshot has format " + std::to_string(format);
            return image;
        }
        image.width = (int)width;
        image.height = (int)height;
        image.pixels.resize((size_t)width * height);
        for (guint32 y = 0; y < height; y++)
            for (guint32 x = 0; x < width; x++) {
                const unsigned char *p = (const unsigned char *)data.data() + (size_t)y * stride + (size_t)x * 4;
                uint32_t v;
                if (words) {
                    uint32_t w;
                    std::memcpy(&w, p, 4);
                    v = w & 0xFFFFFF;
                } else {
                    v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
                }
                image.pixels[(size_t)y * width + x] = v;
            }
        return image;
    }

    void Stop() {
        // The clients first, then what D-Bus started for the session, then
        // the compositor, the bus and the X server.
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it)
            if (*it != fKwin) stop_process(*it);
        fChildren.clear();
        if (!fDir.empty()) {
            std::string mark = "XDG_RUNTIME_DIR=" + RuntimeDir();
            std::vector<pid_t> helpers = processes_with_env(mark);
            for (pid_t p : helpers)
                if (p != fKwin && p != fDaemon && p != fHolder) signal_process(p, SIGTERM);
            wait_until(
                [&] {
                    while (waitpid(-1, nullptr, WNOHANG) > 0) {
                    }
                    for (pid_t p : processes_with_env(mark))
                        if (p != fKwin && p != fDaemon && p != fHolder) return false;
                    return true;
                },
                std::chrono::milliseconds(3000));
        }
        if (fKwin > 0) stop_process(fKwin);
        fKwin = -1;
        if (fBus) {
            g_dbus_connection_close_sync(fBus, nullptr, nullptr);
            g_object_unref(fBus);
            fBus = nullptr;
        }
        if (fDaemon > 0) stop_process(fDaemon);
        fDaemon = -1;
        // Whatever is left of the session (Xwayland, a helper that would not
        // end on SIGTERM).
        if (!fDir.empty()) stop_processes_with_env("XDG_RUNTIME_DIR=" + RuntimeDir());
        if (fHolder > 0) stop_process(fHolder);
        fHolder = -1;
        if (fXDisplay) XCloseDisplay(fXDisplay);
        fXDisplay = nullptr;
        fXvfb.reset();
        if (!fDir.empty() && !std::getenv("HALCYRA_TEST_KEEP")) {
            std::error_code ignored;
            std::filesystem::remove_all(fDir, ignored);
        }
    }
};

#ifdef HALCYRA_BINARY
// The real program in the session, its wall clock fixed by faketime at clock
// (local time, UTC) from its start, its settings in the session's config
// directory, its standard error appended to stderrPath. Stopped with the
// session.
inline pid_t spawn_halcyra(PlasmaSession &session, const std::string &clock, const std::string &stderrPath,
                           std::vector<std::string> env = {}) {
    std::string faketime;
    glob_t g{};
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) faketime = g.gl_pathv[0];
    globfree(&g);
    if (faketime.empty()) return -1;
    // With the address sanitizer, faketime comes first in the preload list.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    env.insert(env.begin(),
               {"TZ=UTC", "LD_PRELOAD=" + faketime, "FAKETIME=" + clock, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "NO_FAKE_STAT=1", "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"});
    // A copy in the session's directory: on Wayland the session has a /tmp
    // of its own, where a build under /tmp is not to be seen.
    std::string binary = session.dir() + "/halcyra";
    std::error_code ec;
    std::filesystem::copy_file(HALCYRA_BINARY, binary, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return -1;
    chmod(binary.c_str(), 0755);
    return session.Spawn({"sh", "-c", "exec \"$0\" 2>>\"$1\"", binary, stderrPath}, env);
}
#endif

}  // namespace halcyra_test
