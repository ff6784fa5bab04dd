// The preview strip: its pixels in the four depths, the Bitmap Drawer's
// request protocol, and the view that shows it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include <Bitmap.h>
#include <OS.h>

#include "engine/DayColor.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "engine/SunTimes.h"
#include "render/Depth.h"
#include "render/Preview.h"
#include "support/FakeTime.h"
#include "support/Headless.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"
#include "threads/BitmapDrawer.h"
#include "ui/SHPreview.h"

// Allocations made by the calling thread, to show that a pass makes none.
namespace {
thread_local long allocations = 0;
}
// Never inlined: GCC 12 otherwise pairs an inlined malloc with an inlined
// delete and warns of a mismatch that is not there.
[[gnu::noinline]] void *operator new(std::size_t n) {
    allocations++;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void *operator new[](std::size_t n) {
    allocations++;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr uint8 kMarker = 0xa5;

using halcyra_test::wait_until;

void set_keys(const int k[4][3]) {
    rgb_color *dst[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 4; i++)
        for (int x = 0; x < 3; x++) set_component(*dst[i], x, uint8(k[i][x]));
}

const uint8 *pixel_row(int32 depth, int32 row) {
    const BBitmap *b = PreviewRamp[depth];
    return static_cast<const uint8 *>(b->Bits()) + row * b->BytesPerRow();
}

void make_bitmaps_once() {
    static bool made = false;
    if (made) return;
    made = true;
    create_preview_bitmaps();
    fill_colorcube();
}

TEST(PreviewRender, Shape) {
    make_bitmaps_once();
    for (int32 d = 0; d < 4; d++) {
        ASSERT_NE(PreviewRamp[d], nullptr);
        EXPECT_EQ(PreviewRamp[d]->Bounds(), BRect(0, 0, 337, 14));
        EXPECT_EQ(PreviewRamp[d]->ColorSpace(), kDepthSpace[d]);
    }
}

TEST(PreviewRender, PixelsOfEveryDepth) {
    make_bitmaps_once();
    const int keys[4][3] = {{3, 250, 17}, {101, 99, 254}, {77, 1, 128}, {200, 33, 9}};
    set_keys(keys);
    for (BBitmap *b : PreviewRamp) std::memset(b->Bits(), kMarker, b->BitsLength());

    const long before = allocations;
    render_preview();
    EXPECT_EQ(allocations, before) << "a pass allocated";

    // Cube entries back to their levels (the cube's colours are distinct).
    int cube_of[256];
    std::fill(std::begin(cube_of), std::end(cube_of), -1);
    for (int i = 0; i < 216; i++) cube_of[colorcube[i]] = i;

    for (int32 k = 0; k < 338; k++) {
        const rgb_color c = daycolor(preview_angle(k));
        auto near = [](int32 level, int32 v, int32 N) { return level == v * N / 255 || level == v * N / 255 + 1; };
        for (int32 row = 0; row < 15; row++) {
            const int i = cube_of[pixel_row(0, row)[k]];
            ASSERT_GE(i, 0) << "8-bit pixel not in the cube, column " << k;
            ASSERT_TRUE(near(i / 36, c.red, 5) && near(i / 6 % 6, c.green, 5) && near(i % 6, c.blue, 5))
                << "8-bit column " << k << " row " << row;

            const uint8 *p15 = pixel_row(1, row) + 2 * k;
            const uint32 w15 = p15[0] | (p15[1] << 8);
            ASSERT_EQ(w15 & 0x8000u, 0u);
            ASSERT_TRUE(near(w15 >> 10 & 31, c.red, 31) && near(w15 >> 5 & 31, c.green, 31) &&
                        near(w15 & 31, c.blue, 31))
                << "15-bit column " << k << " row " << row;

            const uint8 *p16 = pixel_row(2, row) + 2 * k;
            const uint32 w16 = p16[0] | (p16[1] << 8);
            ASSERT_TRUE(near(w16 >> 11, c.red, 31) && near(w16 >> 5 & 63, c.green, 63) && near(w16 & 31, c.blue, 31))
                << "16-bit column " << k << " row " << row;

            const uint8 *p32 = pixel_row(3, row) + 4 * k;
            ASSERT_EQ(p32[0], c.blue) << "column " << k;
            ASSERT_EQ(p32[1], c.green) << "column " << k;
            ASSERT_EQ(p32[2], c.red) << "column " << k;
            ASSERT_EQ(p32[3], kMarker) << "byte 3 written, column " << k;
        }
    }
    // Ends of the day: exactly the key colours.
    const uint8 *top = pixel_row(3, 0);
    EXPECT_EQ(top[2], 3);
    EXPECT_EQ(top[1], 250);
    EXPECT_EQ(top[0], 17);
    EXPECT_EQ(top[4 * 169 + 2], 77);
    EXPECT_EQ(top[4 * 169 + 1], 1);
    EXPECT_EQ(top[4 * 169 + 0], 128);
    // The 8-bit rows are 340 bytes: the two bytes past the strip are not ours.
    ASSERT_EQ(PreviewRamp[0]->BytesPerRow(), 340);
    for (int32 row = 0; row < 15; row++) {
        EXPECT_EQ(pixel_row(0, row)[338], kMarker);
        EXPECT_EQ(pixel_row(0, row)[339], kMarker);
    }
}

// The dithered depths differ from row to row; the 32-bit rows do not.
TEST(PreviewRender, RowsOfAColumnAreDitheredOnTheirOwn) {
    make_bitmaps_once();
    const int keys[4][3] = {{20, 40, 60}, {130, 90, 250}, {240, 200, 160}, {100, 10, 130}};
    set_keys(keys);
    render_preview();
    for (int32 d = 0; d < 3; d++) {
        const int32 bpp = d == 0 ? 1 : 2;
        int differing = 0;
        for (int32 k = 0; k < 338; k++)
            for (int32 row = 1; row < 15; row++)
                differing += std::memcmp(pixel_row(d, row) + bpp * k, pixel_row(d, 0) + bpp * k, bpp) != 0;
        EXPECT_GT(differing, 338) << "depth " << d;
    }
}

// With a place, the strip's hours stay the clock's and its colours are the
// sun's: in Amsterdam on 21 December (sunrise 08:48, sunset 16:29) the sunrise
// colour stands where 08:48 is, and 06:00 is still night.
TEST(PreviewRender, WithAPlaceTheStripShowsTheRealDay) {
    make_bitmaps_once();
    halcyra_test::ScopedEnv tz("TZ", "Europe/Amsterdam");
    tzset();
    struct Restore {
        ~Restore() {
            set_sun_place(std::nullopt);
            halcyra_test::fake_now = -1;
        }
    } restore;
    // Night black, sunrise blue, noon white, sunset red.
    const int keys[4][3] = {{0, 0, 0}, {0, 0, 255}, {255, 255, 255}, {255, 0, 0}};
    set_keys(keys);
    halcyra_test::fake_now = 1797854400;  // 2026-12-21 13:00 in Amsterdam
    set_sun_place(SunPlace{52.3676, 4.9041});
    render_preview();
    const uint8 *row = pixel_row(3, 0);
    auto rgb = [&](int32 k) { return std::array<int, 3>{row[4 * k + 2], row[4 * k + 1], row[4 * k]}; };
    // Column k is the clock's k * 24 / 338 hours. Until solar midnight
    // (00:38, column 9.0) it is the evening before: red and black.
    for (int32 k = 0; k <= 8; k++) {
        const auto c = rgb(k);
        EXPECT_TRUE(c[1] == 0 && c[2] == 0) << "evening before solar midnight, column " << k;
    }
    // 08:48 lies in column 123.9.
    for (int32 k = 10; k <= 123; k++) {
        const auto c = rgb(k);
        EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] < 255) << "night before sunrise, column " << k;
    }
    EXPECT_LT(rgb(84)[2], 128) << "06:00 is still deep night";
    for (int32 k = 125; k <= 178; k++) {
        const auto c = rgb(k);
        EXPECT_TRUE(c[2] == 255 && c[0] == c[1] && c[0] > 0) << "between sunrise and noon, column " << k;
    }
    // Sunset at 16:29 lies in column 231.9: after it, red and black only.
    EXPECT_GT(rgb(231)[1], 0);
    for (int32 k = 232; k < 338; k++) {
        const auto c = rgb(k);
        EXPECT_TRUE(c[1] == 0 && c[2] == 0) << "after sunset, column " << k;
    }

    // Without a place the strip is the fixed day again, column for column.
    set_sun_place(std::nullopt);
    render_preview();
    for (int32 k = 0; k < 338; k++) {
        const rgb_color c = daycolor(preview_angle(k));
        ASSERT_EQ(rgb(k), (std::array<int, 3>{c.red, c.green, c.blue})) << "column " << k;
    }
}

