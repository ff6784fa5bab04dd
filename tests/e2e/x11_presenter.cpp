// The X11 presenter against a real X server (Xvfb), driven directly through
// the Presenter interface with surfaces the tests fill themselves.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppDefs.h"
#include "GraphicsDefs.h"
#include "InterfaceDefs.h"
#include "display/x11/X11Presenter.h"
#include "support/Descriptors.h"
#include "support/PresenterCapture.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

using halcyra_test::Capture;
using halcyra_test::fill_pattern;
using halcyra_test::key;
using halcyra_test::open_descriptors;
using halcyra_test::XvfbServer;
using platform::InputEvent;
using platform::X11Presenter;

namespace {

// Reads the pixels under the surface's own mutex, so the caller must not hold it: std::mutex can't
// be locked twice by one thread.
int count_mismatches(Display *dpy, int x, int y, platform::Surface &s, Colormap colormap) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return halcyra_test::count_screen_mismatches(dpy, x, y, s.pixels.data(), s.width, s.height, colormap);
}

// The screen position of the content's top-left corner, whatever frame surrounds it. The initial
// (-1, -1) matches none of the positions the tests wait for.
BPoint content_origin(Display *dpy, Window w) {
    int x = -1, y = -1;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return BPoint((float)x, (float)y);
}

// The presenter under test and the test itself use separate connections to one private server. The
// second one plays the outside world: it fakes input, reads the screen and looks at the windows'
// properties.
struct Fixture {
    XvfbServer server;
    std::unique_ptr<X11Presenter> presenter;
    Display *dpy = nullptr;  // the test's own connection
    Capture capture;

    explicit Fixture(XvfbServer::Options options, bool shm = true) : server(options) {
        if (!server.ok()) return;
        // A failed Open or connection leaves a null pointer, which ok() reports. The sink hands
        // the presenter's input events to capture, where the tests wait for them.
        presenter = X11Presenter::Open(server.name(), {capture.Sink(), {}, {}}, shm).Take();
        dpy = platform::x11::connect_display(server.name()).Take();
    }
    ~Fixture() {
        // The capture member is declared after presenter and would be destroyed before it.
        // Resetting the presenter here ends it while the object its sink writes to still exists.
        presenter.reset();
        if (dpy) platform::x11::close_connection(dpy);
    }
    bool ok() const { return server.ok() && presenter && dpy; }
};

// Has to expand inside the test, since skipping and failing both return from the enclosing
// function. The fixture is built before the check and so must cope with a server that did not
// start.
#define REQUIRE_SERVER(f)                                                                \
    do {                                                                                 \
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";           \
        ASSERT_TRUE((f).ok()) << "could not start the X server: " << (f).server.error(); \
    } while (0)

// The first three fields set up the server and the presenter; space is the colour space the
// presenter must then report.
struct PixelCase {
    int depth;
    bool openbox;
    bool shm;
    color_space space;
};

class PixelExact : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelExact, WindowContentLandsAtItsPointAsItsFramebuffer) {
    const PixelCase &c = GetParam();
    Fixture f({c.depth, 1024, 768, c.openbox}, c.shm);
    REQUIRE_SERVER(f);
    EXPECT_EQ(f.presenter->ColorSpace(), c.space);
    EXPECT_EQ(f.presenter->UsesSharedMemory(), c.shm);
    // The fixture's options asked for the window manager, so the presenter has to have found it on
    // its own through the server.
    EXPECT_EQ(f.presenter->WindowManagerRunning(), c.openbox);

