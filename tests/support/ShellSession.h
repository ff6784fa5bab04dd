// The desktop shells that draw a GSettings background, headless, for the
// tests of what the user sees: GNOME Shell on X11 (on an Xvfb) and nested on
// Wayland (its window on an Xvfb, its own Xwayland for X clients), Cinnamon
// (cinnamon-session with only its background daemon, csd-background),
// MATE's caja drawing the desktop, and Budgie (budgie-wm and budgie-panel).
//
// Each runs in a private DesktopSession (home, XDG directories, session bus,
// an Xvfb on a number of its own) with a system bus of its own too: where
// /run/systemd/seats exists, GNOME Shell takes systemd for running and gives
// up at start without a system bus to reach.
//
// The nested GNOME Shell runs in private mount and network namespaces, since
// its Xwayland takes the first display number free in /tmp (and the abstract
// socket of that name), which must never be one another X server of the
// machine has. The namespaces' /tmp is a directory of the session's, with
// the session's own directory and the Xvfb's socket bound back in and a lock
// file that keeps Xwayland off the Xvfb's number. Its clients enter the
// namespaces with nsenter; the session bus is a socket in the session's
// directory, reached from both sides.
//
// Before the shell starts, the session's settings show a one-colour picture
// of the test's, as a user's own picture; the shell is ready once that
// picture fills its desktop. A shell that ends during its start-up is started
// once more (GNOME Shell was seen to crash at a first start, in its dconf
// worker thread), and the restart is said on standard output; a second end
// fails the start.
//
// Everything is stopped by pid with the session, however the test ends: its
// children, then what D-Bus activation or the shell started (found by the
// session's XDG_RUNTIME_DIR in /proc/PID/environ), then the buses and the X
// server.
//
// Header-only; needs Xlib and the platform's PNG writer.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "display/headless/HeadlessPresenter.h"
#include "support/DesktopSession.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// A rectangle of the screen, [x0, x1) x [y0, y1).
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// What the X server's screen shows, 0xRRGGBB a pixel.
struct ShellScreen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        return pixels[(size_t)y * (size_t)width + (size_t)x];
    }
    // The share of the area (but the hole), every fourth pixel each way,
    // that is exactly color.
    double Share(uint32_t color, Area area, Area hole = {}) const {
        long hits = 0, all = 0;
        for (int y = area.y0; y < area.y1; y += 4)
            for (int x = area.x0; x < area.x1; x += 4) {
                if (hole.Holds(x, y)) continue;
                all++;
                hits += at(x, y) == color;
            }
        return all ? (double)hits / (double)all : 0;
    }
    // The colour seen most in the area (but the hole), and its share.
    uint32_t Commonest(Area area, Area hole, double *share) const {
        std::vector<std::pair<uint32_t, long>> counts;
        long all = 0;
        for (int y = area.y0; y < area.y1; y += 4)
            for (int x = area.x0; x < area.x1; x += 4) {
                if (hole.Holds(x, y)) continue;
                all++;
                uint32_t p = at(x, y);
                bool found = false;
                for (auto &c : counts)
                    if (c.first == p) {
                        c.second++;
                        found = true;
                        break;
                    }
                if (!found && counts.size() < 4096) counts.push_back({p, 1});
            }
        std::pair<uint32_t, long> best{0, 0};
        for (const auto &c : counts)
            if (c.second > best.second) best = c;
        *share = all ? (double)best.second / (double)all : 0;
        return best.first;
    }
    bool SavePng(const std::string &path) const {
        return !empty() && platform::headless::write_png(path.c_str(), pixels.data(), width, height).Ok();
    }
};

enum class Shell { GnomeX11, GnomeWayland, Cinnamon, Mate, Budgie };

struct ShellTraits {
    const char *name;            // for messages
    const char *currentDesktop;  // XDG_CURRENT_DESKTOP of the session
    const char *schema;          // where the shell reads its background
    const char *path;            // the schema's keys in dconf
    bool pictureFilename;        // MATE: a path in picture-filename; the others a URI in picture-uri
    bool showsColourOnly;        // a background with no picture reaches the screen (else: black)
    int width, height;           // of the screen
    Area desktop;                // where only the desktop shows: no panel, icons or notification
    int fadeMs;                  // the shell's own cross-fade from one background to the next
};

