// Waiting for a condition with an end, for tests and benchmarks: asked at
// once, then every millisecond for a moment (most things a test waits for
// happen within it), then every 10 ms until the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halcyra_test {

// Whether condition became true within timeout (it is asked once more at the
// end, so a condition that holds by then counts).
inline bool wait_until(const std::function<bool()> &condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    using namespace std::chrono;
    const auto start = steady_clock::now(), end = start + timeout;
    for (;;) {
        if (condition()) return true;
        const auto now = steady_clock::now();
        if (now >= end) return false;
        std::this_thread::sleep_for(now - start < milliseconds(50) ? milliseconds(1) : milliseconds(10));
    }
}

}  // namespace halcyra_test
