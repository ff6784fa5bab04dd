// A program built on the kit (tests/kitdemo) on a real X server: its window
// on screen, its input through XTest, its pop-up menu, and the loss of the
// server.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <tuple>

#include "Point.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

using halcyra_test::LineProcess;
using halcyra_test::XvfbServer;

namespace {

// The first window (depth first) for which pred holds.
Window find_window(Display *dpy, Window top, const std::function<bool(Window)> &pred) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, top, &r, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        if (pred(children[i]))
            found = children[i];
        else
            found = find_window(dpy, children[i], pred);
    }
    if (children) XFree(children);
    return found;
}

bool named(Display *dpy, Window w, const char *name) {
    char *got = nullptr;
    bool same = XFetchName(dpy, w, &got) && got && std::strcmp(got, name) == 0;
    if (got) XFree(got);
    return same;
}

bool mapped_popup(Display *dpy, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.override_redirect && a.map_state == IsViewable && a.width > 20;
}

struct Kit {
    XvfbServer server;
    Display *dpy = nullptr;
    std::unique_ptr<LineProcess> program;
    Window window = 0;

    explicit Kit(XvfbServer::Options options) : server(options) {
        if (!server.ok()) return;
        dpy = platform::x11::connect_display(server.name()).Take();
        if (!dpy) return;
        program = std::make_unique<LineProcess>(std::vector<std::string>{HALCYRA_KITDEMO}, server.Env());
        if (program->WaitLine("ready", std::chrono::seconds(10)).empty()) return;
        halcyra_test::wait_until([&] {
            window = find_window(dpy, DefaultRootWindow(dpy), [&](Window w) { return named(dpy, w, "Kit demo"); });
            return window != 0;
        });
    }
    ~Kit() {
        program.reset();
        if (dpy) platform::x11::close_connection(dpy);
    }
    bool ok() const { return server.ok() && dpy && window; }

    // Mapped and all its ancestors too: input can reach it. (A window manager
    // places a window before it maps it.)
    bool Viewable() {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
    }
    BPoint Origin() {
        int x = -1, y = -1;
        Window child;
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return BPoint((float)x, (float)y);
    }
    void Move(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XSync(dpy, False);
    }
    void Button(bool down) {
        XTestFakeButtonEvent(dpy, 1, down, 0);
        XSync(dpy, False);
    }
    void Click(int x, int y) {
        Move(x, y);
        Button(true);
        Button(false);
    }
    void Key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, 0);
        XTestFakeKeyEvent(dpy, code, False, 0);
        XSync(dpy, False);
    }
    // The window's framebuffer as the program holds it.
    bool Dump(std::vector<uint32> *pixels, int *w, int *h) {
        char path[] = "/tmp/halcyra-kit-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return false;
        close(fd);
        program->Send(std::string("dump ") + path);
        bool ok = !program->WaitLine(std::string("dumped ") + path).empty();
        std::ifstream in(path, std::ios::binary);
        ok = ok && (in >> *w >> *h) && in.get() == '\n';
        if (ok) {
            pixels->resize((size_t)*w * *h);
            in.read(reinterpret_cast<char *>(pixels->data()), (std::streamsize)(pixels->size() * 4));
            ok = in.gcount() == (std::streamsize)(pixels->size() * 4);
        }
        unlink(path);
        return ok;
    }
};

#define REQUIRE_KIT(k)                                                               \
    do {                                                                             \
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";       \
        ASSERT_TRUE((k).ok()) << "the demo did not come up: " << (k).server.error(); \
    } while (0)

struct Screen {
    int depth;
    bool openbox;
};
std::string screen_name(const ::testing::TestParamInfo<Screen> &info) {
    return "depth" + std::to_string(info.param.depth) + (info.param.openbox ? "_openbox" : "_nowm");
}

class KitOnScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(KitOnScreen, WindowShowsItsFramebufferExactlyAt100_100) {
    Kit k({GetParam().depth, 1024, 768, GetParam().openbox});
    REQUIRE_KIT(k);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return k.Origin() == BPoint(100, 100); }))
        << k.Origin().x << "," << k.Origin().y;
    std::vector<uint32> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(k.Dump(&pixels, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(k.dpy, k.window, &attrs));
    int bad = -1;
    EXPECT_TRUE(halcyra_test::wait_until([&] {
        bad = halcyra_test::count_screen_mismatches(k.dpy, 100, 100, pixels.data(), w, h, attrs.colormap);
        return bad == 0;
    })) << bad
        << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Screens, KitOnScreen,
                         ::testing::Values(Screen{24, false}, Screen{24, true}, Screen{16, false}, Screen{16, true},
                                           Screen{8, false}),
                         screen_name);

class KitInput : public ::testing::TestWithParam<Screen> {};