class ShellSession {
public:
    static const ShellTraits &Traits(Shell shell) {
        // Where only the desktop shows. GNOME Shell: below the top bar and
        // the notification that the session runs as root. Cinnamon and
        // Budgie: above the panel at the bottom. caja: right of its icons.
        static const ShellTraits gnomeX11{.name = "GNOME Shell on X11",
                                          .currentDesktop = "GNOME",
                                          .schema = "org.gnome.desktop.background",
                                          .path = "/org/gnome/desktop/background/",
                                          .pictureFilename = false,
                                          .showsColourOnly = true,
                                          .width = 1024,
                                          .height = 768,
                                          .desktop = {0, 130, 1024, 768},
                                          .fadeMs = 0};
        static const ShellTraits gnomeWayland{.name = "GNOME Shell on Wayland",
                                              .currentDesktop = "GNOME",
                                              .schema = "org.gnome.desktop.background",
                                              .path = "/org/gnome/desktop/background/",
                                              .pictureFilename = false,
                                              .showsColourOnly = true,
                                              .width = 800,
                                              .height = 600,
                                              .desktop = {0, 130, 800, 600},
                                              .fadeMs = 0};
        static const ShellTraits cinnamon{.name = "Cinnamon",
                                          .currentDesktop = "X-Cinnamon",
                                          .schema = "org.cinnamon.desktop.background",
                                          .path = "/org/cinnamon/desktop/background/",
                                          .pictureFilename = false,
                                          .showsColourOnly = true,
                                          .width = 1024,
                                          .height = 768,
                                          .desktop = {0, 0, 1024, 720},
                                          .fadeMs = 1400};
        static const ShellTraits mate{.name = "MATE (caja)",
                                      .currentDesktop = "MATE",
                                      .schema = "org.mate.background",
                                      .path = "/org/mate/desktop/background/",
                                      .pictureFilename = true,
                                      .showsColourOnly = true,
                                      .width = 1024,
                                      .height = 768,
                                      .desktop = {160, 0, 1024, 768},
                                      .fadeMs = 500};
        static const ShellTraits budgie{.name = "Budgie",
                                        .currentDesktop = "Budgie:GNOME",
                                        .schema = "org.gnome.desktop.background",
                                        .path = "/org/gnome/desktop/background/",
                                        .pictureFilename = false,
                                        .showsColourOnly = false,
                                        .width = 1024,
                                        .height = 768,
                                        .desktop = {0, 0, 1024, 720},
                                        .fadeMs = 1000};
        switch (shell) {
            case Shell::GnomeX11: return gnomeX11;
            case Shell::GnomeWayland: return gnomeWayland;
            case Shell::Cinnamon: return cinnamon;
            case Shell::Mate: return mate;
            case Shell::Budgie: break;
        }
        return budgie;
    }

