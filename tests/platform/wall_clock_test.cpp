// The wall clock's jumps against a real kernel. Setting the real-time clock
// (to what it is: a jump of next to nothing) is felt by every process on the
// machine, so these tests run alone (RUN_SERIAL, tests/CMakeLists.txt).
#include <time.h>

#include <gtest/gtest.h>

#include "OS.h"
#include "support/WaitUntil.h"

namespace {

// Setting the real-time clock (root only) releases the watched semaphore
// once and counts; while the clock runs on, nothing is released. (Another
// process on the machine may set the clock meanwhile: counts are at least
// the test's own.)
TEST(WallClock, AJumpReleasesTheWatchedSemaphoreOnce) {
    sem_id sem = create_sem(0, "wall clock");
    ASSERT_GE(sem, 0);
    watch_wall_clock(sem);
    const uint32 before = wall_clock_jumps();
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 200000), B_TIMED_OUT) << "released with no jump";
    struct timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    if (clock_settime(CLOCK_REALTIME, &now) != 0) {
        watch_wall_clock(-1);
        delete_sem(sem);
        GTEST_SKIP() << "setting the clock needs root";
    }
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 1000000), B_OK) << "no release after the jump";
    EXPECT_GE(wall_clock_jumps(), before + 1);
    // Two jumps before the semaphore is taken: one release.
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return wall_clock_jumps() >= before + 2; }));
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return wall_clock_jumps() >= before + 3; }));
    int32 count = -1;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    EXPECT_EQ(count, 1);
    // Jumps back to back, some of them while the watcher arms its timer
    // again after the last: it goes on watching.
    ASSERT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
    const uint32 beforeBurst = wall_clock_jumps();
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
        ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    }
    EXPECT_TRUE(halcyra_test::wait_until([&] { return wall_clock_jumps() > beforeBurst; }));
    // One read takes in every jump before it: the count soon stands still.
    uint32 seen = wall_clock_jumps();
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            const uint32 last = seen;
            return !halcyra_test::wait_until([&] { return (seen = wall_clock_jumps()) != last; },
                                             std::chrono::milliseconds(200));
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 1000000), B_OK) << "no release for the burst";
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 1000000), B_OK) << "no release after the burst";
    EXPECT_GT(wall_clock_jumps(), seen);
    ASSERT_EQ(release_sem(sem), B_OK);  // as the part below expects it
    // Stopped: counted, not released.
    watch_wall_clock(-1);
    ASSERT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 1000000), B_OK);
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return wall_clock_jumps() >= before + 4; }));
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 100000), B_TIMED_OUT);
    delete_sem(sem);
}

}  // namespace