// The drawer thread, alone (no preview view), woken by requests.
class Drawer : public ::testing::Test {
protected:
    void SetUp() override {
        make_bitmaps_once();
        bdsem = create_sem(1, "Bitmap Data access");
        blsem = create_sem(0, "Bitmap thread locker");
        bpsem = create_sem(1, "Bitmap lock protector");
        relaxed_store(data_avail, true);
        relaxed_store(thr_running, false);
        thread = spawn_thread(bitmapthread, "Bitmap Drawer", B_NORMAL_PRIORITY, nullptr);
        ASSERT_GE(thread, 0);
        resume_thread(thread);
    }
    void TearDown() override {
        acquire_sem(bpsem);
        kill_thread(thread);
        release_sem(bpsem);
        delete_sem(bdsem);
        delete_sem(blsem);
        delete_sem(bpsem);
    }
    // The window's first request.
    void first_request() {
        acquire_sem(bdsem);
        relaxed_store(data_avail, true);
        release_sem(bdsem);
        release_sem(blsem);
    }
    // Asleep on blsem with no wake-up pending.
    bool idle() {
        acquire_sem(bdsem);
        const bool running = relaxed_load(thr_running);
        release_sem(bdsem);
        int32 count = -1;
        get_sem_count(blsem, &count);
        return !running && count <= 0;  // negative: the drawer waits
    }
    void wait_passes(int32 n) {
        ASSERT_TRUE(wait_until([&] { return preview_passes.load() >= n; }));
        ASSERT_TRUE(wait_until([&] { return idle(); }));
        EXPECT_EQ(preview_passes.load(), n);
    }
    thread_id thread = -1;
};