    platform::Surface surface;
    fill_pattern(surface, 240, 132, 7);
    platform::WindowSpec spec;
    // BRect edges are inclusive: 100 to 339 is 240 columns and 100 to 231 is 132 rows, the size of
    // the surface.
    spec.frame = BRect(100, 100, 339, 231);
    spec.title = "pixels";
    spec.resizable = false;
    f.presenter->OpenWindow(key(1), spec, &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 239, 131));
    f.presenter->Flush(key(1));
    Window xid = f.presenter->NativeWindow(key(1));
    ASSERT_NE(xid, 0u);
    // At depth 8 a screen pixel is an index, so the comparison needs the colormap the window uses.
    Colormap colormap = f.presenter->NativeColormap(key(1));

    // A window manager maps and places the window on its own time.
    EXPECT_TRUE(halcyra_test::wait_until([&] { return content_origin(f.dpy, xid) == BPoint(100, 100); }))
        << content_origin(f.dpy, xid).x << "," << content_origin(f.dpy, xid).y;
    EXPECT_TRUE(halcyra_test::wait_until([&] { return count_mismatches(f.dpy, 100, 100, surface, colormap) == 0; }))
        << count_mismatches(f.dpy, 100, 100, surface, colormap) << " pixels differ";

    // A partial present changes only its rectangle.
    fill_pattern(surface, 240, 132, 99);
    // The surface now holds the new pattern everywhere, but only this rectangle is presented. Rows
    // 20 to 131 reach the last row of the window.
    f.presenter->Present(key(1), BRect(10, 20, 25, 151 - 20));  // 16 x 112
    f.presenter->Flush(key(1));
    // What the screen should show is the old pattern with the new pixels copied in for the
    // rectangle alone. Its first pixel, (10, 20), is at index 20 * 240 + 10 = 4810. A present that
    // copied too much would show up as mismatches outside.
    platform::Surface expected;
    fill_pattern(expected, 240, 132, 7);
    for (int y = 20; y <= 131; y++)
        for (int x = 10; x <= 25; x++) expected.pixels[(size_t)y * 240 + x] = surface.pixels[(size_t)y * 240 + x];
    // Checked once, without polling: the window is in place by now, and Flush must not return
    // before the pixels are on screen.
    EXPECT_EQ(count_mismatches(f.dpy, 100, 100, expected, colormap), 0);
    f.presenter->CloseWindow(key(1));
}

// Shared memory is tried at each depth, and the path without it at 24 and 16. The window manager
// joins at 24 and 16, with shared memory.
INSTANTIATE_TEST_SUITE_P(Depths, PixelExact,
                         ::testing::Values(PixelCase{24, false, true, B_RGB32}, PixelCase{24, true, true, B_RGB32},
                                           PixelCase{16, false, true, B_RGB16}, PixelCase{16, true, true, B_RGB16},
                                           PixelCase{15, false, true, B_RGB15}, PixelCase{8, false, true, B_CMAP8},
                                           PixelCase{24, false, false, B_RGB32}, PixelCase{16, false, false, B_RGB16}),
                         [](const auto &info) {
                             // PixelCase{16, false, false, B_RGB16} becomes "depth16_nowm_put".
                             return "depth" + std::to_string(info.param.depth) +
                                    (info.param.openbox ? "_openbox" : "_nowm") + (info.param.shm ? "_shm" : "_put");
                         });

TEST(X11Presenter, ExposedContentIsRepaintedFromTheFramebuffer) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    platform::Surface surface;
    fill_pattern(surface, 200, 100, 3);
    platform::WindowSpec spec;
    spec.frame = BRect(100, 100, 299, 199);
    f.presenter->OpenWindow(key(1), spec, &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 199, 99));
    f.presenter->Flush(key(1));
    ASSERT_TRUE(halcyra_test::wait_until([&] { return count_mismatches(f.dpy, 100, 100, surface, 0) == 0; }));

    // Another client covers the window and goes away; nobody presents again.
    XSetWindowAttributes a{};
    // Override-redirect puts the window exactly where it is asked for. It spans 50 to 449 across
    // and 50 to 349 down, so it hides the whole test window at 100 to 299 by 100 to 199.
    a.override_redirect = True;
    a.background_pixel = 0x123456;
    Window cover = XCreateWindow(f.dpy, DefaultRootWindow(f.dpy), 50, 50, 400, 300, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(f.dpy, cover);
    XSync(f.dpy, False);
    // Proves that the cover really hid the content. Without this the last check could pass
    // although nothing had been repainted.
    EXPECT_GT(count_mismatches(f.dpy, 100, 100, surface, 0), 0);
    // Uncovering makes the server send Expose events, and the presenter has to answer them from
    // the surface it was given at OpenWindow.
    XDestroyWindow(f.dpy, cover);
    XSync(f.dpy, False);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return count_mismatches(f.dpy, 100, 100, surface, 0) == 0; }));
}

