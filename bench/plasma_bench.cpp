// The Plasma back end against a real plasmashell (on a private Xvfb and
// session bus, tests/support/PlasmaSession.h); a benchmark whose session
// cannot start says why and fails.
//
//   BM_PlasmaRead         a tick's read (answered from the last report)
//   BM_PlasmaWrite        a tick's write of a colour that differs (handed to
//                         the back end's thread, which makes the call)
//   BM_PlasmaWriteShown   a write until plasmashell's report of it is back
//                         (what the desktop needs for a new colour)
//   BM_PlasmaIdleCpu      the real program at rest on Plasma (X11, Wayland):
//                         its CPU, and plasmashell's with it against without
//                         it, over HALCYRA_BENCH_SECONDS (default 60) each
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "desktop/PlasmaDesktop.h"
#include "support/PlasmaSession.h"
#include "support/Processes.h"

namespace {

using halcyra_test::PlasmaSession;
using halcyra_test::process_cpu_seconds;

// One session of each kind for the whole run.
PlasmaSession *session(std::string *why, PlasmaSession::Platform platform = PlasmaSession::Platform::X11) {
    static std::unique_ptr<PlasmaSession> sessions[2];
    static std::string errors[2];
    int i = platform == PlasmaSession::Platform::Wayland;
    if (!sessions[i]) {
        PlasmaSession::Options o;
        o.platform = platform;
        sessions[i] = std::make_unique<PlasmaSession>(o);
        if (sessions[i]->ok()) sessions[i]->StartShell();
        errors[i] = sessions[i]->error();
        static bool cleanup = [] {
            return std::atexit([] {
                       sessions[0].reset();
                       sessions[1].reset();
                   }) == 0;
        }();
        (void)cleanup;
    }
    *why = errors[i];
    return errors[i].empty() ? sessions[i].get() : nullptr;
}

std::unique_ptr<platform::DesktopBackend> backend(benchmark::State &state) {
    std::string why;
    PlasmaSession *s = session(&why);
    if (!s) {
        state.SkipWithError(("no Plasma session: " + why).c_str());
        return nullptr;
    }
    auto b = platform::make_plasma_desktop_on(s->busAddress(), s->configDir());
    if (!b) state.SkipWithError("the back end did not start");
    return b;
}

bool wait_shown(platform::DesktopBackend *b, rgb_color want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    rgb_color c{};
    while (std::chrono::steady_clock::now() < end) {
        if (b->Read(&c) && same_rgb(c, want)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void BM_PlasmaRead(benchmark::State &state) {
    auto b = backend(state);
    if (!b) return;
    rgb_color want{51, 102, 152, 255};
    b->Write(want);
    if (!wait_shown(b.get(), want)) return state.SkipWithError("the colour never showed");
    rgb_color c{};
    for (auto _ : state) {
        bool ok = b->Read(&c);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_PlasmaRead)->Unit(benchmark::kMicrosecond);

void BM_PlasmaWrite(benchmark::State &state) {
    auto b = backend(state);
    if (!b) return;
    uint8 v = 0;
    for (auto _ : state) {
        rgb_color want{v++, 10, 20, 255};
        bool ok = b->Write(want);
        benchmark::DoNotOptimize(ok);
        // Each write finds none on its way, as a tick's does.
        state.PauseTiming();
        bool shown = wait_shown(b.get(), want);
        state.ResumeTiming();
        if (!shown) return state.SkipWithError("the colour never showed");
    }
}
BENCHMARK(BM_PlasmaWrite)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_PlasmaWriteShown(benchmark::State &state) {
    auto b = backend(state);
    if (!b) return;
    uint8 v = 0;
    for (auto _ : state) {
        rgb_color want{v++, 30, 40, 255};
        b->Write(want);
        if (!wait_shown(b.get(), want)) return state.SkipWithError("the colour never showed");
    }
}
BENCHMARK(BM_PlasmaWriteShown)->Unit(benchmark::kMillisecond)->Iterations(50);

// Arg 0: on X11, 1: on Wayland.
void BM_PlasmaIdleCpu(benchmark::State &state) {
    std::string why;
    PlasmaSession *s = session(&why, state.range(0) ? PlasmaSession::Platform::Wayland : PlasmaSession::Platform::X11);
    if (!s) return state.SkipWithError(("no Plasma session: " + why).c_str());
    int seconds = std::getenv("HALCYRA_BENCH_SECONDS") ? std::atoi(std::getenv("HALCYRA_BENCH_SECONDS")) : 60;
    if (seconds <= 0) seconds = 60;
    pid_t shell = s->shellPid();
    for (auto _ : state) {
        // plasmashell alone, settled.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double a = process_cpu_seconds(shell);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double without = process_cpu_seconds(shell) - a;

        pid_t program = halcyra_test::spawn_halcyra(*s, "2026-12-22 06:00:00", s->dir() + "/bench.log");
        if (program <= 0) return state.SkipWithError("cannot start the program");
        // Past start-up and its first write.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double p0 = process_cpu_seconds(program), s0 = process_cpu_seconds(shell);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double programCpu = process_cpu_seconds(program) - p0, with = process_cpu_seconds(shell) - s0;
        s->Stop(program);
        state.counters["program_pct"] = 100.0 * programCpu / seconds;
        state.counters["shell_without_pct"] = 100.0 * without / seconds;
        state.counters["shell_with_pct"] = 100.0 * with / seconds;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_PlasmaIdleCpu)->ArgName("wayland")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