TEST_F(Drawer, FirstRequestRendersOnce) {
    const int32 p0 = preview_passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrong pass to show
    EXPECT_EQ(preview_passes.load(), p0) << "rendered before it was woken";
    first_request();
    wait_passes(p0 + 1);
}

TEST_F(Drawer, RequestsDuringAPassCauseExactlyOneMorePass) {
    const int32 p0 = preview_passes.load();
    first_request();
    wait_passes(p0 + 1);
    const int32 p1 = p0 + 1;

    // Hold the drawer at the end of its next pass, before it shows it. A
    // failed assertion while it is held still lets it go, or TearDown
    // would wait for bpsem forever.
    acquire_sem(bpsem);
    struct Release {
        bool held = true;
        void operator()() {
            if (held) release_sem(bpsem);
            held = false;
        }
        ~Release() { (*this)(); }
    } let_go;
    ask_for_render();
    ASSERT_TRUE(wait_until([] { return relaxed_load(thr_running); }));
    // A burst of edits while it is busy, the way the window makes them.
    for (int i = 0; i < 20; i++) {
        acquire_sem(bdsem);
        set_component(c12, 0, uint8(100 + i));
        ask_for_render_locked();
        release_sem(bdsem);
    }
    int32 wakeups = -1;
    get_sem_count(blsem, &wakeups);
    EXPECT_LE(wakeups, 0) << "a request during a pass woke the drawer again";
    let_go();

    wait_passes(p1 + 2);
    // The extra pass saw the last edit.
    EXPECT_EQ(pixel_row(3, 7)[4 * 169 + 2], 119);

    // A request once it is idle is not lost either.
    ask_for_render();
    wait_passes(p1 + 3);
}

// A plain view that draws one strip bitmap as the platform draws any bitmap:
// what the preview must show for that depth.
class StripOracle : public BView {
public:
    StripOracle(BPoint where, int32 depth)
        : BView(BRect(where.x, where.y, where.x + 337, where.y + 14), "oracle", B_FOLLOW_NONE, B_WILL_DRAW),
          depth(depth) {}
    void Draw(BRect) override { DrawBitmap(PreviewRamp[depth], BPoint(0, 0)); }
    int32 depth;
};