// Returns the property's bytes, or an empty string when it is absent or has another type. The
// length 1024 counts 32-bit units, so up to 4096 bytes are read. Items is a byte count for text
// properties, which have format 8.
std::string utf8_property(Display *dpy, Window w, const char *name, const char *type) {
    Atom prop = XInternAtom(dpy, name, False), t = XInternAtom(dpy, type, False), actual;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, t, &actual, &format, &items, &after, &data) == Success &&
        actual == t && data)
        out.assign(reinterpret_cast<char *>(data), items);
    // Xlib can hand back a buffer even when the type check fails, so it is freed apart from that
    // check.
    if (data) XFree(data);
    return out;
}

TEST(X11Presenter, TitledWindowCarriesNameSizeAndPositionHints) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    platform::Surface surface;
    fill_pattern(surface, 120, 80, 1);
    platform::WindowSpec spec;
    spec.frame = BRect(100, 100, 219, 179);
    spec.title = "Halcyra \xe2\x80\x93 caf\xc3\xa9";  // en dash, e acute
    spec.resizable = false;
    spec.zoomable = false;
    f.presenter->OpenWindow(key(1), spec, &surface);
    Window xid = f.presenter->NativeWindow(key(1));
    ASSERT_NE(xid, 0u);
    // The window manager is offered moving, minimising and closing only.
    {
        // The property's type is an atom of the same name, so motif is passed twice.
        Atom motif = XInternAtom(f.dpy, "_MOTIF_WM_HINTS", False), type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        ASSERT_EQ(XGetWindowProperty(f.dpy, xid, motif, 0, 5, False, motif, &type, &format, &items, &after, &data),
                  Success);
        ASSERT_EQ(items, 5u);
        // Xlib returns format 32 data as an array of long, even where long has 64 bits. Reading it
        // as 32-bit integers would go wrong there.
        const long *hint = reinterpret_cast<const long *>(data);
        EXPECT_EQ(hint[0], 1);           // functions given
        // The sum is 44. Resizing (2) and maximising (16) are missing because the spec turned
        // resizable and zoomable off.
        EXPECT_EQ(hint[1], 4 | 8 | 32);  // move, minimise, close
        XFree(data);
    }
    EXPECT_EQ(utf8_property(f.dpy, xid, "_NET_WM_NAME", "UTF8_STRING"), spec.title);
    // The older property of type STRING holds Latin-1. The e acute shrinks from two UTF-8 bytes to
    // the single byte E9, and the en dash, which Latin-1 lacks, becomes a question mark.
    EXPECT_EQ(utf8_property(f.dpy, xid, "WM_NAME", "STRING"), "Halcyra ? caf\xe9");

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(f.dpy, xid, &hints, &supplied));
    // Window managers tend to respect a position marked as the user's, where they might choose
    // their own for an unmarked one.
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_TRUE(hints.flags & PWinGravity);
    // With static gravity the requested point is that of the content, not of the frame's corner,
    // so a decorated window still has its content at (100, 100).
    EXPECT_EQ(hints.win_gravity, StaticGravity);
    // A window that can't be resized says so through equal minimum and maximum sizes: 219 - 100 +
    // 1 = 120 by 179 - 100 + 1 = 80.
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 120);
    EXPECT_EQ(hints.max_width, 120);
    EXPECT_EQ(hints.min_height, 80);
    EXPECT_EQ(hints.max_height, 80);

    f.presenter->SetTitle(key(1), "Autre");
    f.presenter->Flush(key(1));
    EXPECT_EQ(utf8_property(f.dpy, xid, "_NET_WM_NAME", "UTF8_STRING"), "Autre");
}

