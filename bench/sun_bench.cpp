// Key times by the sun: what the map costs a look at the clock (about one
// every 82 s), against the fixed day's own look; and a pass of the preview
// strip, whose 338 columns each map an instant of today.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "engine/DayColor.h"
#include "engine/SunTimes.h"
#include "render/Depth.h"
#include "render/Preview.h"

namespace {

// Amsterdam's zone, with its changes of the clock.
void amsterdam_zone() {
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
}

constexpr time_t kMidDecember = 1797854400;  // 2026-12-21 12:00 UTC

// The fixed day's look: the local clock, then the blend.
void BM_ClockLookFixed(benchmark::State &state) {
    amsterdam_zone();
    time_t t = kMidDecember;
    for (auto _ : state) {
        struct tm local;
        localtime_r(&t, &local);
        benchmark::DoNotOptimize(daycolor(clock_angle(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)));
        t += 82;
    }
}
BENCHMARK(BM_ClockLookFixed);

// The look with a place: the solar day of the instant (up to two local dates'
// sunrise, noon and sunset), the map, then the blend.
void BM_ClockLookBySun(benchmark::State &state) {
    amsterdam_zone();
    const SunPlace amsterdam{52.3676, 4.9041};
    time_t t = kMidDecember;
    for (auto _ : state) {
        benchmark::DoNotOptimize(daycolor(clock_angle(mapped_day_seconds(t, &amsterdam))));
        t += 82;
    }
}
BENCHMARK(BM_ClockLookBySun);

// The map alone, over a year of looks one day apart (every season).
void BM_MapOverTheYear(benchmark::State &state) {
    amsterdam_zone();
    const SunPlace amsterdam{52.3676, 4.9041};
    time_t t = kMidDecember;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mapped_day_seconds(t, &amsterdam));
        t += 86400 + 82;
        if (t > kMidDecember + 366 * 86400) t = kMidDecember;
    }
}
BENCHMARK(BM_MapOverTheYear);

// One pass of the strip, without a place and with one.
void BM_PreviewPass(benchmark::State &state) {
    amsterdam_zone();
    static bool made = false;
    if (!made) {
        create_preview_bitmaps();
        fill_colorcube();
        made = true;
    }
    if (state.range(0))
        set_sun_place(SunPlace{52.3676, 4.9041});
    else
        set_sun_place(std::nullopt);
    for (auto _ : state) render_preview();
    set_sun_place(std::nullopt);
}
BENCHMARK(BM_PreviewPass)->ArgName("bySun")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
