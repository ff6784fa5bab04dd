// What BScreen's desktop calls do around the back end: the change notifier
// given to every back end, whether the desktop is watched, and a write that
// never takes, said once and then made at most once a second. The held-back
// writes are timed with a clock the test moves; the "changer" here is a loop
// that reads, and writes when the colour differs, as the Color Changer does
// on each tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OS.h"
#include "desktop/Desktop.h"
#include "support/Stderr.h"

namespace {

std::atomic<bigtime_t> gNow{0};
bigtime_t test_clock() { return gNow.load(); }

// A back end whose reads give what the test says, and whose writes take
// only when the test says so; it can be made one that does not notify.
class ScriptedDesktop : public platform::DesktopBackend {
public:
    explicit ScriptedDesktop(bool notifies = true) : fNotifies(notifies) {}
    const char *Name() const override { return "scripted"; }
    platform::Result<rgb_color> Read() override {
        reads++;
        if (readFails) return platform::Failure{"the scripted desktop shows a picture"};
        // A rival that answers: the read after a write shows it, the next
        // one the rival's colour again.
        if (answer && answerAfter >= 0 && answerAfter-- == 0) written = *answer;
        return takes ? written : (shows ? shows() : refused);
    }
    platform::Result<void> Write(rgb_color color) override {
        writes++;
        if (takes && writeWorks) written = color;
        if (takes && writeWorks && answer) answerAfter = 1;
        if (!writeWorks) return platform::Failure{refusal};
        return {};
    }
    bool NotifiesChanges() const override { return fNotifies; }
    void Change() { NotifyChange(); }

    int reads = 0, writes = 0;
    bool takes = false, readFails = false, writeWorks = true;
    std::string refusal = "the scripted service is gone";  // why a write fails
    rgb_color written = {0, 0, 0, 255};
    rgb_color refused = {9, 9, 9, 255};  // what the desktop keeps showing
    std::function<rgb_color()> shows;    // or shows instead, read by read
    std::optional<rgb_color> answer;     // a rival's colour, put back after each write
    int answerAfter = -1;                // reads until it is

private:
    bool fNotifies;
};

class DesktopColor : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 1000000000;
        platform::set_desktop_clock(test_clock);
        auto d = std::make_unique<ScriptedDesktop>();
        desk = d.get();
        platform::install_desktop(std::move(d));
    }
    void TearDown() override {
        platform::install_desktop(nullptr);
        platform::watch_desktop(-1);
        platform::set_desktop_clock(nullptr);
    }
    ScriptedDesktop *Use(std::unique_ptr<ScriptedDesktop> d) {
        desk = d.get();
        platform::install_desktop(std::move(d));
        return desk;
    }
    // One tick of the Color Changer: read, and write when it differs.
    void Tick(rgb_color ours) {
        if (!same_rgb(platform::desktop_color(), ours)) platform::set_desktop_color(ours);
        gNow += 80000;
    }
    // Ticks for a span of the test's clock; the writes made meanwhile.
    int TicksFor(bigtime_t span, rgb_color ours) {
        const int before = desk->writes;
        for (bigtime_t end = gNow + span; gNow < end;) Tick(ours);
        return desk->writes - before;
    }
    ScriptedDesktop *desk = nullptr;
    const rgb_color kOurs = {10, 200, 30, 255};
};

TEST_F(DesktopColor, EveryBackEndGetsTheNotifierAndOneWakeStandsForManyChanges) {
    sem_id sem = create_sem(0, "watch");
    platform::watch_desktop(sem);
    auto count = [&] {
        int32 n = -1;
        get_sem_count(sem, &n);
        return n;
    };
    desk->Change();
    desk->Change();
    desk->Change();
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(acquire_sem(sem), B_OK);
    desk->Change();
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(acquire_sem(sem), B_OK);
    // A back end installed later is given it too.
    Use(std::make_unique<ScriptedDesktop>())->Change();
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(acquire_sem(sem), B_OK);
    // Stopped.
    platform::watch_desktop(-1);
    desk->Change();
    EXPECT_EQ(count(), 0);
    delete_sem(sem);
}

