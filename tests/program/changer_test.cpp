// The Color Changer on the memory desktop, with the clock under the test's
// control: this executable defines time() itself, so the thread's clock is
// whatever the test sets (the real time when it sets none), and TZ is UTC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include <OS.h>
#include <Screen.h>

#include "desktop/Desktop.h"
#include "engine/DayColor.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "support/Headless.h"
#include "support/WaitUntil.h"
#include "threads/ColorChanger.h"
#include "ui/SHScreenView.h"

namespace {
std::atomic<int64_t> fake_now{-1};
}

time_t time(time_t *out) noexcept {
    int64_t v = fake_now.load();
    time_t now;
    if (v < 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    } else {
        now = static_cast<time_t>(v);
    }
    if (out) *out = now;
    return now;
}

namespace {

constexpr int64_t kDay = 20000LL * 86400;      // some midnight, UTC
constexpr int64_t kUnconvertible = INT64_MAX;  // localtime() gives NULL

using halcyra_test::wait_until;

void set_keys(rgb_color k0, rgb_color k6, rgb_color k12, rgb_color k18) {
    const rgb_color *src[4] = {&k0, &k6, &k12, &k18};
    rgb_color *dst[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 4; i++) {
        set_component(*dst[i], 0, src[i]->red);
        set_component(*dst[i], 1, src[i]->green);
        set_component(*dst[i], 2, src[i]->blue);
    }
}

// A memory desktop that notes how many reads it had served when it was last
// written, so a test can tell on which tick the changer acted.
class RecordingDesktop : public platform::MemoryDesktop {
public:
    bool Write(rgb_color color) override {
        reads_at_write = Reads();
        return MemoryDesktop::Write(color);
    }
    std::atomic<int32> reads_at_write{0};
};

class Changer : public halcyra_test::HeadlessTest {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void SetUp() override {
        HeadlessTest::SetUp();
        auto d = std::make_unique<RecordingDesktop>();
        desk = d.get();
        platform::install_desktop(std::move(d));
        ccsem = create_sem(0, "Color Changer sem");
        relaxed_store(ticks, 0);
        set_keys({3, 250, 17, 0}, {101, 99, 254, 0}, {77, 1, 128, 0}, {200, 33, 9, 0});
        desk->Set({1, 2, 3, 255});
        writes0 = desk->Writes();
    }
    void TearDown() override {
        stop();
        scrview = nullptr;
        delete_sem(ccsem);
        fake_now = -1;
        HeadlessTest::TearDown();
    }
    // A window with the desktop miniature, known to the changer.
    BWindow *open_miniature() {
        auto *w = new BWindow(BRect(100, 100, 499, 199), "miniature", B_TITLED_WINDOW, 0);
        auto *v = new SHScreenView();
        w->AddChild(v);
        w->Show();
        EXPECT_TRUE(Idle(w));
        scrview = v;
        return w;
    }
    // The centre of the miniature's screen area, in window coordinates.
    uint32 miniature_screen(BWindow *w) {
        BPoint p = scrview->Frame().LeftTop() + BPoint(17, 14);
        return Pixel(w, int32(p.x), int32(p.y));
    }
    // Desktop writes since the test began.
    int32 writes() const { return desk->Writes() - writes0; }
    void start() {
        thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
        ASSERT_GE(thread, 0);
        ASSERT_EQ(resume_thread(thread), B_OK);
        release_sem(ccsem);  // the start signal
    }
    // The way the application stops it at quit.
    void stop() {
        if (thread < 0) return;
        acquire_sem(ccsem);
        kill_thread(thread);
        release_sem(ccsem);
        thread = -1;
    }
    // Waits for n more desktop reads, that is n more ticks.
    void ticks_pass(int n) {
        const int32 r = desk->Reads();
        ASSERT_TRUE(wait_until([&] { return desk->Reads() >= r + n; }));
    }
    RecordingDesktop *desk = nullptr;
    thread_id thread = -1;
    int32 writes0 = 0;
};

TEST_F(Changer, WaitsForTheStartSignal) {
    fake_now = kDay + 6 * 3600;
    thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(desk->Reads(), 0);
    EXPECT_EQ(writes(), 0);
    release_sem(ccsem);
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
}

TEST_F(Changer, FirstTickSetsTheColourOfNow) {
    const struct {
        int64_t seconds;
        rgb_color expected;
    } cases[] = {
        {6 * 3600, c6},
        {12 * 3600, c12},
        {18 * 3600, c18},
        {3 * 3600 + 17 * 60 + 41, daycolor(clock_angle(3 * 3600 + 17 * 60 + 41))},
    };
    for (const auto &c : cases) {
        fake_now = kDay + 86400 * 3 + c.seconds;
        relaxed_store(ticks, 0);
        desk->Set({1, 2, 3, 255});
        const int32 before = writes();
        start();
        ASSERT_TRUE(wait_until([&] { return writes() == before + 1; })) << c.seconds;
        EXPECT_TRUE(same_rgb(desk->Get(), c.expected)) << c.seconds;
        ticks_pass(3);
        EXPECT_EQ(writes(), before + 1) << "an equal desktop is set again";
        stop();
    }
}

TEST_F(Changer, DesktopDifferingOnlyInAlphaIsLeftAlone) {
    fake_now = kDay + 6 * 3600;
    const rgb_color now = c6;
    for (uint8 alpha : {0, 17, 255}) {
        desk->Set({now.red, now.green, now.blue, alpha});
        const int32 before = writes();
        relaxed_store(ticks, 0);
        start();
        ticks_pass(4);
        EXPECT_EQ(writes(), before) << int(alpha);
        stop();
    }
}

TEST_F(Changer, RivalColourIsReplacedWithinOneTick) {
    fake_now = kDay + 12 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    for (int i = 0; i < 3; i++) {
        const int32 before = writes();
        desk->Set({255, 0, 0, 255});
        const int32 reads = desk->Reads();
        ASSERT_TRUE(wait_until([&] { return writes() == before + 1; }));
        // The first read after the rival struck (or the one under way then).
        EXPECT_LE(desk->reads_at_write - reads, 1);
        EXPECT_TRUE(same_rgb(desk->Get(), c12));
    }
}

TEST_F(Changer, ResetOfTicksBringsTheClockForward) {
    fake_now = kDay + 6 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    const rgb_color before = c6;

    set_keys(c0, {9, 8, 7, 0}, c12, c18);
    ticks_pass(4);
    EXPECT_EQ(writes(), 1) << "looked at the clock without a reset";
    EXPECT_TRUE(same_rgb(desk->Get(), before));

    relaxed_store(ticks, 0);
    const int32 reads = desk->Reads();
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    // A tick that had counted itself just before the reset, then the next.
    EXPECT_LE(desk->reads_at_write - reads, 2);
    EXPECT_TRUE(same_rgb(desk->Get(), {9, 8, 7, 0}));
}

TEST_F(Changer, ClockLooksEvery1024Ticks) {
    fake_now = kDay + 6 * 3600;
    relaxed_store(ticks, 1020);  // four ticks before a look
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));  // no colour yet: the first tick looks
    fake_now = kDay + 12 * 3600;
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    EXPECT_GE(relaxed_load(ticks), 1025);
    EXPECT_LE(relaxed_load(ticks), 1027);
    EXPECT_TRUE(same_rgb(desk->Get(), c12));
}

