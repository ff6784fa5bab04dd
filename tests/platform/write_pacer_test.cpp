// The pace of the settings back ends' writes, on a clock of the test's own.
#include "desktop/WritePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using platform::WritePacer;
using std::chrono::milliseconds;
using Turn = WritePacer::Turn;

const rgb_color kRed{200, 0, 0, 255}, kGreen{0, 200, 0, 255}, kBlue{0, 0, 200, 255};

// A series of offers at given times, each made at once when the pacer says
// Now, and the waiting colour taken when its turn (Left) comes.
TEST(WritePacer, NewColoursWithinTheIntervalWaitTheLastOneReplacingTheRest) {
    const WritePacer::Clock::time_point t0{};
    WritePacer pacer;
    rgb_color got{};
    EXPECT_FALSE(pacer.Waiting(&got));
    // Nothing was written: at once.
    ASSERT_EQ(pacer.Offer(kRed, t0), Turn::Now);
    pacer.Made(kRed, t0);
    // The colour written last, again (a rival undone): at once, any time.
    EXPECT_EQ(pacer.Offer(kRed, t0 + milliseconds(10)), Turn::Now);
    // A new one 30 ms later: it waits, a timer to arm for the 70 ms left.
    ASSERT_EQ(pacer.Offer(kGreen, t0 + milliseconds(30)), Turn::Arm);
    EXPECT_EQ(pacer.Left(t0 + milliseconds(30)), milliseconds(70));
    ASSERT_TRUE(pacer.Waiting(&got));
    EXPECT_TRUE(same_rgb(got, kGreen));
    // Later ones replace it; no second timer. Even the colour written last
    // waits behind it, so that the order of writes holds.
    EXPECT_EQ(pacer.Offer(kBlue, t0 + milliseconds(50)), Turn::Wait);
    EXPECT_EQ(pacer.Offer(kRed, t0 + milliseconds(60)), Turn::Wait);
    EXPECT_EQ(pacer.Offer(kBlue, t0 + milliseconds(70)), Turn::Wait);
    ASSERT_TRUE(pacer.Waiting(&got));
    EXPECT_TRUE(same_rgb(got, kBlue));
    // A late timer still gets at least a millisecond.
    EXPECT_EQ(pacer.Left(t0 + milliseconds(500)), milliseconds(1));

    // Its turn: taken once.
    ASSERT_TRUE(pacer.Take(&got));
    EXPECT_TRUE(same_rgb(got, kBlue));
    EXPECT_FALSE(pacer.Take(&got));
    EXPECT_FALSE(pacer.Waiting(&got));
    pacer.Made(got, t0 + milliseconds(100));
    // The next interval counts from that write.
    EXPECT_EQ(pacer.Offer(kGreen, t0 + milliseconds(150)), Turn::Arm);
    EXPECT_EQ(pacer.Left(t0 + milliseconds(150)), milliseconds(50));
    ASSERT_TRUE(pacer.Take(&got));
    pacer.Made(got, t0 + milliseconds(200));
    // A new colour once the interval has passed: at once.
    EXPECT_EQ(pacer.Offer(kRed, t0 + milliseconds(300)), Turn::Now);
}

// A drag: a new colour every 10 ms for a second makes at most one write a
// tenth of a second, and the last colour is the last one made.
TEST(WritePacer, ADragMakesTenWritesASecondAndEndsOnItsLastColour) {
    const WritePacer::Clock::time_point t0{};
    WritePacer pacer;
    std::vector<std::pair<milliseconds, rgb_color>> made;
    WritePacer::Clock::time_point timer{};
    bool armed = false;
    rgb_color colour{};
    for (int ms = 0; ms <= 1200; ms++) {
        const auto now = t0 + milliseconds(ms);
        if (armed && now >= timer) {
            armed = false;
            rgb_color c;
            ASSERT_TRUE(pacer.Take(&c));
            pacer.Made(c, now);
            made.push_back({milliseconds(ms), c});
        }
        if (ms % 10 != 0 || ms > 1000) continue;
        colour = {(uint8)(ms / 10), 1, 2, 255};
        switch (pacer.Offer(colour, now)) {
            case Turn::Now:
                pacer.Made(colour, now);
                made.push_back({milliseconds(ms), colour});
                break;
            case Turn::Arm:
                armed = true;
                timer = now + pacer.Left(now);
                break;
            case Turn::Wait: break;
        }
    }
    ASSERT_FALSE(made.empty());
    EXPECT_LE(made.size(), 12u);
    EXPECT_GE(made.size(), 10u);
    for (size_t i = 1; i < made.size(); i++) EXPECT_GE(made[i].first - made[i - 1].first, milliseconds(100)) << i;
    EXPECT_TRUE(same_rgb(made.back().second, colour));
    EXPECT_LE(made.back().first, milliseconds(1100));
}

}  // namespace
