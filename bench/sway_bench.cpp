// The layer-shell desktop on a private headless sway (tests/support/
// SwaySession.h): what a tick's read costs, how long a written colour takes
// to reach the screen as grim sees it (target: within one tick, 80 ms), and
// the CPU the program and sway use at rest. A benchmark whose compositor
// cannot be started is skipped with a message.
//
// BM_IdleCpu watches for HALCYRA_BENCH_IDLE_SECONDS (default 60) seconds
// each: the program, sway with the program, sway without it; and the
// program's wake-ups a second (voluntary context switches of all its
// threads), thread by thread. BM_LayerShellWakeupsAtRest: this process's
// wake-ups a second with the back end showing a colour, against without it,
// over the same time.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "Wakeups.h"
#include "desktop/layershell/LayerShellDesktop.h"
#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/SwaySession.h"

namespace {

using halcyra_test::process_cpu_seconds;
using halcyra_test::Shot;
using halcyra_test::SwaySession;

SwaySession *session() {
    static std::unique_ptr<SwaySession> s;
    if (!s && SwaySession::Available()) s = std::make_unique<SwaySession>();
    return s && s->ok() ? s.get() : nullptr;
}

void BM_LayerShellRead(benchmark::State &state) {
    SwaySession *s = session();
    if (!s) return state.SkipWithError("sway could not be started");
    auto opened = platform::LayerShellDesktop::Open({s->SocketPath().c_str(), true});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    if (!desktop) return state.SkipWithError(why.c_str());
    (void)desktop->Write({51, 102, 152, 255});
    if (!desktop->WaitShown(3000)) return state.SkipWithError("the colour did not show");
    for (auto _ : state) {
        platform::Result<rgb_color> read = desktop->Read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_LayerShellRead)->Unit(benchmark::kMicrosecond);

// From Write to the first grim capture of the output's corner that shows
// the colour; a capture alone is reported as grim_ms, to tell the two apart.
void BM_LayerShellWriteToScreen(benchmark::State &state) {
    SwaySession *s = session();
    if (!s) return state.SkipWithError("sway could not be started");
    auto opened = platform::LayerShellDesktop::Open({s->SocketPath().c_str(), state.range(0) != 0});
    const std::string why = opened ? std::string() : opened.Reason();
    auto desktop = opened.Take();
    if (!desktop) return state.SkipWithError(why.c_str());
    auto corner = [&](uint32_t *pixel) {
        std::string data;
        Shot shot;
        if (s->Run({"grim", "-g", "0,0 1x1", "-t", "ppm", "-"}, &data) != 0 || !halcyra_test::parse_ppm(data, &shot))
            return false;
        *pixel = shot.At(0, 0);
        return true;
    };
    uint8 v = 0;
    double grimMs = 0, worst = 0;
    int captures = 0;
    for (auto _ : state) {
        v = (uint8)(v + 37);
        rgb_color c{v, (uint8)(255 - v), 90, 255};
        uint32_t want = (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue;
        auto t0 = std::chrono::steady_clock::now();
        (void)desktop->Write(c);
        uint32_t got = 0;
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
            auto g0 = std::chrono::steady_clock::now();
            if (!corner(&got)) break;
            grimMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count();
            captures++;
            seen = got == want;
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!seen) return state.SkipWithError("the colour did not reach the screen");
        worst = std::max(worst, took * 1000);
        state.SetIterationTime(took);
    }
    state.counters["grim_ms"] = captures ? grimMs / captures : 0;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_LayerShellWriteToScreen)
    ->ArgName("scaled")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// CPU of the real program at rest under sway, and of sway with and without
// it, in percent of one core.
void BM_IdleCpu(benchmark::State &state) {
    const char *env = std::getenv("HALCYRA_BENCH_IDLE_SECONDS");
    int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
    for (auto _ : state) {
        SwaySession s;
        if (!s.ok()) return state.SkipWithError(s.error().c_str());
        if (!s.WaitXwayland()) return state.SkipWithError("Xwayland did not start");
        if (halcyra_test::faketime_library().empty()) return state.SkipWithError("needs libfaketime");
        std::string binary = s.dir() + "/halcyra";
        std::filesystem::copy_file(HALCYRA_BINARY, binary);
        chmod(binary.c_str(), 0755);
        // The clock held at 06:00, whose default colour is neither black
        // nor the compositor's own grey.
        pid_t program = s.Spawn({binary}, {"TZ=UTC", "LD_PRELOAD=" + halcyra_test::faketime_library(),
                                           "FAKETIME=2026-12-22 06:00:00", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
        Shot shot;
        // Started once its colour is up.
        bool up = halcyra_test::wait_until(
            [&] { return s.Screenshot(&shot, "HEADLESS-1") && shot.At(0, 0) != 0x3f3f3f && shot.At(0, 0) != 0; },
            std::chrono::seconds(10));
        if (!up) return state.SkipWithError("the program's colour did not show");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double p0 = process_cpu_seconds(program), w0 = process_cpu_seconds(s.swayPid());
        halcyra_bench::Wakeups k0 = halcyra_bench::wakeups_of(program);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double p1 = process_cpu_seconds(program), w1 = process_cpu_seconds(s.swayPid());
        halcyra_bench::Wakeups k1 = halcyra_bench::wakeups_of(program);
        state.counters["program_wakeups_per_s"] = (double)k1.Since(k0) / seconds;
        state.SetLabel(k1.ByName(k0, seconds));
        halcyra_test::stop_process(program);
        s.Forget(program);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double a0 = process_cpu_seconds(s.swayPid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double a1 = process_cpu_seconds(s.swayPid());
        state.counters["program_pct"] = 100 * (p1 - p0) / seconds;
        state.counters["sway_with_pct"] = 100 * (w1 - w0) / seconds;
        state.counters["sway_without_pct"] = 100 * (a1 - a0) / seconds;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LayerShellWakeupsAtRest(benchmark::State &state) {
    SwaySession *s = session();
    if (!s) return state.SkipWithError("sway could not be started");
    const char *env = std::getenv("HALCYRA_BENCH_IDLE_SECONDS");
    int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 30;
    for (auto _ : state) {
        halcyra_bench::Wakeups w0 = halcyra_bench::wakeups_of(getpid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        halcyra_bench::Wakeups w1 = halcyra_bench::wakeups_of(getpid());
        auto opened = platform::LayerShellDesktop::Open({s->SocketPath().c_str(), true});
        const std::string why = opened ? std::string() : opened.Reason();
        auto desktop = opened.Take();
        if (!desktop) return state.SkipWithError(why.c_str());
        (void)desktop->Write({51, 102, 152, 255});
        if (!desktop->WaitShown(3000)) return state.SkipWithError("the colour did not show");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        halcyra_bench::Wakeups w2 = halcyra_bench::wakeups_of(getpid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        halcyra_bench::Wakeups w3 = halcyra_bench::wakeups_of(getpid());
        state.counters["without_per_s"] = (double)w1.Since(w0) / seconds;
        state.counters["with_backend_per_s"] = (double)w3.Since(w2) / seconds;
        state.counters["seconds"] = seconds;
        state.SetLabel(w3.ByName(w2, seconds));
    }
}
BENCHMARK(BM_LayerShellWakeupsAtRest)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
