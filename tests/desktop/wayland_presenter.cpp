// The Wayland presenter against a real compositor (sway nested on a private
// Xvfb, support/NestedWayland.h), driven directly through the Presenter
// interface with surfaces the tests fill themselves, as the X11 presenter's
// own tests drive it (tests/e2e/x11_presenter.cpp): the pixels exactly, the
// updates of parts through both buffers, input in the window's and the
// presenter's screen coordinates, a grabbing pop-up that gets every input,
// the loss of the compositor, and no compositor or one that never answers.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "AppDefs.h"
#include "InterfaceDefs.h"
#include "display/wayland/WaylandPresenter.h"
#include "support/FakeWaylandSocket.h"
#include "support/NestedWayland.h"
#include "support/PresenterCapture.h"

using halcyra_test::Capture;
using halcyra_test::fill_pattern;
using halcyra_test::key;
using halcyra_test::NestedWayland;
using halcyra_test::ScreenShot;
using halcyra_test::wait_until;
using platform::InputEvent;
using platform::WaylandPresenter;
using std::chrono::milliseconds;

namespace {

// Copies the pixels under the surface's own mutex, since the presenter may be using the same
// surface meanwhile. The mask drops the top byte, so 0xff102030 becomes 0x102030 and can be
// compared with what a screen shot holds.
std::vector<uint32_t> rgb_of(platform::Surface &s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<uint32_t> out;
    for (uint32 p : s.pixels) out.push_back(p & 0xffffff);
    return out;
}

// One compositor session, the capture of input events and the presenter that feeds it. Members are
// destroyed in reverse order, so the presenter goes first, while the capture its sink leads to and
// the compositor still exist: keep it declared after both.
struct Fixture {
    NestedWayland session{NestedWayland::Compositor::Sway};
    Capture capture;
    std::unique_ptr<WaylandPresenter> presenter;
    std::string why;

    Fixture() {
        // Leaves the presenter null and the reason empty; the session holds its own error, which
        // is why REQUIRE_SWAY asks the session first.
        if (!session.ok()) return;
        // A named string, because Open is handed only a pointer into it and it has to outlive that
        // call.
        const std::string socket = session.Socket();
        platform::Result<std::unique_ptr<WaylandPresenter>> opened =
            WaylandPresenter::Open({.display = socket.c_str(), .timeoutMs = 5000}, {capture.Sink(), {}});
        if (!opened) why = opened.Reason();
        presenter = opened.Take();
    }
    ~Fixture() {
        // Runs before any member is destroyed. A test may have called Shutdown itself, as the one
        // that loses the compositor does, so a second call has to be harmless.
        if (presenter) presenter->Shutdown();
    }
    bool ok() const { return presenter != nullptr; }
    // Where the surface's pixels show on the output: the top-left corner.
    std::pair<int, int> Find(platform::Surface &s, int ms = 5000) {
        // Copied once, before the wait: the surface's mutex is not held while polling, and pixels
        // changed during the wait are not looked for.
        std::vector<uint32_t> want = rgb_of(s);
        ScreenShot shot;
        std::pair<int, int> at{-1, -1};
        // The result is not needed: if time runs out, the place still has a negative x, which
        // callers test for.
        wait_until(
            [&] {
                if (!session.Shot(&shot)) return false;
                at = halcyra_test::find_picture(shot, want, s.width, s.height);
                return at.first >= 0;
            },
            milliseconds(ms));
        return at;
    }
};

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test itself. No sway, or a session that did not start, skips the
// test; a running session the presenter cannot open fails it.
#define REQUIRE_SWAY(f)                                                                                    \
    do {                                                                                                   \
        if (!NestedWayland::Available(NestedWayland::Compositor::Sway)) GTEST_SKIP() << "sway is missing"; \
        if (!(f).session.ok()) GTEST_SKIP() << (f).session.error();                                        \
        ASSERT_TRUE((f).ok()) << (f).why;                                                                  \
    } while (0)

platform::WindowSpec titled(BRect frame) {
    platform::WindowSpec spec;
    spec.frame = frame;
    spec.title = "presenter test";
    // sway tiles windows and gives them sizes of its own, while Find looks for the picture at
    // exactly the surface's width and height.
    spec.resizable = false;
    return spec;
}

TEST(WaylandPresenter, WindowShowsItsSurfaceExactlyAndPartsUpdateThroughBothBuffers) {
    Fixture f;
    REQUIRE_SWAY(f);
    platform::Surface surface;
    fill_pattern(surface, 200, 150, 5);
    // BRect edges are inclusive: 100 to 299 is 200 pixels across and 100 to 249 is 150 down, the
    // size of the surface.
    f.presenter->OpenWindow(key(1), titled(BRect(100, 100, 299, 249)), &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 199, 149));
    f.presenter->Flush(key(1));
    auto at = f.Find(surface);
    ASSERT_GE(at.first, 0) << "the surface's pixels are on no place of the output";
    EXPECT_TRUE(f.presenter->Configured(key(1)));
    // Parts drawn anew one after another: each commit fills the buffer that
    // is free with what changed since it was last on screen.
    for (int round = 0; round < 6; round++) {
        platform::Surface next;
        fill_pattern(next, 200, 150, 100 + round);
        // A 40 by 30 part moved by 30 and 20 each round, so neighbours overlap by 10 pixels both
        // ways. The last, round 5, spans 150 to 189 and 100 to 129, still inside the 200 by 150
        // surface.
        BRect part(round * 30, round * 20, round * 30 + 39, round * 20 + 29);
        {
            // The inner block releases both locks before Present is called, so the presenter is
            // never entered with the surface's mutex held by this thread.
            std::lock_guard<std::mutex> a(surface.mutex), b(next.mutex);
            for (int y = (int)part.top; y <= (int)part.bottom; y++)
                for (int x = (int)part.left; x <= (int)part.right; x++)
                    surface.pixels[(size_t)y * 200 + x] = next.pixels[(size_t)y * 200 + x];
        }
        f.presenter->Present(key(1), part);
        usleep(10000);  // the parts a frame apart, as a program draws them
    }
    f.presenter->Flush(key(1));
    // The whole surface is compared, not just the last part: a buffer that missed an earlier round
    // would show old pixels there, and Find would return a negative place instead of the first
    // one.
    EXPECT_EQ(f.Find(surface), at) << "the window does not show its surface after the updates";
    f.presenter->CloseWindow(key(1));
}

