// The cases of a program built on the kit (tests/kitdemo) on a real screen,
// whatever presents its windows: a KitScreen gives them the screen (where the
// window shows, what the screen holds, the menu's box on it) and the input
// (pointer and keys of the seat); the bodies below are the same for every
// presenter. The window's frame is (100, 100)-(399, 299), 300 x 200.
//
// Header-only; uses support/Xvfb.h (LineProcess) and support/WaitUntil.h.
#pragma once
#include <X11/X.h>  // KeySym

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/Xvfb.h"

namespace halcyra_test {

struct KitBox {
    int x = 0, y = 0, w = 0, h = 0;
};

class KitScreen {
public:
    static constexpr int kFrameLeft = 100, kFrameTop = 100, kWidth = 300, kHeight = 200;

    virtual ~KitScreen() = default;
    virtual bool ok() const = 0;
    virtual std::string error() const = 0;
    virtual LineProcess &program() = 0;
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;

    // Where the window must show, when the program chooses that; nothing
    // when the window system places it.
    virtual std::optional<KitBox> Placement() const = 0;
    // Where the window's content shows on the screen now (its top-left
    // corner), given its framebuffer; nothing while it does not show.
    virtual std::optional<KitBox> Shown(const std::vector<uint32> &pixels, int w, int h) = 0;
    // How many of the screen's pixels at (x, y) differ from the framebuffer;
    // -1 when the screen cannot be read.
    virtual int Mismatches(int x, int y, const std::vector<uint32> &pixels, int w, int h) = 0;

    virtual void Move(int x, int y) = 0;
    virtual void Button(bool down) = 0;
    virtual void Key(KeySym sym) = 0;
    void Click(int x, int y) {
        Move(x, y);
        Button(true);
        Button(false);
    }

    // The point of the kit's screen coordinates that shows at (x, y).
    virtual std::pair<int, int> KitPoint(int x, int y, const KitBox &origin) const = 0;
    // Before a menu opens: the screen to find it against.
    virtual void BeforeMenu() = 0;
    // Waits for an open menu; its box on the screen.
    virtual std::optional<KitBox> WaitMenu() = 0;
    // Waits until the menu that showed at box is gone from the screen.
    virtual bool WaitMenuGone(const KitBox &box) = 0;
    // Waits until keys reach the open menu.
    virtual bool WaitMenuKeyboard() = 0;
};

inline std::string kit_box_text(const KitBox &b) {
    return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.w) + "x" + std::to_string(b.h);
}

// The window's framebuffer as the program holds it.
inline bool kit_dump(LineProcess &program, std::vector<uint32> *pixels, int *w, int *h) {
    char path[] = "/tmp/halcyra-kit-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    program.Send(std::string("dump ") + path);
    bool ok = !program.WaitLine(std::string("dumped ") + path).empty();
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

// Waits until the window shows (where the program put it, when it chooses);
// its content's top-left corner.
inline std::optional<KitBox> kit_wait_shown(KitScreen &k) {
    std::vector<uint32> pixels;
    int w = 0, h = 0;
    if (!kit_dump(k.program(), &pixels, &w, &h)) return std::nullopt;
    std::optional<KitBox> at, want = k.Placement();
    wait_until(
        [&] {
            at = k.Shown(pixels, w, h);
            return at && (!want || (at->x == want->x && at->y == want->y));
        },
        std::chrono::seconds(5));
    if (at && want && (at->x != want->x || at->y != want->y)) return std::nullopt;
    return at;
}

inline void kit_shows_its_framebuffer_exactly(KitScreen &k) {
    std::vector<uint32> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(kit_dump(k.program(), &pixels, &w, &h));
    EXPECT_EQ(w, KitScreen::kWidth);
    EXPECT_EQ(h, KitScreen::kHeight);
    std::optional<KitBox> at, want = k.Placement();
    EXPECT_TRUE(wait_until([&] {
        at = k.Shown(pixels, w, h);
        return at && (!want || (at->x == want->x && at->y == want->y));
    })) << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : std::string("nowhere"));
    ASSERT_TRUE(at.has_value()) << "no place of the screen shows the framebuffer";
    int bad = -1;
    EXPECT_TRUE(wait_until([&] {
        bad = k.Mismatches(at->x, at->y, pixels, w, h);
        return bad == 0;
    })) << bad
        << " pixels differ";
}

