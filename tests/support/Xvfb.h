// A private X server for end-to-end tests and benchmarks.
//
// XvfbServer starts `Xvfb -noreset` on a display number the server picks
// itself (-displayfd, so two suites never collide), optionally with openbox,
// and stops every process it started, by pid, when it goes out of scope —
// also when a test fails. The children also get PR_SET_PDEATHSIG, so they
// end if the test process dies without unwinding. A server killed on purpose
// (KillServer) keeps its display number taken until Stop.
//
// Header-only; needs Xlib (the e2e targets link it).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GraphicsDefs.h"
#include "support/Signals.h"
#include "support/WaitUntil.h"

extern char **environ;

namespace halcyra_test {

inline bool program_exists(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Starts argv with the given variables added to (or replacing) the
// environment. stdoutFd >= 0 becomes the child's standard output; extraFd
// stays open in the child under the same number. Returns the pid, or -1.
inline pid_t spawn_process(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                           int stdoutFd = -1, int extraFd = -1, int stdinFd = -1) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        for (const std::string &kv : env) {
            size_t eq = kv.find('=');
            if (eq == std::string::npos)
                unsetenv(kv.c_str());
            else
                setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            if (stdoutFd < 0 && !std::getenv("HALCYRA_TEST_VERBOSE")) dup2(devnull, STDOUT_FILENO);
        }
        if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
        if (stdinFd >= 0) dup2(stdinFd, STDIN_FILENO);
        if (!std::getenv("HALCYRA_TEST_VERBOSE") && devnull >= 0) dup2(devnull, STDERR_FILENO);
        if (extraFd >= 0) fcntl(extraFd, F_SETFD, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child; returns its exit status (128 + signal when killed), or
// -1 on timeout (the child is left running).
inline int wait_process(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a child: SIGTERM, then SIGKILL after a grace period; always reaped.
inline void stop_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    if (pid <= 0) return;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    signal_process(pid, SIGTERM);
    if (wait_process(pid, grace) != -1) return;
    signal_process(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class XvfbServer {
public:
    struct Options {
        int depth = 24;
        int width = 1024;
        int height = 768;
        bool openbox = false;
        std::vector<std::string> serverArgs = {};  // more Xvfb arguments, such as -cc 0
    };

    XvfbServer() : XvfbServer(Options{}) {}
    explicit XvfbServer(Options options) : fOptions(options) { Start(); }
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    static bool Available() { return program_exists("Xvfb"); }

    bool ok() const { return fServer > 0 && !fDisplay.empty() && (!fOptions.openbox || fOpenbox > 0); }
    const std::string &display() const { return fDisplay; }
    const char *name() const { return fDisplay.c_str(); }
    const std::string &error() const { return fError; }
    pid_t serverPid() const { return fServer; }
    const Options &options() const { return fOptions; }

    // The environment a client of this server needs.
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        more.insert(more.begin(), "DISPLAY=" + fDisplay);
        return more;
    }

    // Starts a process on this display; it is stopped with the server.
    pid_t Spawn(const std::vector<std::string> &argv, std::vector<std::string> env = {}, int stdoutFd = -1) {
        pid_t pid = spawn_process(argv, Env(std::move(env)), stdoutFd);
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }

    // Runs a command on this display and waits; its exit status, or -1.
    int Run(const std::vector<std::string> &argv, std::vector<std::string> env = {},
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        pid_t pid = Spawn(argv, std::move(env));
        if (pid <= 0) return -1;
        int status = wait_process(pid, timeout);
        if (status == -1) stop_process(pid);
        Forget(pid);
        return status;
    }

    // A child that ended on its own no longer needs stopping.
    void Forget(pid_t pid) { std::erase(fChildren, pid); }

    // Kills the X server at once, as a crash would. Its display number stays
    // taken until Stop, so that a program that connects again to the same
    // name finds no server, never one another test started meanwhile.
    //
    // An X server on Linux holds its number by the abstract socket
    // "@/tmp/.X11-unix/X<n>" (with -displayfd it makes no lock file, and it
    // takes the first number whose abstract socket it can bind). Before the
    // kill this process takes a copy of the server's own listening socket
    // (pidfd_getfd) and shuts it for reading, after which a connection to it
    // is refused: the name never comes free while the test runs, and a
    // client is never left waiting on it. Where the copy cannot be had, the
    // name is bound again at once after the kill.
    void KillServer() {
        if (fServer <= 0) return;
        fHeldName = CopyListeningSocket();
        if (fHeldName >= 0) shutdown(fHeldName, SHUT_RD);
        signal_process(fServer, SIGKILL);
        waitpid(fServer, nullptr, 0);
        fServer = -1;
        if (fHeldName < 0) {
            fHeldName = BindName();
            return;
        }
        // Connections the server had not yet accepted wait in the copy's
        // backlog: closed, their clients learn of the loss at once.
        fcntl(fHeldName, F_SETFL, fcntl(fHeldName, F_GETFL) | O_NONBLOCK);
        for (int waiting; (waiting = accept4(fHeldName, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(waiting);
    }

    void Stop() {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) stop_process(*it);
        fChildren.clear();
        if (fOpenbox > 0) stop_process(fOpenbox);
        fOpenbox = -1;
        if (fServer > 0) stop_process(fServer);
        fServer = -1;
        if (fHeldName >= 0) {
            // No server can hold the number while the name is ours: the file
            // socket is the killed server's.
            unlink(("/tmp/.X11-unix/X" + fDisplay.substr(1)).c_str());
            close(fHeldName);
            fHeldName = -1;
        }
    }

    // A window manager is running when _NET_SUPPORTING_WM_CHECK on the root
    // names a window that carries the same property naming itself.
    static bool WindowManagerRunning(Display *dpy) {
        Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        auto get = [&](Window w) -> Window {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            Window result = 0;
            if (XGetWindowProperty(dpy, w, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                    Success &&
                type == XA_WINDOW && items == 1 && data)
                result = (Window) * reinterpret_cast<unsigned long *>(data);
            if (data) XFree(data);
            return result;
        };
        auto old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        Window first = get(DefaultRootWindow(dpy));
        bool running = first && get(first) == first;
        XSync(dpy, False);
        XSetErrorHandler(old);
        return running;
    }

    // Openbox names itself before it manages windows, and places the first
    // windows it manages as it likes: it is ready once it has framed a
    // window of ours exactly where that window asked to be.
    static bool WindowGetsManaged(Display *dpy) {
        Window root = DefaultRootWindow(dpy);
        Window probe = XCreateSimpleWindow(dpy, root, 50, 60, 10, 10, 0, 0, 0);
        XSizeHints *hints = XAllocSizeHints();
        hints->flags = USPosition | PWinGravity;
        hints->x = 50;
        hints->y = 60;
        hints->win_gravity = StaticGravity;
        XSetWMNormalHints(dpy, probe, hints);
        XFree(hints);
        auto placed = [&] {
            Window r, parent, *children = nullptr, child;
            unsigned n = 0;
            if (!XQueryTree(dpy, probe, &r, &parent, &children, &n)) return false;
            if (children) XFree(children);
            int x = -1, y = -1;
            XTranslateCoordinates(dpy, probe, root, 0, 0, &x, &y, &child);
            return parent != root && x == 50 && y == 60;
        };
        // A map request made while the manager is still starting may never
        // be answered, or be answered with a place of its own: ask again
        // until it is placed as asked.
        bool managed = false;
        for (int attempt = 0; attempt < 50 && !managed; attempt++) {
            XUnmapWindow(dpy, probe);
            XMoveWindow(dpy, probe, 50, 60);
            XMapWindow(dpy, probe);
            XSync(dpy, False);
            managed = wait_until(placed, std::chrono::milliseconds(200));
        }
        const Window frame = managed ? TopLevelOf(dpy, probe) : 0;
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
        // The manager's own time: it may still be answering the probe's
        // requests, and once this connection closes the server gives its
        // window's id to the next client, whose first window openbox would
        // then take for the probe (and put it where the probe asked to be).
        // It has done with the probe when it has destroyed its frame.
        return managed && wait_until([&] { return !IsChildOfRoot(dpy, frame); }, std::chrono::seconds(10));
    }

    // The child of the root that holds window (itself when not framed).
    static Window TopLevelOf(Display *dpy, Window window) {
        for (;;) {
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return 0;
            if (children) XFree(children);
            if (parent == root) return window;
            window = parent;
        }
    }
    static bool IsChildOfRoot(Display *dpy, Window window) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n; i++) found = found || children[i] == window;
        if (children) XFree(children);
        return found;
    }

private:
    Options fOptions;
    pid_t fServer = -1;
    pid_t fOpenbox = -1;
    std::string fDisplay;
    int fHeldName = -1;  // the killed server's socket name, kept until Stop
    std::string fError;
    std::vector<pid_t> fChildren;

    // The abstract name of the server's listening socket.
    std::string SocketName() const { return "@/tmp/.X11-unix/X" + fDisplay.substr(1); }

    // A copy of the server's listening socket on its abstract name, or -1.
    int CopyListeningSocket() const {
        // The inode of the socket listening on the name (the connections it
        // accepted carry the name too), then the server's descriptor for it.
        // A line: Num RefCount Protocol Flags Type St Inode Path.
        std::ifstream table("/proc/net/unix");
        std::vector<std::string> inodes;
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string num, refs, protocol, flags, type, state, inode, path;
            if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
            const bool listening = (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
            if (listening && path == SocketName()) inodes.push_back("socket:[" + inode + "]");
        }
        if (inodes.empty()) return -1;
        int pidfd = (int)syscall(SYS_pidfd_open, fServer, 0);
        if (pidfd < 0) return -1;
        int copy = -1;
        std::error_code ec;
        const std::filesystem::path dir = "/proc/" + std::to_string(fServer) + "/fd";
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator() && copy < 0; it.increment(ec)) {
            std::error_code gone;  // a descriptor closed meanwhile
            std::string target = std::filesystem::read_symlink(it->path(), gone).string();
            if (!gone && std::find(inodes.begin(), inodes.end(), target) != inodes.end())
                copy = (int)syscall(SYS_pidfd_getfd, pidfd, std::stoi(it->path().filename().string()), 0);
        }
        close(pidfd);
        return copy;  // close-on-exec, as pidfd_getfd makes it
    }

    // A socket bound to the server's abstract name (not listening, so a
    // connection to it is refused), or -1 when the name is taken.
    int BindName() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        std::string name = SocketName();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        address.sun_path[0] = '\0';
        if (bind(fd, reinterpret_cast<sockaddr *>(&address),
                 (socklen_t)(offsetof(sockaddr_un, sun_path) + name.size())) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Start() {
        if (!Available()) {
            fError = "Xvfb is not installed";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            fError = "pipe failed";
            return;
        }
        std::string screen = std::to_string(fOptions.width) + "x" + std::to_string(fOptions.height) + "x" +
                             std::to_string(fOptions.depth);
        std::vector<std::string> argv = {
            "Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
        argv.insert(argv.end(), fOptions.serverArgs.begin(), fOptions.serverArgs.end());
        fServer = spawn_process(argv, {}, -1, fds[1]);
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[32];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                number.append(buf, (size_t)n);
                if (number.find('\n') != std::string::npos) break;
            }
            if (waitpid(fServer, nullptr, WNOHANG) == fServer) {
                fServer = -1;
                break;
            }
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (fServer <= 0 || number.empty()) {
            fError = "Xvfb did not start";
            Stop();
            return;
        }
        fDisplay = ":" + number;
        if (fOptions.openbox) StartOpenbox();
    }

    void StartOpenbox() {
        if (!program_exists("openbox")) {
            fError = "openbox is not installed";
            return;
        }
        fOpenbox = spawn_process({"openbox", "--sm-disable"}, Env());
        Display *dpy = XOpenDisplay(fDisplay.c_str());
        bool running = dpy && wait_until([&] { return WindowManagerRunning(dpy); }, std::chrono::seconds(10));
        // Openbox names itself before it manages windows: wait until it has
        // framed a window of ours.
        if (running) running = WindowGetsManaged(dpy);
        if (dpy) XCloseDisplay(dpy);
        if (!running) {
            fError = "openbox did not start";
            stop_process(fOpenbox);
            fOpenbox = -1;
        }
    }
};

// A program on a display, talked to through its standard input and output,
// one line at a time. Stopped by pid when it goes out of scope.
class LineProcess {
public:
    LineProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        fcntl(in[1], F_SETFD, FD_CLOEXEC);
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
        fPid = spawn_process(argv, env, out[1], -1, in[0]);
        close(in[0]);
        close(out[1]);
        fIn = in[1];
        fOut = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~LineProcess() {
        if (fIn >= 0) close(fIn);
        if (fPid > 0 && !fExited) stop_process(fPid);
        if (fOut >= 0) close(fOut);
    }
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    pid_t pid() const { return fPid; }
    bool Send(const std::string &line) {
        std::string l = line + "\n";
        return write(fIn, l.data(), l.size()) == (ssize_t)l.size();
    }
    // The first line not yet taken that starts with prefix, waiting up to
    // timeout; "" when none came. Lines before it are kept for later.
    std::string WaitLine(const std::string &prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (size_t i = 0; i < fLines.size(); i++)
                if (fLines[i].rfind(prefix, 0) == 0) {
                    std::string found = fLines[i];
                    fLines.erase(fLines.begin() + (long)i);
                    return found;
                }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{fOut, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fOut, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // The program closed its output (it ended): no line comes now.
            if (n <= 0) return "";
            fPartial.append(buf, (size_t)n);
            size_t nl;
            while ((nl = fPartial.find('\n')) != std::string::npos) {
                fLines.push_back(fPartial.substr(0, nl));
                fPartial.erase(0, nl + 1);
            }
        }
    }
    // Drops every line received so far.
    void Forget() {
        WaitLine("\x01", std::chrono::milliseconds(20));
        fLines.clear();
    }
    // Exit status, or -1 when it did not end within timeout.
    int Wait(std::chrono::milliseconds timeout) {
        int status = wait_process(fPid, timeout);
        if (status != -1) fExited = true;
        return status;
    }

private:
    pid_t fPid = -1;
    int fIn = -1, fOut = -1;
    bool fExited = false;
    std::vector<std::string> fLines;
    std::string fPartial;
};

// A keyboard grab seen from another client: the grab (a menu's) takes the
// focus from the window that had it, which gets a FocusOut of mode
// NotifyGrab. watch_focus before the grab can come; then wait_keyboard_grab
// says whether it came within timeout. Keys sent before it reach the window
// that had the focus, not the grab's.
inline void watch_focus(Display *dpy, Window focused) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, focused, &a)) XSelectInput(dpy, focused, a.your_event_mask | FocusChangeMask);
    XSync(dpy, False);
}
inline bool wait_keyboard_grab(Display *dpy, Window focused,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return wait_until(
        [&] {
            XEvent e;
            while (XCheckTypedWindowEvent(dpy, focused, FocusOut, &e))
                if (e.xfocus.mode == NotifyGrab) return true;
            return false;
        },
        timeout);
}

// Reads a rectangle of the screen (what is visible, windows included).
inline XImage *grab_screen(Display *dpy, int x, int y, int w, int h) {
    return XGetImage(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
}

// The pixel a TrueColor visual shows for a 0xAARRGGBB colour: each channel
// truncated to the visual's bits.
inline unsigned long truecolor_pixel(const Visual *v, uint32 argb) {
    auto ch = [](uint32 value, unsigned long mask) -> unsigned long {
        int bits = std::popcount(mask);
        return (unsigned long)(value >> (8 - bits)) << std::countr_zero(mask);
    };
    return ch((argb >> 16) & 0xff, v->red_mask) | ch((argb >> 8) & 0xff, v->green_mask) | ch(argb & 0xff, v->blue_mask);
}

// The entry of the system colour map nearest to a colour (the lowest index
// of the equally near), by a plain search of all 256.
inline uint8 nearest_system_index(uint32 r, uint32 g, uint32 b) {
    const color_map *map = system_colors();
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; i++) {
        const rgb_color &c = map->color_list[i];
        long dr = (long)c.red - r, dg = (long)c.green - g, db = (long)c.blue - b;
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return (uint8)best;
}

// Counts the pixels of the screen rectangle at (x, y) that differ from a
// framebuffer of w x h 0xAARRGGBB pixels, as the screen's visual shows them;
// on an 8-bit screen through colormap, against the nearest entry of the
// system colour map. -1 when the screen cannot be read.
inline int count_screen_mismatches(Display *dpy, int x, int y, const uint32 *pixels, int w, int h, Colormap colormap) {
    XImage *image = grab_screen(dpy, x, y, w, h);
    if (!image) return -1;
    Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
    const color_map *map = system_colors();
    // An 8-bit screen's colours, asked for once.
    std::vector<XColor> cells;
    if (visual->c_class != TrueColor) {
        cells.resize((size_t)visual->map_entries);
        for (size_t i = 0; i < cells.size(); i++) cells[i].pixel = i;
        XQueryColors(dpy, colormap, cells.data(), (int)cells.size());
    }
    int bad = 0;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            uint32 argb = pixels[(size_t)row * w + col];
            unsigned long got = XGetPixel(image, col, row);
            if (visual->c_class == TrueColor) {
                bad += got != truecolor_pixel(visual, argb);
            } else {
                uint32 r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
                rgb_color want = map->color_list[nearest_system_index(r, g, b)];
                if (got >= cells.size()) {
                    bad++;
                    continue;
                }
                const XColor &shown = cells[got];
                bad +=
                    (shown.red >> 8) != want.red || (shown.green >> 8) != want.green || (shown.blue >> 8) != want.blue;
            }
        }
    XDestroyImage(image);
    return bad;
}

}  // namespace halcyra_test
