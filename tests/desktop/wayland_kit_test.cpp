// A program built on the kit (tests/kitdemo) through the native Wayland
// presenter, on real compositors nested on a private Xvfb
// (support/NestedWayland.h): the same cases as on X11 (support/KitCases.h),
// the screen read back from the Xvfb and the seat driven through XTest.
//
// What differs by the protocol: a client cannot choose where its toplevel
// shows, so the window is found where its framebuffer shows, exactly, and
// every point is taken from there; the kit's screen coordinates are those
// of the window's own frame, so a menu "at a screen point" is asked for at
// the point that shows there. The menu's box is what changed on the screen
// as it opened, the pointer's cursor left out (weston draws it into the
// output).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/KitCases.h"
#include "support/NestedWayland.h"

namespace {

using namespace halcyra_test;
using Compositor = NestedWayland::Compositor;
using std::chrono::milliseconds;

std::vector<uint32_t> rgb(const std::vector<uint32> &pixels) {
    std::vector<uint32_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++) out[i] = pixels[i] & 0xFFFFFF;
    return out;
}

class WaylandKit : public KitScreen {
public:
    explicit WaylandKit(Compositor which) : fSession(which) {
        if (!fSession.ok()) return;
        fSession.EnterOutput();
        fPointer = {NestedWayland::kParkX, NestedWayland::kParkY};
        fProgram = std::make_unique<LineProcess>(std::vector<std::string>{HALCYRA_KITDEMO},
                                                 fSession.ClientEnv({"HALCYRA_PRESENTER=wayland"}));
        fReady = !fProgram->WaitLine("ready", std::chrono::seconds(10)).empty();
    }
    ~WaylandKit() override { fProgram.reset(); }

    bool Up() const { return fSession.ok(); }
    bool ok() const override { return fSession.ok() && fReady; }
    std::string error() const override {
        return fSession.ok() ? "the demo did not say it was ready" : fSession.error();
    }
    LineProcess &program() override { return *fProgram; }
    int ScreenWidth() const override { return NestedWayland::kOutputWidth; }
    int ScreenHeight() const override { return NestedWayland::kOutputHeight; }

    // The compositor places a toplevel: the client has no say.
    std::optional<KitBox> Placement() const override { return std::nullopt; }
    std::optional<KitBox> Shown(const std::vector<uint32> &pixels, int w, int h) override {
        ScreenShot shot;
        if (!fSession.Shot(&shot)) return std::nullopt;
        auto [x, y] = find_picture(shot, rgb(pixels), w, h);
        if (x < 0) return std::nullopt;
        return KitBox{x, y, w, h};
    }
    int Mismatches(int x, int y, const std::vector<uint32> &pixels, int w, int h) override {
        ScreenShot shot;
        if (!fSession.Shot(&shot) || !shot.Inside(x, y) || !shot.Inside(x + w - 1, y + h - 1)) return -1;
        int bad = 0;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) bad += shot.At(x + i, y + j) != (pixels[(size_t)j * w + i] & 0xFFFFFF);
        return bad;
    }

    // Each event given its moment, as a hand would: compositors take a
    // press and release in one go as nothing.
    void Move(int x, int y) override {
        fSession.MoveTo(x, y);
        fPointer = {x, y};
        usleep(30000);
    }
    void Button(bool down) override {
        fSession.Button(down);
        usleep(40000);
    }
    void Key(KeySym sym) override { fSession.Key(sym); }

    std::pair<int, int> KitPoint(int x, int y, const KitBox &o) const override {
        return {x - o.x + kFrameLeft, y - o.y + kFrameTop};
    }
    void BeforeMenu() override {
        fSession.Shot(&fBefore);
        fPointerBefore = fPointer;
    }
    std::optional<KitBox> WaitMenu() override {
        // The box of what changed, once two looks agree.
        Rect last{-1, -1, 0, 0}, box;
        ScreenShot shot;
        bool still = wait_until(
            [&] {
                if (!fSession.Shot(&shot)) return false;
                box = changed_box(fBefore, shot, nullptr, Ignored());
                bool same = box.w >= 40 && box.h >= 30 && box.x == last.x && box.y == last.y && box.w == last.w &&
                            box.h == last.h;
                last = box;
                if (!same) usleep(60000);  // the next look 60 ms later
                return same;
            },
            milliseconds(5000));
        if (!still) return std::nullopt;
        return KitBox{box.x, box.y, box.w, box.h};
    }
    bool WaitMenuGone(const KitBox &b) override {
        auto ignored = Ignored();
        return wait_until([&] {
            ScreenShot shot;
            if (!fSession.Shot(&shot)) return false;
            for (int y = b.y; y < b.y + b.h; y++)
                for (int x = b.x; x < b.x + b.w; x++)
                    if (!ignored(x, y) && shot.At(x, y) != fBefore.At(x, y)) return false;
            return true;
        });
    }
    // A grabbing xdg_popup has the seat's keyboard from when it maps, and the
    // presenter gives the open grabbing menu every key whichever surface the
    // compositor names: once it shows, keys reach it.
    bool WaitMenuKeyboard() override { return true; }

