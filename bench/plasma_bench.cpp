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
//                         it, over HALCYRA_BENCH_SECONDS (default 60) each,
//                         and the program's wake-ups a second, thread by
//                         thread
//   BM_PlasmaWakeupsAtRest the back end at rest in this process: this
//                         process's wake-ups a second (voluntary context
//                         switches of all its threads) with the back end
//                         against without it, over HALCYRA_BENCH_SECONDS
//                         (default 30) each
//   BM_PlasmaRivalToNotify from another program's call that changes the
//                         desktop (arg 0: its colour; 1: its wallpaper
//                         plugin) to the back end's change notification
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Wakeups.h"
#include "desktop/plasma/PlasmaDesktop.h"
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
    auto b = platform::make_plasma_desktop_on(s->busAddress(), s->configDir()).Take();
    if (!b) state.SkipWithError("the back end did not start");
    return b;
}

int bench_seconds(int otherwise) {
    const char *env = std::getenv("HALCYRA_BENCH_SECONDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : otherwise;
}

bool wait_shown(platform::DesktopBackend *b, rgb_color want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (platform::Result<rgb_color> c = b->Read(); c && same_rgb(*c, want)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void BM_PlasmaRead(benchmark::State &state) {
    auto b = backend(state);
    if (!b) return;
    rgb_color want{51, 102, 152, 255};
    (void)b->Write(want);
    if (!wait_shown(b.get(), want)) return state.SkipWithError("the colour never showed");
    for (auto _ : state) {
        platform::Result<rgb_color> read = b->Read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_PlasmaRead)->Unit(benchmark::kMicrosecond);

void BM_PlasmaWrite(benchmark::State &state) {
    auto b = backend(state);
    if (!b) return;
    uint8 v = 0;
    for (auto _ : state) {
        rgb_color want{v++, 10, 20, 255};
        bool ok = b->Write(want).Ok();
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
        (void)b->Write(want);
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
        // Past start-up, its first write and plasmashell's delayed save of
        // the plugin it set.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        double p0 = process_cpu_seconds(program), s0 = process_cpu_seconds(shell);
        // The program itself runs inside sh's exec: the same pid.
        halcyra_bench::Wakeups w0 = halcyra_bench::wakeups_of(program);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        halcyra_bench::Wakeups w1 = halcyra_bench::wakeups_of(program);
        double programCpu = process_cpu_seconds(program) - p0, with = process_cpu_seconds(shell) - s0;
        s->Stop(program);
        state.counters["program_wakeups_per_s"] = (double)w1.Since(w0) / seconds;
        state.SetLabel(w1.ByName(w0, seconds));
        state.counters["program_pct"] = 100.0 * programCpu / seconds;
        state.counters["shell_without_pct"] = 100.0 * without / seconds;
        state.counters["shell_with_pct"] = 100.0 * with / seconds;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_PlasmaIdleCpu)->ArgName("wayland")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PlasmaWakeupsAtRest(benchmark::State &state) {
    std::string why;
    PlasmaSession *s = session(&why);
    if (!s) return state.SkipWithError(("no Plasma session: " + why).c_str());
    int seconds = bench_seconds(30);
    for (auto _ : state) {
        // This process (its session's bus connection, an X connection, a
        // sleeping main thread) without the back end.
        halcyra_bench::Wakeups w0 = halcyra_bench::wakeups_of(getpid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        halcyra_bench::Wakeups w1 = halcyra_bench::wakeups_of(getpid());

        auto b = platform::make_plasma_desktop_on(s->busAddress(), s->configDir()).Take();
        if (!b) return state.SkipWithError("the back end did not start");
        rgb_color want{12, 34, 56, 255};
        (void)b->Write(want);
        if (!wait_shown(b.get(), want)) return state.SkipWithError("the colour never showed");
        // plasmashell's delayed save of what the write changed, and the one
        // read it brings.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        halcyra_bench::Wakeups w2 = halcyra_bench::wakeups_of(getpid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        halcyra_bench::Wakeups w3 = halcyra_bench::wakeups_of(getpid());
        state.counters["without_per_s"] = (double)w1.Since(w0) / seconds;
        state.counters["with_backend_per_s"] = (double)w3.Since(w2) / seconds;
        state.counters["seconds"] = seconds;
        state.SetLabel(w3.ByName(w2, seconds));
    }
}
BENCHMARK(BM_PlasmaWakeupsAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// Arg 0: another program writes another colour; 1: it sets the picture
// plugin (which plasmashell saves to its file only seconds later).
void BM_PlasmaRivalToNotify(benchmark::State &state) {
    std::string why;
    PlasmaSession *s = session(&why);
    if (!s) return state.SkipWithError(("no Plasma session: " + why).c_str());
    auto b = backend(state);
    if (!b) return;
    std::atomic<int> notified{0};
    b->SetChangeNotifier([&] { notified++; });
    const bool plugin = state.range(0) != 0;
    std::vector<double> ms, afterCall;
    double callMs = 0;
    int i = 0;
    for (auto _ : state) {
        rgb_color ours{0, 0, 255, 255};
        (void)b->Write(ours);
        if (!wait_shown(b.get(), ours)) return state.SkipWithError("our colour never showed");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int before = notified.load();
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x0000", 128 + (i++ % 100));
        std::string script =
            plugin ? "var ds = desktops(); for (var i = 0; i < ds.length; i++) ds[i].wallpaperPlugin = 'org.kde.image';"
                   : std::string(
                         "var ds = desktops(); for (var i = 0; i < ds.length; i++) {"
                         " ds[i].currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];"
                         " ds[i].writeConfig('Color', '") +
                         hex + "'); }";
        auto t0 = std::chrono::steady_clock::now();
        s->Evaluate(script + " print('done');");
        auto t1 = std::chrono::steady_clock::now();
        auto end = t0 + std::chrono::seconds(15);
        while (notified.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        auto t2 = std::chrono::steady_clock::now();
        if (notified.load() == before) return state.SkipWithError("no notification within 15 s");
        double took = std::chrono::duration<double>(t2 - t0).count();
        ms.push_back(took * 1000);
        afterCall.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        callMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.SetIterationTime(took);
    }
    b->SetChangeNotifier({});
    std::sort(ms.begin(), ms.end());
    std::sort(afterCall.begin(), afterCall.end());
    // From the rival's answer (its change made) to the notification.
    state.counters["after_answer_median_ms"] = afterCall[afterCall.size() / 2];
    state.counters["after_answer_worst_ms"] = afterCall.back();
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["rival_call_ms"] = callMs / (double)ms.size();
}
BENCHMARK(BM_PlasmaRivalToNotify)
    ->ArgName("plugin")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
