// The day-colour engine: one blend, one tick of the Color Changer without a
// look at the clock, and the CPU the changer costs at rest.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <thread>

#include <OS.h>

#include "desktop/Desktop.h"
#include "engine/DayColor.h"
#include "engine/Shared.h"
#include "threads/ColorChanger.h"

namespace {

void BM_DayColor(benchmark::State &state) {
    int32 s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(daycolor(clock_angle(s)));
        s = (s + 7919) % 86400;
    }
}
BENCHMARK(BM_DayColor);

void install_memory_desktop() {
    static bool done = false;
    if (!done) {
        platform::install_desktop(std::make_unique<platform::MemoryDesktop>());
        done = true;
    }
}

// Read the desktop, compare: the colour already matches, as on almost every tick.
void BM_ChangerTickNoClock(benchmark::State &state) {
    install_memory_desktop();
    sem_id saved = ccsem;
    ccsem = create_sem(1, "Color Changer sem");
    ChangerState changer;
    relaxed_store(ticks, 0);
    changer_tick(&changer);  // looks at the clock and sets the desktop once
    for (auto _ : state) {
        relaxed_store(ticks, 1);
        changer_tick(&changer);
    }
    delete_sem(ccsem);
    ccsem = saved;
}
BENCHMARK(BM_ChangerTickNoClock);

double process_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The whole process with only the changer running, over a few seconds of
// wall time; reports the share of one core it used.
void BM_ChangerIdleCpu(benchmark::State &state) {
    install_memory_desktop();
    for (auto _ : state) {
        sem_id saved = ccsem;
        ccsem = create_sem(0, "Color Changer sem");
        thread_id t = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
        resume_thread(t);
        release_sem(ccsem);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = process_cpu_seconds();
        const bigtime_t wall0 = system_time();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = (system_time() - wall0) * 1e-6;
        acquire_sem(ccsem);
        kill_thread(t);
        release_sem(ccsem);
        delete_sem(ccsem);
        ccsem = saved;
        state.counters["core_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_ChangerIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
