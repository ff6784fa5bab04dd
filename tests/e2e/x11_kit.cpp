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
#include <optional>
#include <tuple>

#include "Point.h"
#include "support/KitCases.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

using halcyra_test::LineProcess;
using halcyra_test::XvfbServer;

namespace {

// The first window (depth first) for which pred holds.
Window find_window(Display *dpy, Window top, const std::function<bool(Window)> &pred) {
    // XQueryTree lists only direct children, so the search recurses. The window passed as top is
    // not tested itself.
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    // A failed query counts as no match. The callers here poll, so they simply look again.
    if (!XQueryTree(dpy, top, &r, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        // A child is tested before its own descendants, and a non-zero found ends the loop at
        // every level on the way back.
        if (pred(children[i]))
            found = children[i];
        else
            found = find_window(dpy, children[i], pred);
    }
    // Xlib allocates the list and leaves the pointer null when there are no children.
    if (children) XFree(children);
    return found;
}

// Compares the WM_NAME property. A window without one gives no match, and the string from Xlib is
// freed whether or not it matched.
bool named(Display *dpy, Window w, const char *name) {
    char *got = nullptr;
    bool same = XFetchName(dpy, w, &got) && got && std::strcmp(got, name) == 0;
    if (got) XFree(got);
    return same;
}

// An override-redirect window is one that window managers leave alone, as menus are. IsViewable
// requires its ancestors to be mapped as well, and the width test passes over windows of 20 pixels
// or less.
bool mapped_popup(Display *dpy, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.override_redirect && a.map_state == IsViewable && a.width > 20;
}

// The demo on a private Xvfb, where the program places its window itself.
struct Kit : halcyra_test::KitScreen {
    // Declared first, so destroyed last: the program and the test's connection are gone before
    // their server.
    XvfbServer server;
    Display *dpy = nullptr;
    std::unique_ptr<LineProcess> program_;
    Window window = 0, menu = 0;

    // Each step needs the one before. An early return leaves window at 0, which makes ok() false,
    // so the constructor itself reports nothing.
    explicit Kit(XvfbServer::Options options) : server(options) {
        if (!server.ok()) return;
        dpy = platform::x11::connect_display(server.name()).Take();
        if (!dpy) return;
        program_ = std::make_unique<LineProcess>(std::vector<std::string>{HALCYRA_KITDEMO}, server.Env());
        if (program_->WaitLine("ready", std::chrono::seconds(10)).empty()) return;
        // The search covers the whole tree and not just the root's children, because a window
        // manager puts the window inside a frame of its own. On a timeout window stays 0.
        halcyra_test::wait_until([&] {
            window = find_window(dpy, DefaultRootWindow(dpy), [&](Window w) { return named(dpy, w, "Kit demo"); });
            return window != 0;
        });
    }
    ~Kit() override {
        program_.reset();
        // Null when the connection failed or when a test has closed it already.
        if (dpy) platform::x11::close_connection(dpy);
    }
    bool ok() const override { return server.ok() && dpy && window; }
    std::string error() const override { return server.error(); }
    LineProcess &program() override { return *program_; }
    int ScreenWidth() const override { return DisplayWidth(dpy, DefaultScreen(dpy)); }
    int ScreenHeight() const override { return DisplayHeight(dpy, DefaultScreen(dpy)); }

    std::optional<halcyra_test::KitBox> Placement() const override {
        return halcyra_test::KitBox{kFrameLeft, kFrameTop, kWidth, kHeight};
    }
    // Mapped and all its ancestors too: input can reach it. (A window manager
    // places a window before it maps it.)
    std::optional<halcyra_test::KitBox> Shown(const std::vector<uint32> &, int w, int h) override {
        // The position comes from a translation of (0, 0) to root coordinates. The x and y in the
        // attributes are relative to the parent, which is the frame under a window manager.
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable) return std::nullopt;
        int x = -1, y = -1;
        Window child;
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return halcyra_test::KitBox{x, y, w, h};
    }
    int Mismatches(int x, int y, const std::vector<uint32> &pixels, int w, int h) override {
        XWindowAttributes attrs;
        // The window's colormap gives the screen's pixel values their colours, which matters at
        // depth 8. A failed query returns -1, which can't be mistaken for 0 mismatches.
        if (!XGetWindowAttributes(dpy, window, &attrs)) return -1;
        return halcyra_test::count_screen_mismatches(dpy, x, y, pixels.data(), w, h, attrs.colormap);
    }
    void Move(int x, int y) override {
        // Screen -1 means the one the pointer is on. XSync returns after the server has processed
        // the event, so the next step starts from the new position.
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XSync(dpy, False);
    }
    void Button(bool down) override {
        XTestFakeButtonEvent(dpy, 1, down, 0);
        XSync(dpy, False);
    }
    void Key(KeySym sym) override {
        // XTest fakes physical keys, so the symbol is first turned into the keycode that this
        // server's keyboard map gives it.
        KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, 0);
        XTestFakeKeyEvent(dpy, code, False, 0);
        XSync(dpy, False);
    }
    std::pair<int, int> KitPoint(int x, int y, const halcyra_test::KitBox &) const override { return {x, y}; }
    // The menu takes the keyboard just after it shows; a key before that
    // goes to the window.
    void BeforeMenu() override { halcyra_test::watch_focus(dpy, window); }
    std::optional<halcyra_test::KitBox> WaitMenu() override {
        // Forgets the menu of an earlier call, so that a stale window is not taken for the new
        // one.
        menu = 0;
        if (!halcyra_test::wait_until([&] {
                menu = find_window(dpy, DefaultRootWindow(dpy), [&](Window w) { return mapped_popup(dpy, w); });
                return menu != 0;
            }))
            return std::nullopt;
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, menu, &a)) return std::nullopt;
        // For a pop-up directly under the root, the attributes' position is already in screen
        // coordinates.
        return halcyra_test::KitBox{a.x, a.y, a.width, a.height};
    }
    bool WaitMenuGone(const halcyra_test::KitBox &) override {
        // Works on the window WaitMenu found. An unmapped menu and a destroyed one both count as
        // gone.
        return halcyra_test::wait_until([&] { return !mapped_popup(dpy, menu); });
    }
    bool WaitMenuKeyboard() override { return halcyra_test::wait_keyboard_grab(dpy, window); }
};