TEST_P(KitInput, ClicksDragsAndKeysReachTheRightViews) {
    Kit k({GetParam().depth, 1024, 768, GetParam().openbox});
    REQUIRE_KIT(k);
    ASSERT_TRUE(halcyra_test::wait_until([&] { return k.Origin() == BPoint(100, 100) && k.Viewable(); }));
    LineProcess &p = *k.program;

    // The third radio button of the box at (10, 10): its circle's middle.
    k.Click(100 + 10 + 8 + 7, 100 + 10 + 8 + 44 + 9);
    EXPECT_EQ(p.WaitLine("radio"), "radio 2");

    // Keys go to the focused view; Tab moves the focus to the next one. (A
    // window manager may hold a click back before it lets it through, so
    // wait for the focus before typing.)
    k.Click(100 + 160 + 30, 100 + 10 + 20);
    EXPECT_EQ(p.WaitLine("focus"), "focus A");
    k.Key(XK_Up);
    EXPECT_EQ(p.WaitLine("key"), "key A 1e");
    k.Key(XK_Tab);
    EXPECT_EQ(p.WaitLine("key"), "key A 09");
    EXPECT_EQ(p.WaitLine("focus"), "focus B");
    k.Key(XK_Down);
    EXPECT_EQ(p.WaitLine("key"), "key B 1f");
    k.Key(XK_Return);
    EXPECT_EQ(p.WaitLine("key"), "key B 0a");

    // Press in the mouse view at (160, 60), drag far outside, release there.
    k.Move(100 + 160 + 65, 100 + 60 + 40);
    p.Forget();
    k.Button(true);
    EXPECT_EQ(p.WaitLine("down"), "down 65 40");
    EXPECT_EQ(p.WaitLine("getmouse 65 40 1"), "getmouse 65 40 1");
    k.Move(700, 600);
    EXPECT_EQ(p.WaitLine("moved 440 440"), "moved 440 440 1");
    EXPECT_EQ(p.WaitLine("getmouse 440 440 1"), "getmouse 440 440 1");
    k.Move(900, 20);
    EXPECT_EQ(p.WaitLine("getmouse 640 -140 1"), "getmouse 640 -140 1");
    k.Button(false);
    EXPECT_EQ(p.WaitLine("up"), "up 640 -140");
    EXPECT_EQ(p.WaitLine("getmouse 640 -140 0"), "getmouse 640 -140 0");
}

INSTANTIATE_TEST_SUITE_P(Screens, KitInput, ::testing::Values(Screen{24, false}, Screen{24, true}), screen_name);

TEST(KitMenu, MenuNearTheScreenEdgeStaysOnScreenPicksAndCloses) {
    Kit k({24});
    REQUIRE_KIT(k);
    LineProcess &p = *k.program;
    k.Move(1020, 760);
    p.Send("menu 1020 760");
    Window menu = 0;
    ASSERT_TRUE(halcyra_test::wait_until([&] {
        menu = find_window(k.dpy, DefaultRootWindow(k.dpy), [&](Window w) { return mapped_popup(k.dpy, w); });
        return menu != 0;
    }));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(k.dpy, menu, &a));
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.width, 1024);
    EXPECT_LE(a.y + a.height, 768);
    // Its three items share its height; the first is at the top.
    k.Click(a.x + a.width / 2, a.y + a.height / 6);
    EXPECT_EQ(p.WaitLine("menu "), "menu Alpha");
    EXPECT_TRUE(halcyra_test::wait_until([&] { return !mapped_popup(k.dpy, menu); }));
    p.Send("menu?");
    EXPECT_EQ(p.WaitLine("menu-open"), "menu-open 0");
}

TEST(KitMenu, EscapeClosesTheMenuWithoutPicking) {
    Kit k({24});
    REQUIRE_KIT(k);
    LineProcess &p = *k.program;
    k.Move(500, 400);
    // The menu takes the keyboard just after it shows; a key before that
    // goes to the window.
    halcyra_test::watch_focus(k.dpy, k.window);
    p.Send("menu 500 400");
    Window menu = 0;
    ASSERT_TRUE(halcyra_test::wait_until([&] {
        menu = find_window(k.dpy, DefaultRootWindow(k.dpy), [&](Window w) { return mapped_popup(k.dpy, w); });
        return menu != 0;
    }));
    ASSERT_TRUE(halcyra_test::wait_keyboard_grab(k.dpy, k.window)) << "the menu did not take the keyboard";
    k.Key(XK_Escape);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return !mapped_popup(k.dpy, menu); }));
    p.Send("menu?");
    EXPECT_EQ(p.WaitLine("menu-open"), "menu-open 0");
    EXPECT_EQ(p.WaitLine("menu ", std::chrono::milliseconds(200)), "");
}

TEST(KitServerLoss, KillingTheServerEndsTheProgramWithStatusZeroWithinASecond) {
    Kit k({24});
    REQUIRE_KIT(k);
    platform::x11::close_connection(k.dpy);
    k.dpy = nullptr;
    auto start = std::chrono::steady_clock::now();
    k.server.KillServer();
    int status = k.program->Wait(std::chrono::seconds(1));
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(k.program->WaitLine("quit", std::chrono::milliseconds(100)), "quit");
}

// Runs the demo with DISPLAY set to display; its exit status and what it
// wrote to standard error. A demo that wrongly starts on the display is
// killed after 30 s (status 137) rather than hanging the test.
std::pair<int, std::string> run_demo_on(const std::string &display) {
    std::string cmd = "DISPLAY='" + display + "' timeout -s KILL 30 " HALCYRA_KITDEMO " </dev/null 2>&1 >/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string err;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    int status = p ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(KitDisplay, NoDisplayOrAnUnsupportedVisualExitsWithStatusOneAndSaysSo) {
    auto [status, err] = run_demo_on(":9999");
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("halcyra_kitdemo: cannot open display :9999"), std::string::npos) << err;

    // A grey-scale screen has no colours to show.
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer gray({8, 640, 480, false, {"-cc", "0"}});
    ASSERT_TRUE(gray.ok()) << gray.error();
    std::tie(status, err) = run_demo_on(gray.display());
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("cannot open display " + gray.display() + ": unsupported visual"), std::string::npos) << err;
}

}  // namespace