// Clicks, drags and keys reach the views under them, in the window's
// coordinates wherever the window shows.
inline void kit_input_reaches_the_right_views(KitScreen &k) {
    std::optional<KitBox> o = kit_wait_shown(k);
    ASSERT_TRUE(o.has_value()) << "the window did not show";
    const int ox = o->x, oy = o->y;
    LineProcess &p = k.program();

    // The third radio button of the box at (10, 10): its circle's middle.
    k.Click(ox + 10 + 8 + 7, oy + 10 + 8 + 44 + 9);
    EXPECT_EQ(p.WaitLine("radio"), "radio 2");

    // Keys go to the focused view; Tab moves the focus to the next one. (A
    // window manager may hold a click back before it lets it through, so
    // wait for the focus before typing.)
    k.Click(ox + 160 + 30, oy + 10 + 20);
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

    // Press in the mouse view at (160, 60), drag far outside the window to
    // two corners of the screen, release at the second: the view goes on
    // hearing of the pointer, in its own coordinates.
    const int vx = ox + 160, vy = oy + 60;
    std::vector<std::pair<int, int>> corners;
    for (auto [x, y] : {std::pair{k.ScreenWidth() - 20, k.ScreenHeight() - 20}, std::pair{k.ScreenWidth() - 20, 20},
                        std::pair{20, 20}, std::pair{20, k.ScreenHeight() - 20}})
        if (x < ox - 10 || x > ox + KitScreen::kWidth + 10 || y < oy - 10 || y > oy + KitScreen::kHeight + 10)
            corners.push_back({x, y});
    ASSERT_GE(corners.size(), 2u) << "the window covers the screen's corners";
    auto at = [&](std::pair<int, int> c) { return std::to_string(c.first - vx) + " " + std::to_string(c.second - vy); };
    k.Move(vx + 65, vy + 40);
    p.Forget();
    k.Button(true);
    EXPECT_EQ(p.WaitLine("down"), "down 65 40");
    EXPECT_EQ(p.WaitLine("getmouse 65 40 1"), "getmouse 65 40 1");
    k.Move(corners[0].first, corners[0].second);
    EXPECT_EQ(p.WaitLine("moved " + at(corners[0])), "moved " + at(corners[0]) + " 1");
    EXPECT_EQ(p.WaitLine("getmouse " + at(corners[0]) + " 1"), "getmouse " + at(corners[0]) + " 1");
    k.Move(corners[1].first, corners[1].second);
    EXPECT_EQ(p.WaitLine("getmouse " + at(corners[1]) + " 1"), "getmouse " + at(corners[1]) + " 1");
    k.Button(false);
    EXPECT_EQ(p.WaitLine("up"), "up " + at(corners[1]));
    EXPECT_EQ(p.WaitLine("getmouse " + at(corners[1]) + " 0"), "getmouse " + at(corners[1]) + " 0");
}

// Opens the menu at the screen point (x, y) after a click on the window's
// plain background (a window system grants a menu's grab only for a fresh
// press); its box on the screen.
inline std::optional<KitBox> kit_open_menu(KitScreen &k, const KitBox &o, int x, int y) {
    k.Click(o.x + 150, o.y + 190);
    k.Move(x, y);
    // The move's moment, as a hand's: the pointer may be outside the window,
    // where nothing of the program's tells that the move has come.
    usleep(50000);
    k.BeforeMenu();
    auto [kx, ky] = k.KitPoint(x, y, o);
    k.program().Send("menu " + std::to_string(kx) + " " + std::to_string(ky));
    return k.WaitMenu();
}

// The menu opened in the middle of the screen, then near its bottom-right
// corner: there it keeps its size and stays on the screen; a click on an item
// picks it and closes the menu.
inline void kit_menu_near_the_edge_stays_on_screen_picks_and_closes(KitScreen &k) {
    std::optional<KitBox> o = kit_wait_shown(k);
    ASSERT_TRUE(o.has_value()) << "the window did not show";
    LineProcess &p = k.program();
    const int W = k.ScreenWidth(), H = k.ScreenHeight();

    std::optional<KitBox> free = kit_open_menu(k, *o, W / 2 - 12, H / 2 + 16);
    ASSERT_TRUE(free.has_value()) << "no menu showed";
    // Its three items share its height: the second is in the middle.
    k.Click(free->x + free->w / 2, free->y + free->h / 2);
    EXPECT_EQ(p.WaitLine("menu "), "menu Beta");
    EXPECT_TRUE(k.WaitMenuGone(*free));

    std::optional<KitBox> a = kit_open_menu(k, *o, W - 4, H - 8);
    ASSERT_TRUE(a.has_value()) << "no menu showed near the corner";
    SCOPED_TRACE("the menu in the middle at " + kit_box_text(*free) + ", at the edge at " + kit_box_text(*a));
    EXPECT_GE(a->x, 0);
    EXPECT_GE(a->y, 0);
    EXPECT_LE(a->x + a->w, W);
    EXPECT_LE(a->y + a->h, H);
    EXPECT_EQ(a->w, free->w) << "the menu lost columns at the edge";
    EXPECT_EQ(a->h, free->h) << "the menu lost rows at the edge";
    // The first item is at the top.
    k.Click(a->x + a->w / 2, a->y + a->h / 6);
    EXPECT_EQ(p.WaitLine("menu "), "menu Alpha");
    EXPECT_TRUE(k.WaitMenuGone(*a));
    p.Send("menu?");
    EXPECT_EQ(p.WaitLine("menu-open"), "menu-open 0");
}

inline void kit_escape_closes_the_menu_without_picking(KitScreen &k) {
    std::optional<KitBox> o = kit_wait_shown(k);
    ASSERT_TRUE(o.has_value()) << "the window did not show";
    LineProcess &p = k.program();
    std::optional<KitBox> menu = kit_open_menu(k, *o, k.ScreenWidth() / 2 - 12, k.ScreenHeight() / 2 + 16);
    ASSERT_TRUE(menu.has_value()) << "no menu showed";
    ASSERT_TRUE(k.WaitMenuKeyboard()) << "the menu did not take the keyboard";
    k.Key(XK_Escape);
    EXPECT_TRUE(k.WaitMenuGone(*menu));
    p.Send("menu?");
    EXPECT_EQ(p.WaitLine("menu-open"), "menu-open 0");
    EXPECT_EQ(p.WaitLine("menu ", std::chrono::milliseconds(200)), "");
}

}  // namespace halcyra_test
