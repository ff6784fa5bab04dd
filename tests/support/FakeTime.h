// The clocks of the Color Changer under a test's control. Included once by
// a test executable: it defines time() itself, so the program's look at the
// clock reads whatever the test sets (the real time when it sets none), and
// gives a monotonic clock for a ChangerState that a test moves by hand.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include <OS.h>

namespace halcyra_test {
// Seconds since the epoch that time() gives; negative: the real time.
inline std::atomic<int64_t> fake_now{-1};
// Microseconds that fake_monotonic() gives.
inline std::atomic<bigtime_t> fake_monotonic_now{1000000000};
inline bigtime_t fake_monotonic() { return fake_monotonic_now.load(); }

constexpr int64_t kDay = 20000LL * 86400;      // some midnight, UTC
constexpr int64_t kUnconvertible = INT64_MAX;  // localtime() gives NULL
}  // namespace halcyra_test

time_t time(time_t *out) noexcept {
    int64_t v = halcyra_test::fake_now.load();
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