class PreviewView : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        make_bitmaps_once();
        window = new BWindow(BRect(50, 50, 449, 249), "preview", B_TITLED_WINDOW, 0);
        view = new SHPreview();
        window->AddChild(view);
        for (int32 d = 0; d < 4; d++) {
            oracles[d] = new StripOracle(BPoint(7, 40 + 20 * d), d);
            window->AddChild(oracles[d]);
        }
        // Shown at once: a window that never runs stays locked by its maker.
        window->Show();
        ASSERT_TRUE(Idle(window));
    }
    void TearDown() override {
        if (drawer >= 0) {
            acquire_sem(bpsem);
            kill_thread(drawer);
            release_sem(bpsem);
        }
        preview = nullptr;
        relaxed_store(internaldepth, 0);
        HeadlessTest::TearDown();
    }
    std::vector<uint32> strip(int32 top) {
        std::vector<uint32> out;
        for (int32 y = top; y < top + 15; y++)
            for (int32 x = 7; x < 7 + 338; x++) out.push_back(Pixel(window, x, y));
        return out;
    }
    void redraw() {
        ASSERT_TRUE(window->Lock());
        window->ChildAt(0)->Invalidate();
        for (StripOracle *o : oracles) o->Invalidate();
        window->Unlock();
        ASSERT_TRUE(Idle(window));
    }
    BWindow *window = nullptr;
    SHPreview *view = nullptr;
    StripOracle *oracles[4] = {};
    thread_id drawer = -1;
};

TEST_F(PreviewView, Frame) {
    EXPECT_EQ(view->Frame(), BRect(7, 7, 344, 21));
    EXPECT_STREQ(view->Name(), "");
    EXPECT_EQ(view->ResizingMode(), B_FOLLOW_NONE);
    EXPECT_EQ(view->Flags(), B_WILL_DRAW);
    EXPECT_EQ(view->ViewColor(), B_TRANSPARENT_32_BIT);
}

// A change of depth shows the bitmap already rendered for it.
TEST_F(PreviewView, DrawsTheBitmapOfTheCurrentDepth) {
    const int keys[4][3] = {{20, 40, 60}, {130, 90, 250}, {240, 200, 160}, {100, 10, 130}};
    set_keys(keys);
    render_preview();
    const int32 passes = preview_passes.load();
    std::vector<uint32> shown[4];
    for (int32 d : {3, 0, 2, 1, 3}) {
        relaxed_store(internaldepth, d);
        redraw();
        shown[d] = strip(7);
        EXPECT_EQ(shown[d], strip(40 + 20 * d)) << "depth " << d;
    }
    EXPECT_EQ(preview_passes.load(), passes);
    // The four depths do look different, so the comparison above means something.
    for (int32 d = 0; d < 3; d++) EXPECT_NE(shown[d], shown[3]) << "depth " << d;
    // At 32 bits the strip is the blend itself.
    EXPECT_EQ(shown[3][0], halcyra_test::Rgb(20, 40, 60));
    EXPECT_EQ(shown[3][169], halcyra_test::Rgb(240, 200, 160));
}

// The drawer with the view in place: every request ends on the screen.
TEST_F(PreviewView, DrawerUpdatesTheViewAfterEachRequest) {
    bdsem = create_sem(1, "Bitmap Data access");
    blsem = create_sem(0, "Bitmap thread locker");
    bpsem = create_sem(1, "Bitmap lock protector");
    relaxed_store(data_avail, true);
    relaxed_store(thr_running, false);
    relaxed_store(internaldepth, 3);
    const int keys[4][3] = {{1, 2, 3}, {50, 60, 70}, {200, 210, 220}, {90, 80, 70}};
    set_keys(keys);
    preview = view;
    drawer = spawn_thread(bitmapthread, "Bitmap Drawer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(drawer);

    acquire_sem(bdsem);
    relaxed_store(data_avail, true);
    release_sem(bdsem);
    release_sem(blsem);
    ASSERT_TRUE(Eventually([&] { return Pixel(window, 7 + 169, 14) == halcyra_test::Rgb(200, 210, 220); }));
    EXPECT_EQ(Pixel(window, 7, 7), halcyra_test::Rgb(1, 2, 3));

    for (uint8 red : {0, 77, 255}) {
        acquire_sem(bdsem);
        set_component(c12, 0, red);
        ask_for_render_locked();
        release_sem(bdsem);
        ASSERT_TRUE(Eventually([&] { return Pixel(window, 7 + 169, 21) == halcyra_test::Rgb(red, 210, 220); }))
            << int(red);
    }
}

}  // namespace
