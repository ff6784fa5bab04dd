// The program's own Wayland window on real compositors nested on a private
// Xvfb (tests/support/NestedWayland.h), beside the X11 window on a plain
// Xvfb: from the start of the program to its window's content on screen
// (the median and worst of five starts each), and on sway, whose desktop is
// the program's layer-shell background, from a slider's move to the new
// desktop colour on the output (median and worst over 100 drags), against
// the slider's own line in the same moves. Reported as counters. What the
// screen shows on Wayland has gone through the compositor's own frame on
// top of the program's commit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/NestedWayland.h"
#include "ui/WindowGeometry.h"

namespace {

using namespace halcyra_test;
using Compositor = NestedWayland::Compositor;

constexpr const char *kClock = "2026-06-21 12:00:00";

// Pixels of the window's grey background on the output.
size_t grey_pixels(NestedWayland &s) {
    ScreenShot shot;
    if (!s.Shot(&shot)) return 0;
    return (size_t)std::count(shot.px.begin(), shot.px.end(), 0xE0E0E0u);
}

// 0: the X11 window on a plain Xvfb; 1 to 4: sway, weston, KWin, GNOME Shell.
void BM_StartupToWindow(benchmark::State &state) {
    const int which = (int)state.range(0);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int run = 0; run < 5; run++) {
            if (which == 0) {
                HalcyraSession s;
                if (!s.ok() || !s.Launch()) {
                    state.SkipWithError(s.error().c_str());
                    return;
                }
                ms.push_back(s.StartupMs());
                continue;
            }
            const Compositor c = (Compositor)(which - 1);
            if (!NestedWayland::Available(c)) {
                state.SkipWithError("the compositor is not installed");
                return;
            }
            NestedWayland s(c);
            if (!s.ok()) {
                state.SkipWithError(s.error().c_str());
                return;
            }
            const size_t before = grey_pixels(s);
            const double t0 = now_ms();
            if (s.StartProgram(kClock) <= 0) {
                state.SkipWithError("cannot start the program");
                return;
            }
            // Most of the 372 x 266 window is its grey background.
            const size_t enough = before + (size_t)kWindowWidth * kWindowHeight / 2;
            if (!wait_until([&] { return grey_pixels(s) >= enough; }, std::chrono::seconds(10))) {
                state.SkipWithError("the window did not show");
                return;
            }
            ms.push_back(now_ms() - t0);
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["startup_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_StartupToWindow)
    ->ArgName("x11_sway_weston_kwin_gnome")
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SliderMoveToDesktopOnSway(benchmark::State &state) {
    if (!NestedWayland::Available(Compositor::Sway)) {
        state.SkipWithError("sway is not installed");
        return;
    }
    NestedWayland s(Compositor::Sway);
    if (!s.ok() || s.StartProgram(kClock) <= 0) {
        state.SkipWithError(s.ok() ? "cannot start the program" : s.error().c_str());
        return;
    }
    // The window's place: where its content's grey corner is.
    ScreenShot shot;
    int wx = -1, wy = -1;
    wait_until(
        [&] {
            if (!s.Shot(&shot)) return false;
            for (int y = 0; y + kWindowHeight < shot.height && wx < 0; y++)
                for (int x = 0; x + kWindowWidth < shot.width && wx < 0; x++)
                    if (shot.At(x, y) == 0xE0E0E0u && shot.At(x + 1, y) == 0xE0E0E0u &&
                        shot.At(x, y + 1) == 0xE0E0E0u &&
                        shot.At(x + kWindowWidth - 1, y + kWindowHeight - 1) == 0xE0E0E0u)
                        wx = x, wy = y;
            return wx >= 0;
        },
        std::chrono::seconds(10));
    if (wx < 0) {
        state.SkipWithError("the window did not show");
        return;
    }
    s.EnterOutput();
    auto pixel = [&](int x, int y) {
        XImage *image = grab_screen(s.dpy(), x, y, 1, 1);
        if (!image) return 0xFFFFFFFFul;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    };
    const int x = wx + slider_left(242, 0) - kContentX + 6, top = wy + kSliderTop - kContentY;
    const int rows[2] = {20, 100};  // red 219 and 59
    std::vector<double> ms, line;
    for (auto _ : state) {
        s.MoveTo(x, top + rows[0]);
        usleep(30000);
        s.Button(true);
        for (int k = 0; k < 100; k++) {
            int row = rows[(k + 1) % 2];
            usleep(1000 * (10 + k * 37 % 90));
            s.MoveTo(x, top + row);
            const double t0 = now_ms();
            double tLine = -1, tDesktop = -1;
            while ((tLine < 0 || tDesktop < 0) && now_ms() - t0 < 2000) {
                if (tLine < 0 && pixel(x, top + row) == 0xFFFFFF) tLine = now_ms() - t0;
                const int red = (int)((pixel(2, 2) >> 16) & 0xFF), want = 259 - 2 * row;
                if (tDesktop < 0 && (red == want || red == want - 1)) tDesktop = now_ms() - t0;
                usleep(200);
            }
            if (tDesktop < 0 || tLine < 0) {
                state.SkipWithError("the desktop or the slider did not follow the move");
                break;
            }
            ms.push_back(tDesktop);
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
}
BENCHMARK(BM_SliderMoveToDesktopOnSway)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
