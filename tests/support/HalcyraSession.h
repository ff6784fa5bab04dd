// The real program on a private Xvfb (tests/support/Xvfb.h), for the
// window's end-to-end tests and the latency benchmark: runs the binary with
// the clock fixed by faketime and a temporary settings directory, finds its
// windows, reads the screen and drives the pointer and keys with XTest.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <glob.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Xvfb.h"
#include "ui/WindowGeometry.h"

#ifndef HALCYRA_BINARY
#define HALCYRA_BINARY "build/halcyra"
#endif

namespace halcyra_test {

// The preloadable libfaketime, or "" when it is not installed.
inline std::string faketime_library() {
    glob_t g{};
    std::string found;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
    globfree(&g);
    if (found.empty() && access("/usr/lib/faketime/libfaketime.so.1", R_OK) == 0)
        found = "/usr/lib/faketime/libfaketime.so.1";
    return found;
}

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Where the window puts things, in screen coordinates.
constexpr int kContentX = kWindowLeft, kContentY = kWindowTop;
// The top-left pixel of slider i of the panel in view: panel at window x 10,
// sliders 61 down; group x within the panel from the window's table.
inline int slider_left(int groupX, int k) { return kContentX + 10 + groupX + 18 * k; }
constexpr int kSliderTop = kContentY + 39 + 10 + 12;
// A point on the miniature's bezel (a click there opens the pop-up menu),
// and the middle of the miniature's screen.
constexpr int kBezelX = kContentX + 327 + 2, kBezelY = kContentY + 10 + 12;
constexpr int kMiniX = kContentX + 327 + 17, kMiniY = kContentY + 10 + 14;
// At noon the desktop shows the noon colour, by default (224, 224, 255).
constexpr unsigned long kNoon = 0xE0E0FF;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

class HalcyraSession {
public:
    struct Options {
        bool openbox = false;
        const char *clock = "2026-06-21 12:00:00";  // local time at start (UTC)
        std::string settings;                       // file contents, or empty
        std::vector<std::string> env = {};          // more variables for the program
        int width = 800, height = 600;              // of the screen
        int scale = 1;                              // the factor the program is expected to show at
        int depth = 24;                             // of the screen
        std::vector<std::string> serverArgs = {};   // more Xvfb arguments
        std::string display = "";                   // the program's DISPLAY, when not the server's
    };

