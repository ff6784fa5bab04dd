// A desktop window that covers the root and that no back end drives: LXQt's
// pcmanfm-qt showing its desktop on Xvfb, on a private session bus with a
// home of its own. The program says so once, keeps setting the root
// underneath, and does not set it again and again because the window hides
// it.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

using halcyra_test::XvfbServer;

namespace {

namespace fs = std::filesystem;

// A session bus of the test's own; every process that talks on it (the
// daemon and what it started) is stopped with it.
class PrivateBus {
public:
    explicit PrivateBus(const std::string &dir) {
        fAddress = "unix:path=" + dir + "/bus";
        fDaemon = halcyra_test::spawn_process(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + fAddress});
        fOk = fDaemon > 0 && halcyra_test::wait_until([&] { return fs::exists(dir + "/bus"); });
    }
    ~PrivateBus() {
        // Helpers the bus started carry its address in their environment.
        std::vector<pid_t> helpers;
        for (pid_t pid : halcyra_test::processes_with_env("DBUS_SESSION_BUS_ADDRESS=" + fAddress))
            if (pid != fDaemon) helpers.push_back(pid);
        halcyra_test::stop_processes(helpers);
        halcyra_test::stop_process(fDaemon);
    }
    bool ok() const { return fOk; }
    const std::string &address() const { return fAddress; }

private:
    std::string fAddress;
    pid_t fDaemon = -1;
    bool fOk = false;
};

bool is_desktop_window(Display *dpy, Window w) {
    Atom typeProp = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy, w, typeProp, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
        data && type == XA_ATOM)
        for (unsigned long i = 0; i < items; i++) found |= reinterpret_cast<unsigned long *>(data)[i] == desktop;
    if (data) XFree(data);
    return found;
}

// A viewable desktop window as large as the screen.
bool desktop_covers_root(Display *dpy) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n)) return false;
    bool covers = false;
    for (unsigned i = 0; i < n && !covers; i++) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
        covers = a.x <= 0 && a.y <= 0 && a.width >= 1024 && a.height >= 768 && is_desktop_window(dpy, children[i]);
    }
    if (children) XFree(children);
    return covers;
}

TEST(CoveredRoot, PcmanfmQtDesktopIsReportedOnceAndTheRootIsSetUnderneathWithoutFighting) {
    for (const char *p : {"Xvfb", "pcmanfm-qt", "dbus-daemon"})
        if (!halcyra_test::program_exists(p)) GTEST_SKIP() << p << " is not installed";
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "faketime is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display *dpy = XOpenDisplay(server.name());
    ASSERT_TRUE(dpy);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });

    char tmpl[] = "/tmp/halcyra-lxqt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    for (const char *d : {"/config", "/data", "/cache", "/runtime"}) fs::create_directories(home + d);
    fs::permissions(home + "/runtime", fs::perms::owner_all);
    {
        PrivateBus bus(home + "/runtime");
        ASSERT_TRUE(bus.ok());
        std::vector<std::string> session = {"HOME=" + home,
                                            "XDG_CONFIG_HOME=" + home + "/config",
                                            "XDG_DATA_HOME=" + home + "/data",
                                            "XDG_CACHE_HOME=" + home + "/cache",
                                            "XDG_RUNTIME_DIR=" + home + "/runtime",
                                            "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                            "XDG_CURRENT_DESKTOP=LXQt",
                                            "QT_QPA_PLATFORM=xcb",
                                            "NO_AT_BRIDGE=1"};

        // The program first: the desktop window comes over a root it holds.
        halcyra_test::DesktopProgram program(server, server.display(), session);
        ASSERT_TRUE(program.ok());
        ASSERT_TRUE(halcyra_test::wait_until(
            [&] { return halcyra_test::root_pixmap_property(dpy, "_XROOTPMAP_ID") != 0; }, std::chrono::seconds(10)))
            << program.Stderr();

        pid_t pcmanfm = server.Spawn({"pcmanfm-qt", "--desktop", "--profile=lxqt"}, session);
        ASSERT_GT(pcmanfm, 0);
        ASSERT_TRUE(halcyra_test::wait_until([&] { return desktop_covers_root(dpy); }, std::chrono::seconds(15)))
            << "pcmanfm-qt showed no desktop window";

        const std::string warning = "covers the root window";
        ASSERT_TRUE(halcyra_test::wait_until([&] { return program.CountLines(warning) >= 1; }, std::chrono::seconds(5)))
            << program.Stderr();
        std::string text = program.Stderr();
        EXPECT_NE(text.find("pcmanfm-qt"), std::string::npos) << text;
        EXPECT_NE(text.find("XDG_CURRENT_DESKTOP=LXQt"), std::string::npos) << text;

        // Every set of the root names a new pixmap: count them for a while
        // (the colour changer looks 12 times a second; a program fighting
        // the window would set the root on every look).
        Atom rootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
        XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
        XSync(dpy, False);
        int sets = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                sets += e.type == PropertyNotify && e.xproperty.atom == rootPmap;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a look every 20 ms over the 3 s
        }
        // The faked clock runs on from noon: one change of the colour of
        // the time may fall in the window.
        EXPECT_LE(sets, 1) << "the root was set " << sets << " times in 3 s under the desktop window";
        // The root underneath holds the program's background.
        Pixmap pm = halcyra_test::root_pixmap_property(dpy, "_XROOTPMAP_ID");
        EXPECT_NE(pm, 0u);
        EXPECT_TRUE(program.Running());
        EXPECT_EQ(program.CountLines(warning), 1) << program.Stderr();
        std::printf("%s", program.Stderr().c_str());
        program.Stop();
        halcyra_test::stop_process(pcmanfm);
        server.Forget(pcmanfm);
    }
    XCloseDisplay(dpy);
    fs::remove_all(home);
}

}  // namespace