TEST(WaylandPresenter, ClicksAndKeysComeInWindowAndScreenCoordinates) {
    Fixture f;
    REQUIRE_SWAY(f);
    platform::Surface surface;
    fill_pattern(surface, 200, 150, 7);
    f.presenter->OpenWindow(key(1), titled(BRect(100, 100, 299, 249)), &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 199, 149));
    auto [x, y] = f.Find(surface);
    ASSERT_GE(x, 0);
    f.session.EnterOutput();
    f.session.Click(x + 30, y + 40);
    auto [w, down] = f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN; });
    // Stops here if no press came, before the event's other fields are read.
    ASSERT_EQ(down.what, (uint32)B_MOUSE_DOWN);
    EXPECT_EQ(w, key(1));
    EXPECT_EQ(down.where, BPoint(30, 40));
    // The presenter's screen has the window where the kit put it.
    EXPECT_EQ(down.screenWhere, BPoint(130, 140));
    EXPECT_EQ(down.buttons, B_PRIMARY_MOUSE_BUTTON);
    EXPECT_EQ(down.clicks, 1);
    auto [w2, up] = f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_UP; });
    // The buttons still held after the release, so none.
    EXPECT_EQ(up.buttons, 0);
    f.session.Key(XK_a);
    auto [w3, a] = f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_KEY_DOWN; });
    EXPECT_EQ(w3, key(1));
    EXPECT_EQ(a.bytes, "a");
    f.session.Key(XK_Up);
    // Leaves out the first key's event, which would otherwise satisfy this wait too.
    auto [w4, arrow] =
        f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_KEY_DOWN && e.bytes != "a"; });
    EXPECT_EQ(arrow.bytes, std::string(1, (char)B_UP_ARROW));
}

