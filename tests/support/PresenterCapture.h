// What the presenters' own tests share: window keys, the input a presenter
// hands over, and a surface filled with a pattern that shows any misplaced
// or mis-converted pixel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "display/Presenter.h"

namespace halcyra_test {

// A window key the presenter never dereferences.
inline BWindow *key(int n) { return reinterpret_cast<BWindow *>(static_cast<uintptr_t>(0x1000 * n)); }

// Input as the presenter hands it over, for the test to wait on.
struct Capture {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<BWindow *, platform::InputEvent>> events;

    platform::InputSink Sink() {
        return [this](BWindow *w, const platform::InputEvent &e) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(w, e);
            cv.notify_all();
        };
    }
    // The first event matching pred and its window, within ms (what 0 and no
    // window when none came).
    std::pair<BWindow *, platform::InputEvent> WaitIn(
        const std::function<bool(BWindow *, const platform::InputEvent &)> &pred, int ms = 3000) {
        std::unique_lock<std::mutex> lock(mutex);
        std::pair<BWindow *, platform::InputEvent> found{nullptr, {}};
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (auto &[w, e] : events)
                if (pred(w, e)) {
                    found = {w, e};
                    return true;
                }
            return false;
        });
        return found;
    }
    // The event alone.
    platform::InputEvent WaitFor(const std::function<bool(BWindow *, const platform::InputEvent &)> &pred,
                                 int ms = 3000) {
        return WaitIn(pred, ms).second;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
};

// Smooth ramps on the left half, noise on the right.
inline void fill_pattern(platform::Surface &s, int w, int h, uint32 seed) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.width = w;
    s.height = h;
    s.pixels.resize((size_t)w * h);
    uint32 state = seed;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            state = state * 1664525u + 1013904223u;
            uint32 rgb =
                x < w / 2 ? (uint32)((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x + y) & 0xff)) : (state >> 8);
            s.pixels[(size_t)y * w + x] = 0xff000000u | (rgb & 0xffffff);
        }
}

}  // namespace halcyra_test