TEST(X11Presenter, StaleWindowManagerCheckIsNoWindowManager) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    // A running window manager sets this property on the root to the id of a window of its own,
    // and the same property on that window to the same id. The test builds that arrangement by
    // hand, one half at a time.
    Atom check = XInternAtom(f.dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Window root = DefaultRootWindow(f.dpy);
    // A window that does not name itself, then one that is gone.
    Window w = XCreateSimpleWindow(f.dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(f.dpy, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&w), 1);
    // The presenter asks over another connection, and the server doesn't order requests between
    // the two. The sync makes sure the change is in place before the question.
    XSync(f.dpy, False);
    EXPECT_FALSE(f.presenter->WindowManagerRunning());
    // Now the window names itself, so both halves agree. The changed answer also shows that the
    // presenter looks again on each call.
    XChangeProperty(f.dpy, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&w), 1);
    XSync(f.dpy, False);
    EXPECT_TRUE(f.presenter->WindowManagerRunning());
    // The root's property stays behind with the id of a window that no longer exists. Asking about
    // that id is an X error, which the presenter has to survive and take as no window manager.
    XDestroyWindow(f.dpy, w);
    XSync(f.dpy, False);
    EXPECT_FALSE(f.presenter->WindowManagerRunning());
}

// Sends the press and the release together, and returns once the server has processed both.
void fake_key(Display *dpy, KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XSync(dpy, False);
}

// The parameter tells whether openbox runs on the server.
class Input : public ::testing::TestWithParam<bool> {};