TEST(WaylandPresenter, GrabbingPopupGetsAllInputRelativeToItself) {
    Fixture f;
    REQUIRE_SWAY(f);
    platform::Surface surface, menu;
    fill_pattern(surface, 200, 150, 5);
    fill_pattern(menu, 80, 60, 9);
    f.presenter->OpenWindow(key(1), titled(BRect(100, 100, 299, 249)), &surface);
    f.presenter->ShowWindow(key(1));
    f.presenter->Present(key(1), BRect(0, 0, 199, 149));
    auto [x, y] = f.Find(surface);
    ASSERT_GE(x, 0);
    f.session.EnterOutput();
    // The press that opens a menu gives the serial its grab needs.
    f.session.Click(x + 10, y + 10);
    // Waits for the release, so the press has been handled before the pop-up asks for its grab.
    ASSERT_EQ(f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_UP; }).second.what,
              (uint32)B_MOUSE_UP);
    platform::WindowSpec popup;
    popup.kind = platform::WindowKind::Popup;
    popup.frame = BRect(200, 160, 279, 219);  // 100, 60 into the window
    popup.grab = true;
    f.presenter->OpenWindow(key(2), popup, &menu);
    f.presenter->ShowWindow(key(2));
    f.presenter->Present(key(2), BRect(0, 0, 79, 59));
    auto [mx, my] = f.Find(menu);
    ASSERT_GE(mx, 0) << "the pop-up did not show";
    // Measured from where the window was found, since the compositor chose that place: 200 - 100
    // across, and 160 - 100 down.
    EXPECT_EQ(mx - x, 100);
    EXPECT_EQ(my - y, 60);
    // Drops the click that opened the menu, so the next wait cannot be met by its press.
    f.capture.Clear();
    // A click on the window below goes to the pop-up, relative to it.
    f.session.Click(x + 50, y + 50);
    auto [w, down] = f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN; });
    ASSERT_EQ(down.what, (uint32)B_MOUSE_DOWN);
    EXPECT_EQ(w, key(2));
    // The point lies left of and above the pop-up, so both coordinates are negative: -50 and -10.
    EXPECT_EQ(down.where, BPoint(50 - 100, 50 - 60));
    EXPECT_EQ(down.screenWhere, BPoint(150, 150));
    f.session.Key(XK_Escape);
    auto [we, esc] =
        f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_KEY_DOWN && e.bytes == "\x1b"; });
    EXPECT_EQ(we, key(2));
    // Hidden, it lets go: input reaches the window below again.
    f.presenter->HideWindow(key(2));
    // Forgets the press the pop-up received, which would otherwise be taken for the one that
    // follows.
    f.capture.Clear();
    f.session.Click(x + 60, y + 70);
    auto [wb, below] = f.capture.WaitIn([](BWindow *, const InputEvent &e) { return e.what == B_MOUSE_DOWN; });
    EXPECT_EQ(wb, key(1));
    EXPECT_EQ(below.where, BPoint(60, 70));
}

TEST(WaylandPresenter, LosingTheCompositorCallsTheHandlerAndEndsRequests) {
    Fixture f;
    REQUIRE_SWAY(f);
    // Atomic, as the handler may run on a thread other than the one polling the count.
    std::atomic<int> calls{0};
    f.presenter->SetConnectionLostHandler([&] { calls++; });
    platform::Surface surface;
    fill_pattern(surface, 100, 100, 2);
    f.presenter->OpenWindow(key(1), titled(BRect(0, 0, 99, 99)), &surface);
    f.presenter->ShowWindow(key(1));
    f.session.KillCompositor();
    EXPECT_TRUE(wait_until([&] { return calls.load() > 0; }, milliseconds(2000)));
    EXPECT_TRUE(f.presenter->ConnectionLost());
    // With the connection gone these calls still have to return, and the pointer has to report no
    // button held.
    f.presenter->Present(key(1), BRect(0, 0, 99, 99));
    f.presenter->Flush(key(1));
    f.presenter->CloseWindow(key(1));
    EXPECT_EQ(f.presenter->Pointer().buttons, 0u);
    f.presenter->Shutdown();
    // Counted after Shutdown, so neither the later requests nor the shutdown may report the loss a
    // second time.
    EXPECT_EQ(calls.load(), 1);
}

TEST(WaylandPresenter, NoCompositorOrOneThatNeverAnswersIsAReasonNotAHang) {
    auto none = WaylandPresenter::Open({.display = "/nonexistent/wayland-halcyra", .timeoutMs = 500}, {});
    ASSERT_FALSE(none);
    EXPECT_NE(none.Reason().find("no Wayland compositor"), std::string::npos) << none.Reason();
    halcyra_test::FakeWaylandSocket silent;
    ASSERT_TRUE(silent.ok());
    const std::string path = silent.path();
    auto t0 = std::chrono::steady_clock::now();
    // The socket exists but nothing replies, so only the timeout can end this call.
    auto hung = WaylandPresenter::Open({.display = path.c_str(), .timeoutMs = 300}, {});
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.Reason().find("did not answer within 300 ms"), std::string::npos) << hung.Reason();
    // Five times the timeout, which leaves room for a slow machine yet still catches an open that
    // waits on.
    EXPECT_LT(took, milliseconds(1500));
}

}  // namespace