TEST_F(DesktopColor, WatchedOnlyWhileTheBackEndNotifiesAndWorks) {
    const struct {
        const char *name;
        bool notifies;
        std::function<void(ScriptedDesktop &)> then;
        bool watched;
    } cases[] = {
        {"notifies", true, [](ScriptedDesktop &) {}, true},
        {"cannot notify", false, [](ScriptedDesktop &) {}, false},
        {"its read failed", true, [](ScriptedDesktop &d) { d.readFails = true; }, false},
        {"its write failed", true, [](ScriptedDesktop &d) { d.writeWorks = false; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDesktop *d = Use(std::make_unique<ScriptedDesktop>(c.notifies));
        d->takes = true;
        platform::set_desktop_color(kOurs);
        c.then(*d);
        halcyra_test::StderrCapture err1;
        Tick({1, 2, 3, 255});
        err1.Take();
        EXPECT_EQ(platform::desktop_watched(), c.watched);
        // Working again: watched again when it can notify.
        d->readFails = false;
        d->writeWorks = true;
        Tick({1, 2, 3, 255});
        Tick({1, 2, 3, 255});
        EXPECT_EQ(platform::desktop_watched(), c.notifies);
    }
}

// The desktop says it took the colour and keeps showing another one: after
// two seconds of writes on every tick, one line says so, and the colour is
// written at most once a second (and read every tick: the desktop is not
// watched meanwhile) until a read shows it; then a tick writes at once again.
TEST_F(DesktopColor, AWriteThatNeverTakesIsSaidOnceAndHeldBackToOneASecond) {
    halcyra_test::StderrCapture err2;
    EXPECT_GE(TicksFor(platform::kUntakenPatience, kOurs), 24) << "written on every tick at first";
    EXPECT_LE(TicksFor(10000000, kOurs), 11) << "writes in 10 s once held back";
    EXPECT_FALSE(platform::desktop_watched());
    const int readsBefore = desk->reads;
    TicksFor(1000000, kOurs);
    EXPECT_GE(desk->reads - readsBefore, 12) << "read every tick while held back";

    // It takes again: within a second a write shows, and from then on a
    // changed desktop is written at the next tick.
    desk->takes = true;
    TicksFor(1300000, kOurs);
    EXPECT_TRUE(same_rgb(desk->written, kOurs));
    EXPECT_TRUE(platform::desktop_watched());
    desk->written = {1, 1, 1, 255};
    const int writes = desk->writes;
    Tick(kOurs);
    EXPECT_EQ(desk->writes, writes + 1);

    // Refused again later: held back again, without a second line.
    desk->takes = false;
    EXPECT_LE(TicksFor(10000000, kOurs), 11 + 26);
    std::string said = err2.Take();
    const std::string line =
        ": the desktop does not keep the colour #0ac81e written through scripted (it still shows #090909); "
        "writing it at most once a second until it does\n";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.ends_with(line)) << said;
}

// Reads that fail all along after writes that say they worked: the same.
TEST_F(DesktopColor, ADesktopThatNeverShowsAnyColourIsHeldBackToo) {
    platform::set_desktop_color(kOurs);
    desk->readFails = true;
    halcyra_test::StderrCapture err3;
    TicksFor(platform::kUntakenPatience + 200000, kOurs);
    EXPECT_LE(TicksFor(10000000, kOurs), 11);
    std::string said = err3.Take();
    EXPECT_NE(said.find("(it still shows no colour it can name)"), std::string::npos) << said;
}

// A rival that comes back now and then with its colour is no refusal
// either: the desktop kept ours until it came. With a desktop that tells of
// changes, the only reads are those after the rival's.
TEST_F(DesktopColor, ARivalThatComesBackWithItsColourIsUndoneEveryTime) {
    desk->takes = true;
    platform::set_desktop_color(kOurs);
    halcyra_test::StderrCapture err4;
    const int writes = desk->writes;
    for (int k = 0; k < 20; k++) {
        gNow += 300000;
        desk->written = {255, 0, 0, 255};  // the rival, which notifies
        if (!same_rgb(platform::desktop_color(), kOurs)) platform::set_desktop_color(kOurs);
    }
    EXPECT_EQ(desk->writes - writes, 20);
    EXPECT_EQ(err4.Take(), "");
    EXPECT_TRUE(platform::desktop_watched());
}

// A rival that keeps changing the desktop is no refusal: each change is
// undone at the next tick, however long it goes on.
TEST_F(DesktopColor, ARivalThatKeepsChangingTheDesktopIsAnsweredOnEveryTick) {
    uint8 shade = 0;
    desk->shows = [&] { return rgb_color{shade++, 0, 0, 255}; };
    halcyra_test::StderrCapture err5;
    EXPECT_GE(TicksFor(10000000, kOurs), 124);
    EXPECT_EQ(err5.Take(), "");
    EXPECT_TRUE(platform::desktop_watched());
}

// Another program that answers each write with its own colour: the read
// after our write shows ours, the next one theirs. Each case is a rival's
// way; the fight is said once and held back to one write a second, and what
// is not a rival's answer is answered on every tick.
TEST_F(DesktopColor, ARivalThatAnswersEachWriteIsSaidOnceAndHeldBackToOneASecond) {
    const std::string line =
        ": another program keeps setting the desktop (to #ff0000) each time Halcyra sets it through scripted; "
        "writing the colour at most once a second while it does\n";
    const struct {
        const char *name;
        std::function<void(ScriptedDesktop &)> rival;
        bool heldBack;
    } cases[] = {
        {"one colour, put back after every write",
         [](ScriptedDesktop &d) {
             d.answer = rgb_color{255, 0, 0, 255};
         },
         true},
        // Ours is never seen: that is a write that never takes, said as such.
        {"the desktop never shows ours",
         [](ScriptedDesktop &d) {
             d.takes = false;
             d.refused = {255, 0, 0, 255};
         },
         true},
        {"a new colour on every tick, never ours undone",
         [](ScriptedDesktop &d) {
             d.takes = false;
             d.shows = [shade = uint8(0)]() mutable { return rgb_color{shade++, 0, 0, 255}; };
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDesktop *d = Use(std::make_unique<ScriptedDesktop>());
        d->takes = true;
        d->written = {255, 0, 0, 255};
        c.rival(*d);
        halcyra_test::StderrCapture err6;
        const int early = TicksFor(platform::kUntakenPatience + 500000, kOurs);
        const int later = TicksFor(10000000, kOurs);
        const std::string said = err6.Take();
        if (!c.heldBack) {
            EXPECT_GE(later, 124) << "answered on every tick";
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_GE(early, 3);
        EXPECT_LE(later, 11) << "writes in 10 s once held back";
        EXPECT_FALSE(platform::desktop_watched()) << "read every tick while held back";
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        if (d->answer) {
            EXPECT_TRUE(said.ends_with(line)) << said;
            EXPECT_LE(early, 10) << "held back within a second of the fight";
        }
    }
}

// The rival stops: within a second our colour is written and kept, the
// desktop is watched again, and a later change is answered at once. It comes
// back later: held back again, without a second line.
TEST_F(DesktopColor, ARivalThatStopsIsNoLongerHeldBack) {
    desk->takes = true;
    desk->written = {255, 0, 0, 255};
    desk->answer = rgb_color{255, 0, 0, 255};
    halcyra_test::StderrCapture err7;
    TicksFor(2000000, kOurs);
    EXPECT_FALSE(platform::desktop_watched());
    desk->answer.reset();
    TicksFor(1300000, kOurs);
    EXPECT_TRUE(same_rgb(desk->written, kOurs));
    EXPECT_TRUE(platform::desktop_watched());
    desk->written = {1, 1, 1, 255};
    const int writes = desk->writes;
    Tick(kOurs);
    EXPECT_EQ(desk->writes, writes + 1);
    // Back again.
    desk->answer = rgb_color{255, 0, 0, 255};
    TicksFor(2000000, kOurs);
    EXPECT_LE(TicksFor(10000000, kOurs), 11);
    const std::string said = err7.Take();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A user who drags a slider changes our colour on every tick: no rival.
TEST_F(DesktopColor, OurOwnChangingColourIsNoRival) {
    desk->takes = true;
    halcyra_test::StderrCapture err8;
    int writes = desk->writes;
    for (int k = 0; k < 125; k++) Tick({uint8(k), 100, 100, 255});
    EXPECT_EQ(desk->writes - writes, 125);
    EXPECT_EQ(err8.Take(), "");
    EXPECT_TRUE(platform::desktop_watched());
}

// Writes the back end refuses (a picture that cannot be made, a service
// gone) are tried on every tick for a while, then once a second, and on
// every tick again once one works.
TEST_F(DesktopColor, RefusedWritesAreTriedAtMostOnceASecondAfterAWhile) {
    desk->writeWorks = false;
    halcyra_test::StderrCapture err9;
    EXPECT_GE(TicksFor(platform::kUntakenPatience, kOurs), 24) << "tried on every tick at first";
    EXPECT_LE(TicksFor(10000000, kOurs), 11) << "tries in 10 s once held back";
    desk->writeWorks = true;
    desk->takes = true;
    TicksFor(1100000, kOurs);
    EXPECT_TRUE(same_rgb(desk->written, kOurs));
    desk->written = {1, 1, 1, 255};
    const int writes = desk->writes;
    Tick(kOurs);
    EXPECT_EQ(desk->writes, writes + 1);
    const std::string said = err9.Take();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("cannot set the desktop colour through scripted (the scripted service is gone)"),
              std::string::npos)
        << said;
}

}  // namespace