TEST_P(Input, MouseAndKeysReachTheWindowWithAndWithoutWindowManager) {
    Fixture f({24, 1024, 768, GetParam()});
    REQUIRE_SERVER(f);
    platform::Surface surface;
    fill_pattern(surface, 200, 150, 5);
    platform::WindowSpec spec;
    spec.frame = BRect(100, 100, 299, 249);
    f.presenter->OpenWindow(key(1), spec, &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 199, 149));
    f.presenter->Flush(key(1));
    Window xid = f.presenter->NativeWindow(key(1));
    // The coordinates below count on this origin: screen (150, 160) less (100, 100) is (50, 60) in
    // the window.
    ASSERT_TRUE(halcyra_test::wait_until([&] { return content_origin(f.dpy, xid) == BPoint(100, 100); }));
    // Focus: the window manager's, or the presenter's own without one.
    ASSERT_TRUE(halcyra_test::wait_until([&] {
        Window focus;
        int revert;
        XGetInputFocus(f.dpy, &focus, &revert);
        return focus == xid;
    }));

    // Press inside, drag far outside while held, release there.
    // (A window manager busy with the new window may hold its frame back for
    // a moment: wait until the point is over a window, then move until the
    // window sees it.)
    XTestFakeMotionEvent(f.dpy, -1, 150, 160, 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] {
        Window r, child = 0;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(f.dpy, DefaultRootWindow(f.dpy), &r, &child, &rx, &ry, &wx, &wy, &mask);
        return child != 0;
    }));
    // A default event has what == 0, which stands for nothing received yet and keeps the loop
    // going.
    InputEvent inside;
    for (int attempt = 0; attempt < 30 && inside.what == 0; attempt++) {
        // Moving to the same point twice would give no motion event, so each attempt first steps
        // one pixel aside. The predicate accepts only the second position.
        XTestFakeMotionEvent(f.dpy, -1, 149, 159, 0);
        XTestFakeMotionEvent(f.dpy, -1, 150, 160, 0);
        XSync(f.dpy, False);
        inside = f.capture.WaitFor(
            [](BWindow *w, const InputEvent &e) {
                return w == key(1) && e.what == B_MOUSE_MOVED && e.where == BPoint(50, 60);
            },
            100);
    }
    ASSERT_EQ(inside.what, (uint32)B_MOUSE_MOVED);
    XTestFakeButtonEvent(f.dpy, 1, True, 0);
    XSync(f.dpy, False);
    InputEvent down =
        f.capture.WaitFor([](BWindow *w, const InputEvent &e) { return w == key(1) && e.what == B_MOUSE_DOWN; });
    ASSERT_EQ(down.what, (uint32)B_MOUSE_DOWN);
    EXPECT_EQ(down.where, BPoint(50, 60));
    EXPECT_EQ(down.screenWhere, BPoint(150, 160));
    // The state in an X button event describes the buttons just before it. The presenter therefore
    // has to add the button on a press and take it away on a release.
    EXPECT_EQ(down.buttons, B_PRIMARY_MOUSE_BUTTON);
    EXPECT_EQ(down.clicks, 1);

    // The held button keeps the pointer grabbed for the window, so moves outside still reach it.
    // Window coordinates then run past its 200 by 150 size: (600, 500) less (100, 100) is (500,
    // 400).
    XTestFakeMotionEvent(f.dpy, -1, 600, 500, 0);
    XSync(f.dpy, False);
    InputEvent moved = f.capture.WaitFor(
        [](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_MOVED && e.screenWhere == BPoint(600, 500); });
    ASSERT_EQ(moved.what, (uint32)B_MOUSE_MOVED);
    EXPECT_EQ(moved.where, BPoint(500, 400));
    EXPECT_EQ(moved.buttons, B_PRIMARY_MOUSE_BUTTON);
    // Pointer() gives screen coordinates, unlike the where of an event.
    platform::PointerState held = f.presenter->Pointer();
    EXPECT_EQ(held.where, BPoint(600, 500));
    EXPECT_EQ(held.buttons, (uint32)B_PRIMARY_MOUSE_BUTTON);

    XTestFakeButtonEvent(f.dpy, 1, False, 0);
    XSync(f.dpy, False);
    InputEvent up = f.capture.WaitFor([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_UP; });
    ASSERT_EQ(up.what, (uint32)B_MOUSE_UP);
    EXPECT_EQ(up.where, BPoint(500, 400));
    EXPECT_EQ(up.buttons, 0);
    {
        // In the order they happened: the press, the moves while held, the
        // release.
        std::lock_guard<std::mutex> lock(f.capture.mutex);
        // Equal neighbours are merged, because the number of moves varies: down, moved, moved, up
        // becomes three entries. Moves without a button are left out, since the pointer also moved
        // before the press.
        std::vector<uint32> order;
        for (auto &[w, e] : f.capture.events)
            if (e.what == B_MOUSE_DOWN || e.what == B_MOUSE_UP || (e.what == B_MOUSE_MOVED && e.buttons))
                if (order.empty() || order.back() != e.what) order.push_back(e.what);
        EXPECT_EQ(order, (std::vector<uint32>{B_MOUSE_DOWN, B_MOUSE_MOVED, B_MOUSE_UP}));
    }
    // Two quick presses at one place inside: a single, then a double click.
    XTestFakeMotionEvent(f.dpy, -1, 180, 180, 0);
    // Drops the press of the drag, so that the list read below holds the two new presses alone.
    f.capture.Clear();
    for (int i = 0; i < 2; i++) {
        XTestFakeButtonEvent(f.dpy, 1, True, 0);
        XTestFakeButtonEvent(f.dpy, 1, False, 0);
    }
    XSync(f.dpy, False);
    // The result isn't looked at here: if no double click arrives, the comparison below fails and
    // shows the counts that did.
    f.capture.WaitFor([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN && e.clicks == 2; });
    {
        std::lock_guard<std::mutex> lock(f.capture.mutex);
        std::vector<int32> clicks;
        for (auto &[w, e] : f.capture.events)
            if (e.what == B_MOUSE_DOWN) clicks.push_back(e.clicks);
        EXPECT_EQ(clicks, (std::vector<int32>{1, 2}));
    }

    // Nothing is held now and the point lies outside the window, so no motion event of the window
    // tells the presenter about it. Pointer() must still know the position.
    XTestFakeMotionEvent(f.dpy, -1, 700, 20, 0);
    XSync(f.dpy, False);
    platform::PointerState free = f.presenter->Pointer();
    EXPECT_EQ(free.where, BPoint(700, 20));
    EXPECT_EQ(free.buttons, 0u);

    // The symbol to type and the text its key-down event must carry. The arrows arrive as single
    // control bytes, and Return as a newline where Xlib's own lookup would give a carriage return.
    struct KeyCase {
        KeySym sym;
        std::string bytes;
    };
    const KeyCase keys[] = {{XK_Up, "\x1e"},     {XK_Down, "\x1f"}, {XK_Left, "\x1c"},
                            {XK_Right, "\x1d"},  {XK_Tab, "\t"},    {XK_Return, "\n"},
                            {XK_Escape, "\x1b"}, {XK_a, "a"},       {XK_space, " "}};
    for (const KeyCase &k : keys) {
        // Without this, the wait could be satisfied by the event of the key before.
        f.capture.Clear();
        fake_key(f.dpy, k.sym);
        InputEvent e =
            f.capture.WaitFor([](BWindow *w, const InputEvent &e) { return w == key(1) && e.what == B_KEY_DOWN; });
        EXPECT_EQ(e.bytes, k.bytes) << "keysym " << k.sym;
        // The cast to unsigned char keeps a byte from turning into a negative number where char is
        // signed.
        EXPECT_EQ(e.rawChar, (int32)(unsigned char)k.bytes[0]);
    }
    // Shift gives the shifted text and the modifier.
    f.capture.Clear();
    // Shift is held around the letter. The wait takes the first key-down after the clear, so the
    // press of Shift must not produce one of its own.
    KeyCode shift = XKeysymToKeycode(f.dpy, XK_Shift_L);
    XTestFakeKeyEvent(f.dpy, shift, True, 0);
    fake_key(f.dpy, XK_a);
    XTestFakeKeyEvent(f.dpy, shift, False, 0);
    XSync(f.dpy, False);
    InputEvent shifted = f.capture.WaitFor([](BWindow *, const InputEvent &e) { return e.what == B_KEY_DOWN; });
    EXPECT_EQ(shifted.bytes, "A");
    // The raw character is that of the key without modifiers, while bytes holds the shifted text.
    EXPECT_EQ(shifted.rawChar, 'a');
    EXPECT_TRUE(shifted.modifiers & B_SHIFT_KEY);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, Input, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "openbox" : "nowm"; });