// A macro, because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which has to
// be the test. A missing Xvfb skips; a demo that fails on an installed one is a failure.
#define REQUIRE_KIT(k)                                                               \
    do {                                                                             \
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";       \
        ASSERT_TRUE((k).ok()) << "the demo did not come up: " << (k).server.error(); \
    } while (0)

struct Screen {
    int depth;
    bool openbox;
};
// Screen{16, true} becomes "depth16_openbox". GoogleTest needs these names to be unique and made
// of letters, digits and underscores.
std::string screen_name(const ::testing::TestParamInfo<Screen> &info) {
    return "depth" + std::to_string(info.param.depth) + (info.param.openbox ? "_openbox" : "_nowm");
}

class KitOnScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(KitOnScreen, WindowShowsItsFramebufferExactlyAt100_100) {
    Kit k({GetParam().depth, 1024, 768, GetParam().openbox});
    REQUIRE_KIT(k);
    halcyra_test::kit_shows_its_framebuffer_exactly(k);
}

INSTANTIATE_TEST_SUITE_P(Screens, KitOnScreen,
                         ::testing::Values(Screen{24, false}, Screen{24, true}, Screen{16, false}, Screen{16, true},
                                           Screen{8, false}),
                         screen_name);

class KitInput : public ::testing::TestWithParam<Screen> {};

TEST_P(KitInput, ClicksDragsAndKeysReachTheRightViews) {
    Kit k({GetParam().depth, 1024, 768, GetParam().openbox});
    REQUIRE_KIT(k);
    halcyra_test::kit_input_reaches_the_right_views(k);
}

INSTANTIATE_TEST_SUITE_P(Screens, KitInput, ::testing::Values(Screen{24, false}, Screen{24, true}), screen_name);

TEST(KitMenu, MenuNearTheScreenEdgeStaysOnScreenPicksAndCloses) {
    Kit k({24});
    REQUIRE_KIT(k);
    halcyra_test::kit_menu_near_the_edge_stays_on_screen_picks_and_closes(k);
}

TEST(KitMenu, EscapeClosesTheMenuWithoutPicking) {
    Kit k({24});
    REQUIRE_KIT(k);
    halcyra_test::kit_escape_closes_the_menu_without_picking(k);
}

TEST(KitServerLoss, KillingTheServerEndsTheProgramWithStatusZeroWithinASecond) {
    Kit k({24});
    REQUIRE_KIT(k);
    // The test's own connection goes first, so that the test doesn't meet the loss itself. The
    // null pointer then keeps ~Kit from closing it a second time.
    platform::x11::close_connection(k.dpy);
    k.dpy = nullptr;
    // Taken before the kill, so the one-second bound covers the server's end as well as the
    // program's.
    auto start = std::chrono::steady_clock::now();
    k.server.KillServer();
    int status = k.program().Wait(std::chrono::seconds(1));
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The line tells an orderly quit from a bare exit with status 0.
    EXPECT_EQ(k.program().WaitLine("quit", std::chrono::milliseconds(100)), "quit");
}

// Runs the demo with DISPLAY set to display; its exit status and what it
// wrote to standard error. A demo that wrongly starts on the display is
// killed after 30 s (status 137) rather than hanging the test.
std::pair<int, std::string> run_demo_on(const std::string &display) {
    // The order of the redirections matters: standard error is first sent to the pipe, then
    // standard output alone goes to /dev/null. The other way round both would be lost.
    std::string cmd = "DISPLAY='" + display + "' timeout -s KILL 30 " HALCYRA_KITDEMO " </dev/null 2>&1 >/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string err;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    int status = p ? pclose(p) : -1;
    // A demo ended by a signal, or a popen that failed, gives -1, which no real exit status
    // equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(KitDisplay, NoDisplayOrAnUnsupportedVisualExitsWithStatusOneAndSaysSo) {
    // This half needs no server, so it runs before the check for Xvfb can skip the rest.
    auto [status, err] = run_demo_on(":9999");
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("halcyra_kitdemo: cannot open display :9999"), std::string::npos) << err;

    // A grey-scale screen has no colours to show.
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    // The -cc option sets the class of the root visual; 0 is StaticGray.
    XvfbServer gray({8, 640, 480, false, {"-cc", "0"}});
    ASSERT_TRUE(gray.ok()) << gray.error();
    std::tie(status, err) = run_demo_on(gray.display());
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("cannot open display " + gray.display() + ": unsupported visual"), std::string::npos) << err;
}

}  // namespace