private:
    NestedWayland fSession;
    std::unique_ptr<LineProcess> fProgram;
    bool fReady = false;
    std::pair<int, int> fPointer, fPointerBefore;
    ScreenShot fBefore;

    // What the compositor may change whatever the program does, and the
    // cursor where the pointer is and where it was when the menu opened.
    std::function<bool(int, int)> Ignored() const {
        auto unsteady = fSession.Unsteady();
        auto near = [](std::pair<int, int> p, int x, int y) {
            return x >= p.first - 8 && x < p.first + 40 && y >= p.second - 8 && y < p.second + 40;
        };
        return [=, now = fPointer, then = fPointerBefore](int x, int y) {
            return unsteady(x, y) || near(now, x, y) || near(then, x, y);
        };
    }
};

class WaylandKitCase : public ::testing::TestWithParam<Compositor> {
protected:
    void SetUp() override {
        if (!NestedWayland::Available(GetParam()))
            GTEST_SKIP() << NestedWayland::Name(GetParam()) << " or Xvfb is not installed";
        fKit = std::make_unique<WaylandKit>(GetParam());
        if (!fKit->Up()) GTEST_SKIP() << fKit->error();
        ASSERT_TRUE(fKit->ok()) << fKit->error();
    }
    std::unique_ptr<WaylandKit> fKit;
};

using KitOnWayland = WaylandKitCase;
TEST_P(KitOnWayland, WindowShowsItsFramebufferExactly) { kit_shows_its_framebuffer_exactly(*fKit); }

using KitInputOnWayland = WaylandKitCase;
TEST_P(KitInputOnWayland, ClicksDragsAndKeysReachTheRightViews) { kit_input_reaches_the_right_views(*fKit); }

using KitMenuOnWayland = WaylandKitCase;
TEST_P(KitMenuOnWayland, MenuNearTheScreenEdgeStaysOnScreenPicksAndCloses) {
    kit_menu_near_the_edge_stays_on_screen_picks_and_closes(*fKit);
}

std::string compositor_name(const ::testing::TestParamInfo<Compositor> &info) {
    return NestedWayland::Name(info.param);
}
INSTANTIATE_TEST_SUITE_P(Compositors, KitOnWayland,
                         ::testing::Values(Compositor::Sway, Compositor::Weston, Compositor::KWin,
                                           Compositor::GnomeShell),
                         compositor_name);
INSTANTIATE_TEST_SUITE_P(Compositors, KitInputOnWayland,
                         ::testing::Values(Compositor::Sway, Compositor::Weston, Compositor::KWin,
                                           Compositor::GnomeShell),
                         compositor_name);
// The menu cases open the menu from a command, after the click that gives
// its grab a serial has ended. GNOME Shell grants a pop-up's grab only while
// that press is held (its own tests, in wayland_window_test.cpp, open menus
// by a click), so it is not among them. weston places a pop-up with no
// regard for the output's edges (it does not slide it), and a client cannot
// know where its window is to do it itself: near the corner the menu is
// mostly off the output there, so weston has only the Escape case.
INSTANTIATE_TEST_SUITE_P(Compositors, KitMenuOnWayland, ::testing::Values(Compositor::Sway, Compositor::KWin),
                         compositor_name);
using KitMenuEscapeOnWayland = WaylandKitCase;
TEST_P(KitMenuEscapeOnWayland, EscapeClosesTheMenuWithoutPicking) { kit_escape_closes_the_menu_without_picking(*fKit); }
INSTANTIATE_TEST_SUITE_P(Compositors, KitMenuEscapeOnWayland,
                         ::testing::Values(Compositor::Sway, Compositor::Weston, Compositor::KWin), compositor_name);

}  // namespace