TEST(X11Presenter, CloseRequestFromTheWindowManagerBecomesQuitRequested) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    platform::Surface surface;
    fill_pattern(surface, 50, 50, 1);
    platform::WindowSpec spec;
    spec.frame = BRect(10, 10, 59, 59);
    f.presenter->OpenWindow(key(3), spec, &surface);
    Window xid = f.presenter->NativeWindow(key(3));
    // Builds the message by which a window manager asks a window to close: type WM_PROTOCOLS,
    // format 32, with the WM_DELETE_WINDOW atom as its first value.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(f.dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(f.dpy, "WM_DELETE_WINDOW", False);
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is the presenter's connection. The window need not be shown for that.
    XSendEvent(f.dpy, xid, False, NoEventMask, &e);
    XSync(f.dpy, False);
    InputEvent quit =
        f.capture.WaitFor([](BWindow *w, const InputEvent &e) { return e.what == B_QUIT_REQUESTED && w == key(3); });
    EXPECT_EQ(quit.what, (uint32)B_QUIT_REQUESTED);
}

TEST(X11Presenter, GrabbingPopupGetsAllInputRelativeToItself) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    platform::Surface surface, menu;
    fill_pattern(surface, 200, 150, 5);
    fill_pattern(menu, 80, 60, 9);
    platform::WindowSpec spec;
    spec.frame = BRect(100, 100, 299, 249);
    f.presenter->OpenWindow(key(1), spec, &surface);
    f.presenter->ShowWindow(key(1));
    platform::WindowSpec popup;
    popup.kind = platform::WindowKind::Popup;
    // 80 by 60 pixels, the size of the menu surface. It ends at (1019, 759), inside the 1024 by
    // 768 screen and clear of the first window.
    popup.frame = BRect(940, 700, 1019, 759);  // near the bottom right corner
    popup.grab = true;
    f.presenter->OpenWindow(key(2), popup, &menu);
    f.presenter->ShowWindow(key(2));
    f.presenter->Present(key(2), BRect(0, 0, 79, 59));
    f.presenter->Flush(key(2));
    Window pxid = f.presenter->NativeWindow(key(2));
    XWindowAttributes attrs;
    XGetWindowAttributes(f.dpy, pxid, &attrs);
    // The window manager must neither move nor frame a pop-up. Save-under suggests to the server
    // that it keep what lies beneath.
    EXPECT_TRUE(attrs.override_redirect);
    EXPECT_TRUE(attrs.save_under);
    EXPECT_EQ(count_mismatches(f.dpy, 940, 700, menu, 0), 0);

    // A click over the other window still goes to the popup.
    XTestFakeMotionEvent(f.dpy, -1, 150, 150, 0);
    XTestFakeButtonEvent(f.dpy, 1, True, 0);
    XTestFakeButtonEvent(f.dpy, 1, False, 0);
    XSync(f.dpy, False);
    InputEvent down = f.capture.WaitFor([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN; });
    ASSERT_EQ(down.what, (uint32)B_MOUSE_DOWN);
    {
        std::lock_guard<std::mutex> lock(f.capture.mutex);
        // Goes through each press received, so that one delivered to the window below as well
        // would also be noticed.
        for (auto &[w, e] : f.capture.events) {
            if (e.what == B_MOUSE_DOWN) {
                EXPECT_EQ(w, key(2));
            }
        }
    }
    // Relative to the grabbing pop-up the click is at (-790, -550). Negative values are how a
    // click outside the menu can be recognised.
    EXPECT_EQ(down.where, BPoint(150 - 940, 150 - 700));
    EXPECT_EQ(down.screenWhere, BPoint(150, 150));
    // The keyboard has to be grabbed too: the key must arrive at the pop-up although another
    // window is open.
    fake_key(f.dpy, XK_Escape);
    InputEvent esc =
        f.capture.WaitFor([](BWindow *w, const InputEvent &e) { return w == key(2) && e.what == B_KEY_DOWN; });
    EXPECT_EQ(esc.bytes, "\x1b");

    // Hidden, it lets go: input reaches the window below again.
    f.presenter->HideWindow(key(2));
    // The pointer hasn't moved since the click at (150, 150), so the next one belongs at (50, 50)
    // in the first window. It follows at once, so the grab must have ended by the time HideWindow
    // returns.
    f.capture.Clear();
    XTestFakeButtonEvent(f.dpy, 1, True, 0);
    XTestFakeButtonEvent(f.dpy, 1, False, 0);
    XSync(f.dpy, False);
    InputEvent below = f.capture.WaitFor([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN; });
    EXPECT_EQ(below.where, BPoint(50, 50));
    std::lock_guard<std::mutex> lock(f.capture.mutex);
    for (auto &[w, e] : f.capture.events) {
        if (e.what == B_MOUSE_DOWN) {
            EXPECT_EQ(w, key(1));
        }
    }
}