    HalcyraSession() : HalcyraSession(Options{}) {}
    explicit HalcyraSession(Options options)
        : fOptions(options),
          fServer(XvfbServer::Options{.depth = options.depth,
                                      .width = options.width,
                                      .height = options.height,
                                      .openbox = options.openbox,
                                      .serverArgs = options.serverArgs}) {
        if (!fServer.ok()) {
            fError = fServer.error();
            return;
        }
        char tmpl[] = "/tmp/halcyra-window-XXXXXX";
        if (!mkdtemp(tmpl)) {
            fError = "mkdtemp failed";
            return;
        }
        fDir = tmpl;
        if (!fOptions.settings.empty()) std::ofstream(SettingsPath()) << fOptions.settings;
        fDisplay = XOpenDisplay(fServer.name());
        // Windows of other clients (the program's, the window manager's
        // frames) may go at any moment while we look at them; an error about
        // one must not end the test process.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        if (!fDisplay)
            fError = "cannot open the display";
        else if (faketime_library().empty())
            fError = "libfaketime is not installed";
    }
    ~HalcyraSession() {
        if (fPid > 0) stop_process(fPid);
        if (fDisplay) XCloseDisplay(fDisplay);
        fServer.Stop();
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
    HalcyraSession(const HalcyraSession &) = delete;
    HalcyraSession &operator=(const HalcyraSession &) = delete;

    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    Display *dpy() const { return fDisplay; }
    XvfbServer &server() { return fServer; }
    // The program's DISPLAY for the next Launch (a proxy in front of the
    // server, made once the server is there).
    void SetProgramDisplay(const std::string &display) { fOptions.display = display; }
    std::string SettingsPath() const { return fDir + "/Halcyra settings"; }
    std::vector<std::string> SettingsLines() const {
        std::ifstream in(SettingsPath());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    pid_t pid() const { return fPid; }
    double StartupMs() const { return fStartupMs; }
    Window MainWindow() const { return fWindow; }

    // The program's DISPLAY from now on (a relay to the server, say).
    void UseDisplay(const std::string &display) { fOptions.display = display; }

    // The program's environment (besides DISPLAY, unless UseDisplay named one).
    std::vector<std::string> ProgramEnv() const {
        // libfaketime preloaded into the program itself (the faketime
        // command would run it as a child, out of reach of our signals).
        // Only the wall clock is fixed: the program's timed waits run on the
        // real monotonic clock. File times stay true (NO_FAKE_STAT): with
        // faked ones, fontconfig takes its caches for stale and rewrites the
        // system's cache files, and the next process without faketime (the
        // window manager) rewrites them back, which makes every start slow
        // (0.1 to 0.9 s) while tests run side by side.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        std::vector<std::string> env = {
            "XDG_CONFIG_HOME=" + fDir,
            "TZ=UTC",
            "XDG_CURRENT_DESKTOP",
            "HALCYRA_SCALE",
            "GDK_SCALE",
            "LD_PRELOAD=" + faketime_library(),
            std::string("FAKETIME=") + fOptions.clock,
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1",
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
        env.insert(env.end(), fOptions.env.begin(), fOptions.env.end());
        if (!fOptions.display.empty()) env.push_back("DISPLAY=" + fOptions.display);
        return env;
    }

    // Starts the program (with args) without waiting for it; false (with
    // error()) when it cannot be started.
    bool Start(const std::vector<std::string> &args = {}) {
        std::vector<std::string> argv = {HALCYRA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartCommand(argv);
    }
    // As Start, but argv runs instead of the program itself (a shell that
    // execs it with its streams changed) and counts as the program.
    bool StartCommand(const std::vector<std::string> &argv) {
        fPid = fServer.Spawn(argv, ProgramEnv());
        if (fPid <= 0) {
            fError = "cannot start the program";
            return false;
        }
        return true;
    }

    // Starts the program and waits until its window shows its content at its
    // place; false (with error()) when it does not.
    bool Launch() {
        double t0 = now_ms();
        if (!Start()) return false;
        return WaitShown(t0);
    }
    // Waits until the program started by Start shows its window.
    bool WaitShown(double t0 = now_ms()) {
        fWindow = WaitWindow("Halcyra", 10000);
        // The background's medium grey at the content's corner (on an 8-bit
        // screen the colour map's entry nearest to it).
        unsigned long grey = 0xE0E0E0;
        if (fOptions.depth == 8) {
            rgb_color c = system_colors()->color_list[nearest_system_index(0xE0, 0xE0, 0xE0)];
            grey = ((unsigned long)c.red << 16) | ((unsigned long)c.green << 8) | c.blue;
        }
        const int k = fOptions.scale;
        bool shown = fWindow && wait_until([&] { return Color(kContentX * k + 2, kContentY * k + 2) == grey; },
                                           std::chrono::milliseconds(10000));
        fStartupMs = now_ms() - t0;
        if (!shown) fError = "the window did not appear";
        return shown;
    }
    // Kills the X server at once, as a crash would; our own connection is
    // closed first (Xlib would end the test on its loss).
    void KillServer() {
        if (fDisplay) XCloseDisplay(fDisplay);
        fDisplay = nullptr;
        fServer.KillServer();
    }
    // Waits for the program to end; its exit status, -1 after timeout.
    int WaitExit(int ms = 10000) {
        int status = wait_process(fPid, std::chrono::milliseconds(ms));
        if (status != -1) {
            fServer.Forget(fPid);
            fPid = -1;
        }
        return status;
    }
    // The program's resident memory in MB.
    double ResidentMB() const {
        std::ifstream status("/proc/" + std::to_string(fPid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
        return -1;
    }

    // What the screen shows, 0xRRGGBB.
    unsigned long Pixel(int x, int y) {
        XImage *image = grab_screen(fDisplay, x, y, 1, 1);
        if (!image) return 0xFFFFFFFF;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    // The colour the screen shows, 0xRRGGBB, on any depth: an 8-bit screen's
    // pixel through the colour map installed now.
    unsigned long Color(int x, int y) {
        Visual *visual = DefaultVisual(fDisplay, DefaultScreen(fDisplay));
        if (visual->c_class == TrueColor) return Pixel(x, y);
        unsigned long index = Pixel(x, y);
        int n = 0;
        Colormap *maps = XListInstalledColormaps(fDisplay, DefaultRootWindow(fDisplay), &n);
        XColor c{};
        c.pixel = index;
        if (maps && n > 0) XQueryColor(fDisplay, maps[0], &c);
        if (maps) XFree(maps);
        return ((unsigned long)(c.red >> 8) << 16) | ((unsigned long)(c.green >> 8) << 8) | (c.blue >> 8);
    }
    std::vector<unsigned long> Pixels(Rect r) {
        std::vector<unsigned long> out;
        XImage *image = grab_screen(fDisplay, r.x, r.y, r.w, r.h);
        if (!image) return out;
        for (int y = 0; y < r.h; y++)
            for (int x = 0; x < r.w; x++) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
    // The desktop where no window covers it.
    unsigned long Root() { return Pixel(3, 590); }
    // Milliseconds until the root's red is want, or -1 after ms. One less
    // counts too: the faked clock runs on from noon, and a few seconds later
    // the blend gives the 6 PM colour a weight just above 0, which the
    // truncation shows.
    double WaitRootRed(int want, int ms) {
        double t0 = now_ms();
        for (; now_ms() - t0 < ms; usleep(200)) {
            int red = (int)((Root() >> 16) & 0xFF);
            if (red == want || red == want - 1) return now_ms() - t0;
        }
        return -1;
    }

    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(fDisplay, -1, x, y, 0);
        XFlush(fDisplay);
    }
    void Button(bool down, unsigned button = 1) {
        XTestFakeButtonEvent(fDisplay, button, down ? True : False, 0);
        XFlush(fDisplay);
    }
    // Each event is given its moment, as a hand gives it: the pauses are the
    // click's own, not a wait for anything.
    void Click(int x, int y) {
        MoveTo(x, y);
        usleep(30000);
        Button(true);
        usleep(40000);
        Button(false);
        usleep(30000);
    }
    void Key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(fDisplay, sym);
        XTestFakeKeyEvent(fDisplay, code, True, 0);
        XTestFakeKeyEvent(fDisplay, code, False, 0);
        XFlush(fDisplay);
        usleep(30000);  // the key's moment before the next event
    }

    // Closes the window as the window manager's close button does: with a
    // window manager through _NET_CLOSE_WINDOW, else WM_DELETE_WINDOW sent
    // directly.
    void CloseWindow() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.format = 32;
        if (fOptions.openbox) {
            e.xclient.window = fWindow;
            e.xclient.message_type = XInternAtom(fDisplay, "_NET_CLOSE_WINDOW", False);
            e.xclient.data.l[0] = CurrentTime;
            e.xclient.data.l[1] = 2;
            XSendEvent(fDisplay, DefaultRootWindow(fDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &e);
        } else {
            e.xclient.window = fWindow;
            e.xclient.message_type = XInternAtom(fDisplay, "WM_PROTOCOLS", False);
            e.xclient.data.l[0] = (long)XInternAtom(fDisplay, "WM_DELETE_WINDOW", False);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(fDisplay, fWindow, False, NoEventMask, &e);
        }
        XFlush(fDisplay);
    }

    std::string Title(Window w) {
        Atom utf8 = XInternAtom(fDisplay, "UTF8_STRING", False);
        Atom netName = XInternAtom(fDisplay, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        std::string title;
        if (XGetWindowProperty(fDisplay, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            title.assign((char *)data, n);
            XFree(data);
            if (!title.empty()) return title;
        }
        char *name = nullptr;
        if (XFetchName(fDisplay, w, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }
    Window FindWindow(const std::string &title) { return Find(DefaultRootWindow(fDisplay), title); }
    Window WaitWindow(const std::string &title, int ms) {
        Window w = 0;
        wait_until([&] { return (w = FindWindow(title)) != 0; }, std::chrono::milliseconds(ms));
        return w;
    }
    // A window's place on the screen.
    Rect Geometry(Window w) {
        XWindowAttributes a;
        Rect r;
        if (!XGetWindowAttributes(fDisplay, w, &a)) return r;
        Window child;
        XTranslateCoordinates(fDisplay, w, DefaultRootWindow(fDisplay), 0, 0, &r.x, &r.y, &child);
        r.w = a.width;
        r.h = a.height;
        return r;
    }
    // The shown override-redirect windows (menus), bottom to top.
    std::vector<Window> Popups() {
        std::vector<Window> out;
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(fDisplay, DefaultRootWindow(fDisplay), &root, &parent, &children, &n)) return out;
        for (unsigned int i = 0; i < n; i++) {
            XWindowAttributes a;
            if (XGetWindowAttributes(fDisplay, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }
    // The vertical centres of the lines of text in a menu window, top to
    // bottom: runs of rows holding dark pixels, taller than a rule.
    std::vector<int> TextRows(Window w) {
        Rect r = Geometry(w);
        std::vector<unsigned long> px = Pixels(r);
        std::vector<int> centres;
        int start = -1;
        for (int y = 0; y <= r.h; y++) {
            bool dark = false;
            for (int x = 4; y < r.h && x < r.w - 4 && !dark; x++) {
                unsigned long p = px[(size_t)y * r.w + x];
                int lum = (int)(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
                dark = lum < 100;
            }
            // A dark row spanning the whole inner width is a border or a
            // separator, not text.
            if (dark && y < r.h) {
                int count = 0;
                for (int x = 4; x < r.w - 4; x++) {
                    unsigned long p = px[(size_t)y * r.w + x];
                    count += (int)(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3 < 100;
                }
                if (count > (r.w - 8) * 3 / 4) dark = false;
            }
            if (dark && start < 0) start = y;
            if (!dark && start >= 0) {
                if (y - start >= 4) centres.push_back(r.y + (start + y - 1) / 2);
                start = -1;
            }
        }
        return centres;
    }

private:
    Window Find(Window w, const std::string &title) {
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(fDisplay, w, &root, &parent, &children, &n)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < n && !found; i++) {
            XWindowAttributes a;
            if (XGetWindowAttributes(fDisplay, children[i], &a) && a.map_state == IsViewable &&
                Title(children[i]) == title && a.width > 50)
                found = children[i];
            else
                found = Find(children[i], title);
        }
        if (children) XFree(children);
        return found;
    }

    Options fOptions;
    XvfbServer fServer;
    std::string fError;
    std::string fDir;
    Display *fDisplay = nullptr;
    pid_t fPid = -1;
    Window fWindow = 0;
    double fStartupMs = 0;
};

}  // namespace halcyra_test