    // The programs a session of this shell needs that are not installed,
    // "" when none.
    static std::string Missing(Shell shell) {
        std::vector<const char *> needed = {"dbus-daemon", "Xvfb", "gsettings", "dconf", "xwininfo"};
        switch (shell) {
            case Shell::GnomeX11: needed.insert(needed.end(), {"gnome-shell", "gdbus"}); break;
            case Shell::GnomeWayland:
                needed.insert(needed.end(), {"gnome-shell", "gdbus", "Xwayland", "unshare", "nsenter"});
                break;
            case Shell::Cinnamon:
                needed.insert(needed.end(), {"cinnamon-session", "cinnamon", "csd-background"});
                break;
            case Shell::Mate: needed.push_back("caja"); break;
            case Shell::Budgie: needed.insert(needed.end(), {"budgie-wm", "budgie-panel"}); break;
        }
        std::string missing;
        for (const char *p : needed)
            if (!program_exists(p)) missing += std::string(missing.empty() ? "" : ", ") + p;
        if (shell == Shell::Cinnamon && access(kCinnamonBackgroundAutostart, R_OK) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + kCinnamonBackgroundAutostart;
        return missing;
    }

    // A session of the shell whose background is at first a picture all of
    // userPicture (0xRRGGBB); the shell is started and ready when ok().
    ShellSession(Shell shell, uint32_t userPicture)
        : fShell(shell), fTraits(Traits(shell)), fSession(SessionOptions(shell)) {
        if (!fSession.ok()) {
            Fail(fSession.error());
            return;
        }
        fDisplay = XOpenDisplay(fSession.DisplayName().c_str());
        if (!fDisplay) {
            Fail("cannot open " + fSession.DisplayName());
            return;
        }
        // Windows of the shell come and go while we look at them.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        if (!StartSystemBus() || !ShowUserPicture(userPicture)) return;
        if (wayland() && !StartNamespace()) return;
        auto t0 = std::chrono::steady_clock::now();
        for (int attempt = 0;; attempt++) {
            bool ended = false;
            if (StartShell(userPicture, &ended)) break;
            if (!ended || attempt == 1) return;
            // What the first start left running goes before the second.
            for (pid_t pid : fParts) {
                stop_process(pid);
                fSession.Forget(pid);
            }
            fParts.clear();
            std::printf("[ restart ] %s ended during its start-up (%s); starting it again. Its output:\n%s\n",
                        fTraits.name, fEnd.c_str(), LogTail().c_str());
            std::fflush(stdout);
            fRestarts++;
            fError.clear();
        }
        fReadyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ~ShellSession() {
        if (fDisplay) XCloseDisplay(fDisplay);
        fDisplay = nullptr;
        fSession.Stop();
    }
    ShellSession(const ShellSession &) = delete;
    ShellSession &operator=(const ShellSession &) = delete;

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    const ShellTraits &traits() const { return fTraits; }
    const std::string &dir() const { return fSession.home(); }
    bool wayland() const { return fShell == Shell::GnomeWayland; }
    // How long the shell took until it showed the user's picture, and how
    // often it had to be started again on the way.
    double ReadyMs() const { return fReadyMs; }
    int Restarts() const { return fRestarts; }
    // Whether the shell's own process still runs.
    bool ShellRunning() { return fMain > 0 && waitpid(fMain, nullptr, WNOHANG) == 0; }
    // The last lines the shell wrote.
    std::string LogTail(size_t bytes = 3000) const {
        std::string log = read_file(LogPath());
        return log.size() > bytes ? log.substr(log.size() - bytes) : log;
    }

    // The environment of an X client of the session (besides the session's
    // own): on the nested shell its Xwayland, else the Xvfb.
    std::vector<std::string> ClientEnv() const {
        std::vector<std::string> env = BaseEnv();
        if (wayland())
            env.insert(env.end(), {"DISPLAY=" + fXwayland, "XAUTHORITY=" + fXauthority, "WAYLAND_DISPLAY=" + kSocket,
                                   "XDG_SESSION_TYPE=wayland"});
        return env;
    }

    // Starts an X client in the session (inside its namespaces when nested),
    // with the client environment and env; stopped with the session.
    pid_t Spawn(const std::vector<std::string> &argv, std::vector<std::string> env = {}, int stdoutFd = -1) {
        std::vector<std::string> all = ClientEnv();
        all.insert(all.end(), env.begin(), env.end());
        return fSession.Spawn(Inside(argv), all, stdoutFd);
    }
    // Runs an X client so and waits for its end; its exit status (-1 after
    // the timeout), its standard output in *output.
    int Run(const std::vector<std::string> &argv, std::string *output = nullptr,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return fSession.Run(Inside(argv), ClientEnv(), output, timeout);
    }
    void Forget(pid_t pid) { fSession.Forget(pid); }

    // gsettings set in the shell's schema, as another program would.
    bool Set(const std::string &key, const std::string &value) {
        return fSession.Run({"gsettings", "set", fTraits.schema, key, value}, BaseEnv()) == 0;
    }
    std::string Get(const std::string &key) {
        std::string out;
        fSession.Run({"gsettings", "get", fTraits.schema, key}, BaseEnv(), &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // A picture all of one colour, as a PNG in the session's directory; its
    // path, "" when it cannot be written.
    std::string WritePicture(const std::string &name, uint32_t color, int width = 320, int height = 240) {
        std::vector<uint32_t> pixels((size_t)width * height, color);
        std::string path = dir() + "/" + name;
        return platform::headless::write_png(path.c_str(), pixels.data(), width, height).Ok() ? path : "";
    }
    // Shows a picture filling the screen, as the shell's own settings would:
    // the picture and how it is placed, in one change.
    bool SetPicture(const std::string &path) {
        if (path.empty()) return false;
        return SetTogether({{fTraits.pictureFilename ? "picture-filename" : "picture-uri",
                             fTraits.pictureFilename ? path : "file://" + path},
                            {"picture-options", "zoom"}});
    }
    // Shows a plain colour, as the shell's own settings would: no picture
    // and the colour, in one change.
    bool SetColour(const std::string &hex) {
        return SetTogether({fTraits.pictureFilename ? std::pair<std::string, std::string>{"picture-filename", ""}
                                                    : std::pair<std::string, std::string>{"picture-options", "none"},
                            {"color-shading-type", "solid"},
                            {"primary-color", hex}});
    }
    // Sets string keys of the schema in one change of dconf's. Set one by
    // one, each key reaches the shell in a change of its own, as far apart
    // as the machine's load makes them; budgie-wm starts a new background
    // for each change it sees, and one that starts while the last still
    // fades in can leave the background before them on the screen for good,
    // showing through any later background without a picture.
    bool SetTogether(const std::vector<std::pair<std::string, std::string>> &keys) {
        std::string file = "[/]\n";
        for (const auto &[key, value] : keys) {
            std::string quoted = "'";
            for (char c : value) {
                if (c == '\'' || c == '\\') quoted += '\\';
                quoted += c;
            }
            file += key + "=" + quoted + "'\n";
        }
        return fSession.Run({"sh", "-c", "printf '%s' \"$0\" | dconf load \"$1\"", file, fTraits.path}, BaseEnv()) == 0;
    }

    ShellScreen Capture() {
        ShellScreen screen;
        if (!fDisplay) return screen;
        XImage *image = grab_screen(fDisplay, 0, 0, fTraits.width, fTraits.height);
        if (!image) return screen;
        screen.width = image->width;
        screen.height = image->height;
        screen.pixels.resize((size_t)image->width * (size_t)image->height);
        bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int y = 0; y < image->height; y++) {
            const uint32_t *row = reinterpret_cast<const uint32_t *>(image->data + (size_t)y * image->bytes_per_line);
            for (int x = 0; x < image->width; x++)
                screen.pixels[(size_t)y * image->width + x] =
                    (uint32_t)(direct ? row[x] : XGetPixel(image, x, y)) & 0xFFFFFFu;
        }
        XDestroyImage(image);
        return screen;
    }

    // Where a shown top-level window titled title lies on the screen, with
    // room for the frame, title bar and shadow a window manager adds; false
    // while there is none.
    bool WindowArea(const std::string &title, Area *area) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!FindWindow(title, &x, &y, &w, &h)) return false;
        *area = {x - 40, y - 80, x + w + 40, y + h + 50};
        return true;
    }

    // The real program in this session, its wall clock fixed by libfaketime
    // at clock (UTC; file times left true), its standard error appended to
    // ProgramLogPath().
    pid_t SpawnHalcyra(const std::string &clock, std::vector<std::string> env = {}) {
        // A copy in the session's directory: inside the namespaces a build
        // under /tmp is not to be seen.
        std::string binary = dir() + "/halcyra";
        std::error_code ec;
        std::filesystem::copy_file(HALCYRA_BINARY, binary, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || faketime_library().empty()) return -1;
        chmod(binary.c_str(), 0755);
        std::string asan = DesktopSession::AsanOptions();
        env.insert(env.begin(),
                   {"TZ=UTC", "LD_PRELOAD=" + faketime_library(), "FAKETIME=" + clock, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                    "NO_FAKE_STAT=1", "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0",
                    "HALCYRA_STDERR=" + ProgramLogPath()});
        // The shell only redirects and becomes the program (same pid); the
        // path comes in through the environment.
        return Spawn({"sh", "-c", "exec \"$0\" 2>>\"$HALCYRA_STDERR\"", binary}, env);
    }
    std::string ProgramLogPath() const { return dir() + "/halcyra.log"; }

private:
    static constexpr const char *kCinnamonBackgroundAutostart =
        "/etc/xdg/autostart/cinnamon-settings-daemon-background.desktop";
    inline static const std::string kSocket = "wayland-halcyra";

    Shell fShell;
    const ShellTraits &fTraits;
    DesktopSession fSession;
    Display *fDisplay = nullptr;
    std::string fError;
    pid_t fHolder = -1;  // the process that holds the namespaces open
    pid_t fMain = -1;    // the shell's own process
    std::string fXwayland, fXauthority;
    double fReadyMs = 0;
    int fRestarts = 0;
    std::string fEnd;           // how the shell ended during its start-up
    std::vector<pid_t> fParts;  // what StartShell started

    static DesktopSession::Options SessionOptions(Shell shell) {
        const ShellTraits &t = Traits(shell);
        DesktopSession::Options o;
        o.width = t.width;
        o.height = t.height;
        o.openbox = false;
        o.env = {std::string("XDG_CURRENT_DESKTOP=") + t.currentDesktop, "XDG_SESSION_TYPE=x11"};
        if (shell == Shell::Cinnamon)
            o.env.insert(o.env.end(), {"XDG_SESSION_DESKTOP=cinnamon", "DESKTOP_SESSION=cinnamon"});
        return o;
    }

    bool Fail(const std::string &why) {
        if (fError.empty()) fError = why;
        return false;
    }
    std::string LogPath() const { return dir() + "/shell.log"; }
    std::string SystemBusAddress() const { return "unix:path=" + fSession.RuntimeDir() + "/system_bus"; }
    std::string PrivateTmp() const { return dir() + "/tmp"; }

    std::vector<std::string> Inside(const std::vector<std::string> &argv) const {
        if (!wayland()) return argv;
        std::vector<std::string> cmd = {"nsenter", "-t", std::to_string(fHolder), "-m", "-n", "--"};
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        return cmd;
    }

    // What every process of the session gets besides the session's own.
    std::vector<std::string> BaseEnv() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + SystemBusAddress()}; }

    // Starts argv as a part of the shell (on the Xvfb), its output appended
    // to the log.
    pid_t SpawnLogged(const std::vector<std::string> &argv) {
        std::vector<std::string> cmd = {"sh", "-c", "exec \"$0\" \"$@\" >>\"$HALCYRA_SHELL_LOG\" 2>&1"};
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        std::vector<std::string> env = BaseEnv();
        env.push_back("HALCYRA_SHELL_LOG=" + LogPath());
        pid_t pid = fSession.Spawn(Inside(cmd), env);
        if (pid > 0) fParts.push_back(pid);
        return pid;
    }

    // A bus of the session's own where the shell looks for the system's.
    bool StartSystemBus() {
        std::string socket = fSession.RuntimeDir() + "/system_bus";
        pid_t bus =
            fSession.Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
        if (bus <= 0 || !wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
            return Fail("the system bus of the session did not start");
        return true;
    }

    bool ShowUserPicture(uint32_t color) {
        std::string path = WritePicture("user.png", color);
        if (path.empty()) return Fail("cannot write the user's picture");
        if (!SetPicture(path)) return Fail("gsettings cannot set the user's picture in " + std::string(fTraits.schema));
        return true;
    }

    // A process holding private mount and network namespaces whose /tmp
    // is the session's tmp directory.
    bool StartNamespace() {
        std::string tmp = PrivateTmp();
        std::string display = fSession.DisplayName().substr(1);
        std::string back = tmp + dir().substr(std::strlen("/tmp"));
        std::string socket = "/tmp/.X11-unix/X" + display;
        std::error_code ec;
        std::filesystem::create_directories(back, ec);
        std::filesystem::create_directories(tmp + "/.X11-unix", ec);
        if (ec) return Fail("cannot make the namespace's /tmp");
        chmod(tmp.c_str(), 01777);
        chmod((tmp + "/.X11-unix").c_str(), 01777);
        // Where the Xvfb's socket is bound, and a lock file naming this
        // (living) process, so that Xwayland passes over the number.
        std::ofstream(tmp + "/.X11-unix/X" + display).close();
        {
            std::ofstream lock(tmp + "/.X" + display + "-lock");
            char line[16];
            std::snprintf(line, sizeof line, "%10d\n", (int)getpid());
            lock << line;
        }
        int fds[2];
        if (pipe(fds) != 0) return Fail("pipe failed");
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const char *script =
            "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$4\" && mount --rbind \"$5\" /tmp && echo ready && "
            "exec sleep 100000";
        fHolder = fSession.Spawn({"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script, "sh",
                                  dir(), back, socket, tmp + "/.X11-unix/X" + display, tmp},
                                 {}, fds[1]);
        close(fds[1]);
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        close(fds[0]);
        if (fHolder <= 0 || out != "ready\n") return Fail("cannot make private mount and network namespaces");
        return true;
    }

    // Starts the shell and waits until it shows the user's picture; *ended
    // when it ended on the way.
    bool StartShell(uint32_t picture, bool *ended) {
        auto timeout = std::chrono::seconds(45);
        fMain = -1;
        if (wayland()) ForgetXwayland();
        pid_t panel = -1;
        switch (fShell) {
            case Shell::GnomeX11: fMain = SpawnLogged({"gnome-shell", "--x11", "--replace"}); break;
            case Shell::GnomeWayland:
                fMain = SpawnLogged({"gnome-shell", "--nested", "--wayland", "--wayland-display=" + kSocket});
                break;
            case Shell::Cinnamon: {
                // Its background daemon alone: csd-background draws only
                // under a session manager.
                std::string autostart = dir() + "/autostart";
                std::error_code ec;
                std::filesystem::create_directories(autostart, ec);
                std::filesystem::copy_file(kCinnamonBackgroundAutostart, autostart + "/background.desktop",
                                           std::filesystem::copy_options::overwrite_existing, ec);
                if (ec) return Fail("cannot prepare the autostart directory: " + ec.message());
                fMain = SpawnLogged({"cinnamon-session", "--session=cinnamon", "--autostart=" + autostart});
                break;
            }
            case Shell::Mate: fMain = SpawnLogged({"caja", "-n", "--force-desktop"}); break;
            case Shell::Budgie: fMain = SpawnLogged({"budgie-wm", "--replace"}); break;
        }
        if (fMain <= 0) return Fail(std::string("cannot start ") + fTraits.name);
        // What an earlier start wrote does not count.
        size_t logStart = read_file(LogPath()).size();
        auto lastAsk = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        std::string waitingFor = "its start";
        bool ready = wait_until(
            [&] {
                int status = 0;
                if (waitpid(fMain, &status, WNOHANG) == fMain) {
                    fEnd = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                               : "exit status " + std::to_string(WEXITSTATUS(status));
                    fSession.Forget(fMain);
                    fMain = -1;
                    *ended = true;
                    return true;
                }
                std::string log = read_file(LogPath());
                log.erase(0, std::min(logStart, log.size()));
                switch (fShell) {
                    case Shell::GnomeX11:
                    case Shell::GnomeWayland:
                        if (log.find("GNOME Shell started") == std::string::npos) return false;
                        if (wayland() && fXwayland.empty() && !FindXwayland()) {
                            waitingFor = "its Xwayland";
                            return false;
                        }
                        // It starts in the overview: leave it, once a second
                        // until the desktop shows.
                        waitingFor = "the desktop, out of the overview";
                        if (std::chrono::steady_clock::now() - lastAsk > std::chrono::seconds(1)) {
                            LeaveOverview();
                            lastAsk = std::chrono::steady_clock::now();
                        }
                        break;
                    case Shell::Cinnamon:
                        waitingFor = "Cinnamon's start";
                        if (log.find("Cinnamon took") == std::string::npos) return false;
                        break;
                    case Shell::Mate: break;
                    case Shell::Budgie:
                        if (panel <= 0) {
                            waitingFor = "budgie-wm";
                            if (!XvfbServer::WindowManagerRunning(fDisplay)) return false;
                            panel = SpawnLogged({"budgie-panel"});
                        }
                        waitingFor = "budgie-panel";
                        int x, y, w, h;
                        if (!FindWindow("budgie-panel", &x, &y, &w, &h, fTraits.width)) return false;
                        break;
                }
                waitingFor = "the user's picture on the desktop";
                return Capture().Share(picture, fTraits.desktop) >= 0.99;
            },
            timeout);
        if (*ended) return Fail(std::string(fTraits.name) + " ended during its start-up (" + fEnd + ")");
        if (!ready) return Fail(std::string(fTraits.name) + " did not start: waited for " + waitingFor);
        return true;
    }

    void LeaveOverview() {
        fSession.Run(
            {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
             "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"},
            BaseEnv(), nullptr, std::chrono::milliseconds(5000));
    }

    // Removes what an Xwayland of an earlier start left in the namespace's
    // /tmp and the runtime directory: its sockets, lock files and authority.
    void ForgetXwayland() {
        fXwayland.clear();
        fXauthority.clear();
        std::string xvfb = fSession.DisplayName().substr(1);
        std::vector<std::filesystem::path> stale;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(PrivateTmp(), ec)) {
            std::string name = e.path().filename();
            if (name.rfind(".X", 0) == 0 && name.ends_with("-lock") && name != ".X" + xvfb + "-lock")
                stale.push_back(e.path());
        }
        for (const auto &e : std::filesystem::directory_iterator(PrivateTmp() + "/.X11-unix", ec))
            if (e.path().filename() != "X" + xvfb) stale.push_back(e.path());
        for (const auto &e : std::filesystem::directory_iterator(fSession.RuntimeDir(), ec))
            if (e.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) stale.push_back(e.path());
        for (const auto &path : stale) std::filesystem::remove(path, ec);
    }

    // The nested shell's Xwayland: the lowest display number in the
    // namespace's /tmp but the Xvfb's, and the authority file mutter wrote.
    bool FindXwayland() {
        int xvfb = std::atoi(fSession.DisplayName().c_str() + 1), lowest = -1;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(PrivateTmp() + "/.X11-unix", ec)) {
            std::string name = e.path().filename();
            if (name.size() < 2 || name[0] != 'X') continue;
            int n = std::atoi(name.c_str() + 1);
            if (n != xvfb && (lowest < 0 || n < lowest)) lowest = n;
        }
        std::string auth;
        for (const auto &e : std::filesystem::directory_iterator(fSession.RuntimeDir(), ec))
            if (e.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) auth = e.path();
        if (lowest < 0 || auth.empty()) return false;
        fXwayland = ":" + std::to_string(lowest);
        fXauthority = auth;
        return true;
    }

    // A shown top-level window titled title (at least minWidth wide): its
    // place and size. On the nested shell, xwininfo asks its Xwayland.
    bool FindWindow(const std::string &title, int *x, int *y, int *w, int *h, int minWidth = 50) {
        if (wayland()) {
            std::string out;
            if (Run({"xwininfo", "-name", title}, &out) != 0) return false;
            const char *keys[4] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
            int *values[4] = {x, y, w, h};
            for (int i = 0; i < 4; i++) {
                size_t at = out.find(keys[i]);
                if (at == std::string::npos) return false;
                *values[i] = std::atoi(out.c_str() + at + std::strlen(keys[i]));
            }
            return *w >= minWidth;
        }
        return FindX11Window(DefaultRootWindow(fDisplay), title, minWidth, x, y, w, h, 0);
    }

    bool FindX11Window(Window parent, const std::string &title, int minWidth, int *x, int *y, int *w, int *h,
                       int depth) {
        Window root, up, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(fDisplay, parent, &root, &up, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n && !found; i++) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(fDisplay, children[i], &a) || a.map_state != IsViewable) continue;
            char *name = nullptr;
            if (XFetchName(fDisplay, children[i], &name) && name) {
                if (title == name && a.width >= minWidth) {
                    Window child;
                    XTranslateCoordinates(fDisplay, children[i], root, 0, 0, x, y, &child);
                    *w = a.width;
                    *h = a.height;
                    found = true;
                }
                XFree(name);
            }
            // Window managers' frames hold the client one or two levels down.
            if (!found && depth < 2) found = FindX11Window(children[i], title, minWidth, x, y, w, h, depth + 1);
        }
        if (children) XFree(children);
        return found;
    }
};

}  // namespace halcyra_test