TEST(X11Presenter, LosingTheServerCallsTheHandlerAndEndsRequests) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    // The handler doesn't run in the test's thread, so the counter is guarded by a mutex and the
    // test waits on the condition variable.
    f.presenter->SetConnectionLostHandler([&] {
        std::lock_guard<std::mutex> lock(m);
        calls++;
        cv.notify_all();
    });
    platform::Surface surface;
    fill_pattern(surface, 100, 100, 2);
    platform::WindowSpec spec;
    spec.frame = BRect(0, 0, 99, 99);
    f.presenter->OpenWindow(key(1), spec, &surface);
    f.presenter->ShowWindow(key(1));
    // Closed before the server dies, so that the loss is met by the presenter alone. The null
    // pointer tells ~Fixture that nothing is left to close.
    platform::x11::close_connection(f.dpy);
    f.dpy = nullptr;

    auto start = std::chrono::steady_clock::now();
    f.server.KillServer();
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a handler that ran before the wait began. No request is made
        // meanwhile: the presenter has to notice the loss unprompted.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(1), [&] { return calls > 0; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(f.presenter->ConnectionLost());
    // Requests after the loss return at once instead of waiting forever.
    f.presenter->Present(key(1), BRect(0, 0, 99, 99));
    f.presenter->Flush(key(1));
    f.presenter->CloseWindow(key(1));
    (void)f.presenter->Pointer();
    // The handler refers to m, cv and calls, which are declared after the fixture and destroyed
    // before it. The presenter is shut down while they still exist.
    f.presenter->Shutdown();
    // Neither the requests made after the loss nor the shutdown may call the handler again.
    EXPECT_EQ(calls, 1);
}

