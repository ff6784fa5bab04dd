// Rendering: one pass of the preview strip into all four depths, and one
// fill of the twelve slider ramps.
#include <benchmark/benchmark.h>

#include "render/ColorRamp.h"
#include "render/Depth.h"
#include "render/Preview.h"

namespace {

void BM_PreviewPass(benchmark::State &state) {
    static bool made = false;
    if (!made) {
        create_preview_bitmaps();
        fill_colorcube();
        made = true;
    }
    for (auto _ : state) {
        render_preview();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PreviewPass)->Unit(benchmark::kMicrosecond);

void BM_RampFill(benchmark::State &state) {
    static bool made = false;
    if (!made) {
        create_color_ramps();
        made = true;
    }
    for (auto _ : state) {
        fill_color_ramps();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RampFill)->Unit(benchmark::kMicrosecond);

void BM_DitherLevel(benchmark::State &state) {
    int32 v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ditherlevel(v, 31));
        v = (v + 37) & 255;
    }
}
BENCHMARK(BM_DitherLevel);

}  // namespace
