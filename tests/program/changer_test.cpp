// The Color Changer on the memory desktop, with the clock under the test's
// control (support/FakeTime.h: time() is the test's, and so can be the
// thread's monotonic clock), TZ UTC. The tests drive the thread: they
// release its wake, or change the desktop (which notifies), and wait for the
// pass that follows; none sleeps through ticks of 80 ms.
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
#include "engine/SunTimes.h"
#include "support/FakeTime.h"
#include "support/Headless.h"
#include "support/WaitUntil.h"
#include "threads/ColorChanger.h"
#include "ui/SHScreenView.h"

namespace {

using halcyra_test::fake_monotonic_now;
using halcyra_test::fake_now;
using halcyra_test::kDay;
using halcyra_test::kUnconvertible;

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
// written, so a test can tell on which pass the changer acted; it can be
// made one that never tells of changes, and one whose reads fail until told
// otherwise (a write does not mend them).
class RecordingDesktop : public platform::MemoryDesktop {
public:
    explicit RecordingDesktop(bool notifies = true) : fNotifies(notifies) {}
    platform::Result<rgb_color> Read() override {
        platform::Result<rgb_color> read = MemoryDesktop::Read();
        if (read && failing) return platform::Failure{"the recording desktop is made to fail"};
        if (read) good_reads++;
        return read;
    }
    platform::Result<void> Write(rgb_color color) override {
        reads_at_write = Reads();
        return MemoryDesktop::Write(color);
    }
    bool NotifiesChanges() const override { return fNotifies; }
    std::atomic<int32> reads_at_write{0};
    std::atomic<bool> failing{false};
    std::atomic<int32> good_reads{0};

private:
    bool fNotifies;
};

class Changer : public halcyra_test::HeadlessTest {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void SetUp() override {
        HeadlessTest::SetUp();
        ccsem = create_sem(0, "Color Changer sem");
        cwsem = create_sem(0, "Color Changer wake");
        relaxed_store(ticks, 0);
        set_keys({3, 250, 17, 0}, {101, 99, 254, 0}, {77, 1, 128, 0}, {200, 33, 9, 0});
        UseDesktop(true);
    }
    void TearDown() override {
        stop();
        scrview = nullptr;
        delete_sem(ccsem);
        delete_sem(cwsem);
        fake_now = -1;
        HeadlessTest::TearDown();
    }
    void UseDesktop(bool notifies) {
        auto d = std::make_unique<RecordingDesktop>(notifies);
        desk = d.get();
        platform::install_desktop(std::move(d));
        desk->Set({1, 2, 3, 255});
        writes0 = desk->Writes();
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
    // state: the thread's, when the test keeps it (it must outlive stop()).
    void start(ChangerState *state = nullptr) {
        thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, state);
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
    // Makes n more passes, one at a time: wakes the thread and waits for its
    // read of the desktop.
    void passes(int n) {
        for (int i = 0; i < n; i++) {
            const int32 r = desk->Reads();
            release_sem(cwsem);
            ASSERT_TRUE(wait_until([&] { return desk->Reads() >= r + 1; })) << "pass " << i;
        }
    }
    // What the window does once it has stored a key colour.
    void stored() {
        relaxed_store(ticks, 0);
        release_sem(cwsem);
    }
    RecordingDesktop *desk = nullptr;
    thread_id thread = -1;
    int32 writes0 = 0;
};

TEST_F(Changer, WaitsForTheStartSignal) {
    fake_now = kDay + 6 * 3600;
    thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(thread);
    // A wake is no start signal.
    release_sem(cwsem);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a wrong start to read the desktop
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
        passes(3);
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
        passes(4);
        EXPECT_EQ(writes(), before) << int(alpha);
        stop();
    }
}

// The desktop tells of the rival's colour: the next pass, at once, puts
// ours back.
TEST_F(Changer, RivalColourIsReplacedWithinOneTick) {
    fake_now = kDay + 12 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    for (int i = 0; i < 3; i++) {
        const int32 before = writes();
        const int32 reads = desk->Reads();
        desk->Set({255, 0, 0, 255});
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
    passes(4);
    EXPECT_EQ(writes(), 1) << "looked at the clock without a reset";
    EXPECT_TRUE(same_rgb(desk->Get(), before));

    const int32 reads = desk->Reads();
    stored();
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    // A pass that had counted itself just before the reset, then the next.
    EXPECT_LE(desk->reads_at_write - reads, 2);
    EXPECT_TRUE(same_rgb(desk->Get(), {9, 8, 7, 0}));
}

TEST_F(Changer, ClockLooksEvery1024Ticks) {
    fake_now = kDay + 6 * 3600;
    relaxed_store(ticks, 1020);  // four passes before a look
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));  // no colour yet: the first pass looks
    fake_now = kDay + 12 * 3600;
    for (int i = 0; i < 8 && writes() < 2; i++) passes(1);
    ASSERT_EQ(writes(), 2);
    EXPECT_GE(relaxed_load(ticks), 1025);
    EXPECT_LE(relaxed_load(ticks), 1027);
    EXPECT_TRUE(same_rgb(desk->Get(), c12));
}