// localtime() failing: the thread carries on with the colour it has, and
// looks again at the next look at the clock.
TEST_F(Changer, ClockThatCannotBeConvertedKeepsTheColour) {
    fake_now = kUnconvertible;
    start();
    ticks_pass(3);
    EXPECT_EQ(writes(), 0) << "no colour computed yet";

    fake_now = kDay + 6 * 3600;
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));

    fake_now = kUnconvertible;
    relaxed_store(ticks, 0);
    ticks_pass(2);
    desk->Set({255, 0, 0, 255});
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));
}

TEST_F(Changer, FailedDesktopReadCountsAsDifferent) {
    fake_now = kDay + 6 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    desk->SetFailing(true);
    desk->Set({255, 0, 0, 255});
    ticks_pass(3);
    desk->SetFailing(false);
    EXPECT_TRUE(same_rgb(desk->Get(), c6));
}

TEST_F(Changer, MiniatureFollowsTheDesktop) {
    fake_now = kDay + 6 * 3600;
    BWindow *w = open_miniature();
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    ASSERT_TRUE(Eventually([&] { return miniature_screen(w) == halcyra_test::Rgb(c6); }));
    ASSERT_TRUE(w->Lock());
    EXPECT_TRUE(same_rgb(scrview->ViewColor(), c6));
    w->Unlock();

    // A new colour of the day reaches the desktop and the miniature together.
    set_keys(c0, {9, 8, 7, 0}, c12, c18);
    relaxed_store(ticks, 0);
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    ASSERT_TRUE(Eventually([&] { return miniature_screen(w) == halcyra_test::Rgb(9, 8, 7); }));
    // The frame of the monitor is not painted over.
    BPoint corner = scrview->Frame().LeftTop() + BPoint(2, 2);
    EXPECT_NE(Pixel(w, int32(corner.x), int32(corner.y)), halcyra_test::Rgb(9, 8, 7));
}

// The application's quit: acquire ccsem, kill, release. Whatever the thread
// was doing, the window is never left locked.
TEST_F(Changer, KillAtQuitNeverLeavesTheWindowLocked) {
    fake_now = kDay + 15 * 3600;
    BWindow *w = open_miniature();
    // Another program fighting over the desktop: the changer locks the
    // window on nearly every tick. Stopped and joined however the test
    // ends, so a failed assertion below does not end the whole binary.
    struct Rival {
        std::atomic<bool> rivalling{true};
        std::thread thread;
        void Stop() {
            rivalling = false;
            if (thread.joinable()) thread.join();
        }
        ~Rival() { Stop(); }
    } rival;
    rival.thread = std::thread([&] {
        for (uint8 i = 0; rival.rivalling; i++) {
            desk->Set({i, 0, 0, 255});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const int rounds = 20;
    for (int round = 0; round < rounds; round++) {
        start();
        std::this_thread::sleep_for(std::chrono::milliseconds(13 * round % 170 + 1));
        stop();
        ASSERT_EQ(w->LockWithTimeout(1000000), B_OK) << "round " << round;
        EXPECT_EQ(w->CountLocks(), 1);
        w->Unlock();
        ASSERT_TRUE(Idle(w));
    }
    rival.Stop();
    EXPECT_GE(writes(), rounds);
}

}  // namespace