// The server may die while the program is still starting, before it has set
// a handler: the loss is not forgotten. The handler is called once: at once
// when the presenter thread has already ended on the loss, else as it ends.
TEST(X11Presenter, AHandlerSetAfterTheLossIsCalledAtOnce) {
    Fixture f({24});
    REQUIRE_SERVER(f);
    platform::x11::close_connection(f.dpy);
    f.dpy = nullptr;
    f.server.KillServer();
    // Makes sure the loss has already been noticed when the handler is set, which is the case
    // under test.
    ASSERT_TRUE(halcyra_test::wait_until([&] { return f.presenter->ConnectionLost(); }, std::chrono::seconds(2)));
    // Atomic, because the call may come from this thread or from the presenter's.
    std::atomic<int> calls{0};
    f.presenter->SetConnectionLostHandler([&] { calls++; });
    EXPECT_TRUE(halcyra_test::wait_until([&] { return calls.load() > 0; }, std::chrono::seconds(5)));
    // Counting after the shutdown gives a wrong second call, one from each thread, time to show.
    f.presenter->Shutdown();
    EXPECT_EQ(calls.load(), 1);
}

// The presenter thread closes the connection it found lost, socket and all,
// before it ends: a presenter that lost its connection leaves the process
// with the descriptors it had, each time.
TEST(X11Presenter, ALostConnectionLeavesNoDescriptorBehind) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display *dpy = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(dpy);
    // Counted after the test's own connection is open, so its socket is part of the baseline.
    const int before = open_descriptors();
    // Each round is held against the same baseline, so a descriptor left by one presenter also
    // shows in the rounds after it.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("presenter " + std::to_string(i));
        auto presenter = X11Presenter::Open(server.name(), {}).Take();
        ASSERT_TRUE(presenter);
        platform::Surface surface;
        fill_pattern(surface, 60, 40, (uint32)i);
        platform::WindowSpec spec;
        spec.frame = BRect(0, 0, 59, 39);
        presenter->OpenWindow(key(1), spec, &surface);
        presenter->ShowWindow(key(1));
        presenter->Present(key(1), BRect(0, 0, 59, 39));
        presenter->Flush(key(1));
        const unsigned long window = presenter->NativeWindow(key(1));
        ASSERT_NE(window, 0u);
        // Killed while it waits for events: only its own thread can see it.
        XKillClient(dpy, window);
        // XKillClient makes the server drop the connection that created the window. The server
        // lives on, and so does the test's connection.
        XSync(dpy, False);
        ASSERT_TRUE(halcyra_test::wait_until([&] { return presenter->ConnectionLost(); }, std::chrono::seconds(2)));
        presenter->CloseWindow(key(1));
        // The surface is declared after the presenter and would be destroyed first, so the window
        // is closed and the presenter ended before the round is over. The count follows without a
        // wait: the socket must be gone when the destructor returns.
        presenter.reset();
        EXPECT_EQ(open_descriptors(), before);
    }
    platform::x11::close_connection(dpy);
}

TEST(X11Presenter, NoServerIsAnErrorNotACrash) {
    // The failure has to come back from Open itself as a false result with a reason, and not as an
    // exit of the process or a presenter that fails later.
    auto p = X11Presenter::Open(":9999", {});
    EXPECT_FALSE(p);
    EXPECT_EQ(p.Reason(), "cannot connect");
}

}  // namespace