// At rest nothing brings a look forward: the thread wakes by itself when
// 1,024 ticks have passed since the last look, and looks then, however few
// passes it made; the count of passes starts again from that look.
TEST_F(Changer, ClockLooksAgain1024TicksAfterTheLastLook) {
    fake_now = kDay + 6 * 3600;
    const bigtime_t t0 = 5000000000;
    fake_monotonic_now = t0;
    ChangerState state;
    state.clock = halcyra_test::fake_monotonic;
    start(&state);
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    ASSERT_TRUE(same_rgb(desk->Get(), c6));

    // Noon by the wall clock, but no look is due: a rival is undone with
    // the colour the thread has.
    fake_now = kDay + 12 * 3600;
    desk->Set({255, 0, 0, 255});
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));

    // 30 ms before the look: the pass sleeps only until then.
    fake_monotonic_now = t0 + kClockPeriod - 30000;
    desk->Set({255, 0, 0, 255});
    ASSERT_TRUE(wait_until([&] { return writes() == 3; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));

    const int32 n = relaxed_load(ticks);
    fake_monotonic_now = t0 + kClockPeriod + 1;
    ASSERT_TRUE(wait_until([&] { return writes() == 4; })) << "no look at the clock when it was due";
    EXPECT_TRUE(same_rgb(desk->Get(), c12));
    EXPECT_EQ(relaxed_load(ticks), 1025) << "after " << n << " passes";
}

// A resume from suspend: the monotonic clock of the ticks stood still (the
// test's is frozen), the wall clock went on from 6:00 to noon. The jump is
// told as the platform tells it (a count that moves on, and the wake), and
// the colour of noon is on the desktop at once. (tests/platform's
// wall_clock_test makes the kernel tell of a real one.)
std::atomic<uint32> gJumps{0};
uint32 fake_jumps() { return gJumps.load(); }

TEST_F(Changer, AJumpOfTheWallClockBringsTheLookForward) {
    fake_now = kDay + 6 * 3600;
    fake_monotonic_now = 5000000000;
    ChangerState state;
    state.clock = halcyra_test::fake_monotonic;
    state.jumps = fake_jumps;
    start(&state);
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    ASSERT_TRUE(same_rgb(desk->Get(), c6));
    fake_now = kDay + 12 * 3600;
    // A wake alone is no jump: the colour stays until the look is due.
    passes(3);
    EXPECT_TRUE(same_rgb(desk->Get(), c6));
    gJumps++;
    release_sem(cwsem);
    EXPECT_TRUE(wait_until([&] { return writes() == 2; }, std::chrono::milliseconds(1000)))
        << "no look at the clock after the jump";
    EXPECT_TRUE(same_rgb(desk->Get(), c12));
}

// localtime() failing: the thread carries on with the colour it has, and
// looks again at the next look at the clock.
TEST_F(Changer, ClockThatCannotBeConvertedKeepsTheColour) {
    fake_now = kUnconvertible;
    start();
    passes(3);
    EXPECT_EQ(writes(), 0) << "no colour computed yet";

    fake_now = kDay + 6 * 3600;
    release_sem(cwsem);
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));

    fake_now = kUnconvertible;
    relaxed_store(ticks, 0);
    passes(2);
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
    passes(3);
    desk->SetFailing(false);
    EXPECT_TRUE(same_rgb(desk->Get(), c6));
}

// A desktop that tells of its changes is not read while nothing happens; one
// that cannot tell is read every tick, with nothing waking the thread.
TEST_F(Changer, DesktopIsReadAtRestOnlyWhenItCannotTellOfChanges) {
    fake_now = kDay + 6 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    int32 reads = desk->Reads();
    // Long enough for five ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTickPeriod / 1000));
    EXPECT_EQ(desk->Reads(), reads) << "a desktop that tells of changes was read at rest";
    stop();

    UseDesktop(false);
    relaxed_store(ticks, 0);
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    reads = desk->Reads();
    const bigtime_t from = system_time();
    ASSERT_TRUE(wait_until([&] { return desk->Reads() >= reads + 5; })) << "not read on its own";
    // Five reads, each a tick after the one before: the thread waits its
    // ticks, it does not spin.
    EXPECT_GE(system_time() - from, 4 * kTickPeriod);
    EXPECT_EQ(writes(), 1);
}

