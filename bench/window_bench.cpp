// The real program under Xvfb: from a slider's move to the new desktop
// colour (median and worst over 100 drags), against its anchor in the same
// moves, the slider's own line at its new place on screen; the start-up time
// to the window on screen (also under openbox), and the resident memory
// after start. Reported as counters. Target: median move to desktop <= 25 ms.
//
// The clock is fixed at noon, when the desktop shows the noon colour
// itself; the drags move noon's red slider in the three-colour panel (the
// default mode) between two rows, with pauses that vary the phase against
// the poller's 15 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <X11/extensions/Xdamage.h>

#include <thread>

#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/XRequestCounter.h"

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
    std::vector<double> ms, line;
    for (auto _ : state) {
        ms.clear();
        line.clear();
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
            // Both from the move: the slider's white line at the row, and the
            // desktop's red for the value there.
            const double t0 = halcyra_test::now_ms();
            double tLine = -1, tRoot = -1;
            while ((tLine < 0 || tRoot < 0) && halcyra_test::now_ms() - t0 < 2000) {
                if (tLine < 0 && s.Pixel(x, halcyra_test::kSliderTop + row) == 0xFFFFFF)
                    tLine = halcyra_test::now_ms() - t0;
                const int red = (int)((s.Root() >> 16) & 0xFF), want = 259 - 2 * row;
                if (tRoot < 0 && (red == want || red == want - 1)) tRoot = halcyra_test::now_ms() - t0;
                usleep(200);
            }
            if (tRoot < 0 || tLine < 0) {
                state.SkipWithError("the desktop or the slider did not follow the move");
                break;
            }
            ms.push_back(tRoot);
            line.push_back(tLine);
        }
        s.Button(false);
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::sort(line.begin(), line.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["line_median_ms"] = line[line.size() / 2];
    state.counters["line_worst_ms"] = line.back();
    state.counters["startup_ms"] = startup;
    state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_SliderMoveToDesktop)->Iterations(1)->Unit(benchmark::kMillisecond);

// A slider dragged without pause for 3 s (the pointer moves every 16 ms, to
// a new value each time): the X requests a second the program sends (both
// of its connections, counted on the wire by a proxy), the program's
// wake-ups a second (voluntary context switches of all its threads), and
// how often the root changed (Damage on the root, from this connection).
// Anchor: a minimal setter's two requests (background pixel, clear) for
// each change of the root. Targets: <= 300 requests and <= 400 wake-ups a
// second.
void BM_DragCost(benchmark::State &state) {
    HalcyraSession s;
    if (!s.ok()) return state.SkipWithError(s.error().c_str());
    halcyra_test::XRequestCounter counter(s.server().display());
    if (!counter.ok()) return state.SkipWithError("cannot start the counting proxy");
    s.SetProgramDisplay(counter.display());
    if (!s.Launch()) return state.SkipWithError(s.error().c_str());
    usleep(1000000);
    Display *dpy = XOpenDisplay(s.server().name());
    int damageEvent = 0, damageError = 0;
    if (!dpy || !XDamageQueryExtension(dpy, &damageEvent, &damageError))
        return state.SkipWithError("no Damage on the server");
    Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
    const int x = halcyra_test::slider_left(242, 0) + 6;
    constexpr double kSeconds = 3;
    for (auto _ : state) {
        s.MoveTo(x, halcyra_test::kSliderTop + 20);
        usleep(30000);
        s.Button(true);
        usleep(200000);
        XSync(dpy, False);
        XDamageSubtract(dpy, damage, None, None);
        XSync(dpy, False);
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        const uint64_t r0 = counter.Requests();
        const std::vector<uint64_t> c0 = counter.PerConnection();
        const auto w0 = halcyra_test::thread_switches(s.pid());
        long changes = 0;
        const double t0 = halcyra_test::now_ms();
        for (int k = 0; halcyra_test::now_ms() - t0 < kSeconds * 1000; k++) {
            s.MoveTo(x, halcyra_test::kSliderTop + 20 + (k % 80));
            usleep(16000);
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == damageEvent + XDamageNotify) {
                    changes++;
                    XDamageSubtract(dpy, damage, None, None);
                }
            }
            XFlush(dpy);
        }
        const double seconds = (halcyra_test::now_ms() - t0) / 1000;
        const uint64_t r1 = counter.Requests();
        const std::vector<uint64_t> c1 = counter.PerConnection();
        const auto w1 = halcyra_test::thread_switches(s.pid());
        s.Button(false);
        long wakes = 0;
        std::map<std::string, long> byName;
        for (const auto &[tid, t] : w1) {
            auto was = w0.find(tid);
            long n = t.voluntary - (was == w0.end() ? 0 : was->second.voluntary);
            wakes += n;
            byName[t.name] += n;
        }
        std::string label = "requests a second by connection:";
        for (size_t i = 0; i < c1.size(); i++)
            if (c1[i] > (i < c0.size() ? c0[i] : 0))
                label += " " + std::to_string((long)((double)(c1[i] - (i < c0.size() ? c0[i] : 0)) / seconds));
        label += "; wake-ups a second by thread:";
        for (const auto &[name, n] : byName)
            if (n) label += " " + name + " " + std::to_string((long)(n / seconds));
        state.SetLabel(label);
        state.counters["requests_per_s"] = (double)(r1 - r0) / seconds;
        state.counters["wakeups_per_s"] = (double)wakes / seconds;
        state.counters["root_changes_per_s"] = (double)changes / seconds;
        state.counters["anchor_requests_per_s"] = 2.0 * (double)changes / seconds;
    }
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
}
BENCHMARK(BM_DragCost)->Iterations(1)->Unit(benchmark::kSecond);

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
