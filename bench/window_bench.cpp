// The real program under Xvfb: from a slider's move to the new desktop
// colour (median and worst over 100 drags), the start-up time to the window
// on screen (also under openbox), and the resident memory after start.
// Reported as counters.
//
// The clock is fixed at noon, when the desktop shows the noon colour
// itself; the drags move noon's red slider in the three-colour panel (the
// default mode) between two rows, with pauses that vary the phase against
// the poller's 15 ms and the colour changer's 80 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "support/HalcyraSession.h"

namespace {

using halcyra_test::HalcyraSession;

void BM_SliderMoveToDesktop(benchmark::State &state) {
    HalcyraSession s;
    if (!s.ok() || !s.Launch()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    const double startup = s.StartupMs();
    usleep(500000);
    const double rss = s.ResidentMB();
    const int x = halcyra_test::slider_left(242, 0) + 6;
    const int rows[2] = {20, 100};  // red 219 and 59
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        s.MoveTo(x, halcyra_test::kSliderTop + rows[0]);
        usleep(30000);
        s.Button(true);
        if (s.WaitRootRed(259 - 2 * rows[0], 2000) < 0) {
            state.SkipWithError("the desktop did not follow the press");
            break;
        }
        for (int k = 0; k < 100; k++) {
            int row = rows[(k + 1) % 2];
            usleep(1000 * (10 + k * 37 % 90));
            s.MoveTo(x, halcyra_test::kSliderTop + row);
            double t = s.WaitRootRed(259 - 2 * row, 2000);
            if (t < 0) {
                state.SkipWithError("the desktop did not follow the slider");
                break;
            }
            ms.push_back(t);
        }
        s.Button(false);
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["startup_ms"] = startup;
    state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_SliderMoveToDesktop)->Iterations(1)->Unit(benchmark::kMillisecond);

// From the start of the program to its window's content on screen, without
// a window manager (0) and under openbox (1); the median of five starts.
void BM_StartupToWindow(benchmark::State &state) {
    std::vector<double> ms;
    for (auto _ : state) {
        for (int run = 0; run < 5; run++) {
            HalcyraSession::Options o;
            o.openbox = state.range(0) != 0;
            HalcyraSession s(o);
            if (!s.ok() || !s.Launch()) {
                state.SkipWithError(s.error().c_str());
                return;
            }
            ms.push_back(s.StartupMs());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["startup_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_StartupToWindow)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