// A desktop that fails is read every tick until it works again, even one
// that can tell of changes: a failure is not told. Once it works, it is left
// alone at rest again.
TEST_F(Changer, FailingDesktopIsReadEveryTickUntilItWorks) {
    fake_now = kDay + 6 * 3600;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    desk->failing = true;
    passes(1);
    int32 reads = desk->Reads();
    ASSERT_TRUE(wait_until([&] { return desk->Reads() >= reads + 3; })) << "a failing desktop was not read again";
    const int32 good = desk->good_reads;
    desk->failing = false;
    ASSERT_TRUE(wait_until([&] { return desk->good_reads > good; }));
    reads = desk->Reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTickPeriod / 1000));
    EXPECT_EQ(desk->Reads(), reads) << "read at rest after it worked again";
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
    stored();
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
    // window on nearly every pass. Stopped and joined however the test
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
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // a change every half millisecond
        }
    });
    const int rounds = 20;
    for (int round = 0; round < rounds; round++) {
        start();
        // The quit comes at another moment of the thread's passes each round.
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

// Key times by the sun: at the real sunrise the desktop is exactly the
// sunrise colour, half-way to noon it is the fixed day's 9:00, and a place
// set while the thread runs is followed at its next pass (TZ UTC here, so
// Amsterdam's sunrise is at 07:48).
TEST_F(Changer, FollowsTheSunOfThePlace) {
    struct PlaceOff {
        ~PlaceOff() { set_sun_place(std::nullopt); }
    } off;
    const SunPlace amsterdam{52.3676, 4.9041};
    // 2026-12-21 12:00 UTC.
    const time_t midday = 1797854400;
    const SolarDay d = solar_day_of(midday, amsterdam);
    ASSERT_TRUE(d.bySun);
    ASSERT_NEAR(static_cast<double>(d.sunrise), 1797854400.0 - 4 * 3600 - 12 * 60 + 6, 60.0);

    set_sun_place(amsterdam);
    fake_now = d.sunrise;
    start();
    ASSERT_TRUE(wait_until([&] { return writes() == 1; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c6));

    // Half-way between sunrise and noon: the blend of 9:00.
    fake_now = d.sunrise + (d.noon - d.sunrise + 1) / 2;
    stored();
    ASSERT_TRUE(wait_until([&] { return writes() == 2; }));
    EXPECT_TRUE(same_rgb(desk->Get(), daycolor(clock_angle(9 * 3600))));

    // Off again: the clock's own 07:48 (the thread is told as the window
    // tells it of a stored colour).
    fake_now = d.sunrise;
    set_sun_place(std::nullopt);
    stored();
    ASSERT_TRUE(wait_until([&] { return writes() == 3; }));
    EXPECT_TRUE(same_rgb(desk->Get(), daycolor(clock_angle(clock_day_seconds(d.sunrise)))));
    EXPECT_FALSE(same_rgb(desk->Get(), c6));

    // A place without a sunrise today keeps the clock's time.
    set_sun_place(SunPlace{69.6492, 18.9553});
    fake_now = midday;
    stored();
    ASSERT_TRUE(wait_until([&] { return writes() == 4; }));
    EXPECT_TRUE(same_rgb(desk->Get(), c12));
}

// With a place, a new local date (or a new place) is told once, at the
// look at the clock that sees it, so that today's key times can follow.
std::atomic<int> newSunDays{0};

TEST_F(Changer, ANewDayOfTheSunIsToldOnce) {
    struct Restore {
        ~Restore() {
            set_sun_place(std::nullopt);
            changer_new_sun_day = nullptr;
        }
    } restore;
    newSunDays = 0;
    changer_new_sun_day = [] { newSunDays++; };
    set_sun_place(SunPlace{52.3676, 4.9041});
    fake_now = kDay + 10 * 3600;
    start();
    passes(2);
    EXPECT_EQ(newSunDays.load(), 0) << "the first look is the start's own";
    fake_now = kDay + 20 * 3600;
    stored();
    passes(2);
    EXPECT_EQ(newSunDays.load(), 0) << "the same date";
    fake_now = kDay + 86400 + 3600;
    stored();
    passes(2);
    EXPECT_EQ(newSunDays.load(), 1) << "the next date";
    set_sun_place(SunPlace{-33.8688, 151.2093});
    stored();
    passes(2);
    EXPECT_EQ(newSunDays.load(), 2) << "another place";
}

}  // namespace
