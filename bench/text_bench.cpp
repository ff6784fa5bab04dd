// Text: measuring and drawing the program's labels at 11 px with the glyph
// cache warm. A label is drawn on every update of a string view, a radio
// button or a menu item; it should cost a few microseconds, far below a frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "Font.h"
#include "interface/Text.h"

namespace {

void BM_StringWidth(benchmark::State &state) {
    const char *label = "Sauvegarder";
    be_plain_font->StringWidth(label);
    for (auto _ : state) benchmark::DoNotOptimize(be_plain_font->StringWidth(label));
}
BENCHMARK(BM_StringWidth);

void BM_DrawLabel(benchmark::State &state) {
    std::vector<uint32> pixels(372 * 20, 0xFFE0E0E0u);
    const char *label = "Fout bij het schrijven van bestand";
    for (auto _ : state) {
        float advance =
            platform::text::draw_string(pixels.data(), 372, BRect(0, 0, 371, 19), 2, 14, label, 11, {0, 0, 0, 255});
        benchmark::DoNotOptimize(advance);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawLabel);

}  // namespace
