// The presenter's conversion of a window's framebuffer (of the main window's
// size) into the pixels of a screen: 8-bit PseudoColor through the
// nearest entries of the system colour map, against 16- and 32-bit TrueColor.
// "Panel" is what a window mostly holds (a grey ground, a few dozen colours
// of text, bevels and bitmaps, in runs); "AnyColour" gives every pixel a
// colour of its own, the worst case for the 8-bit lookup.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "display/x11/PixelConverter.h"
#include "ui/WindowGeometry.h"

namespace {

constexpr int kWidth = kWindowWidth, kHeight = kWindowHeight;

std::vector<uint32> panel_pixels() {
    std::mt19937 random(7);
    std::vector<uint32> colours;
    for (int i = 0; i < 40; i++) colours.push_back(0xFF000000u | (random() & 0xFFFFFF));
    std::vector<uint32> px((size_t)kWidth * kHeight, 0xFFE0E0E0u);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth;) {
            int run = 1 + (int)(random() % 24);
            uint32 c = random() % 3 == 0 ? colours[random() % colours.size()] : 0xFFE0E0E0u;
            for (int k = 0; k < run && x < kWidth; k++, x++) px[(size_t)y * kWidth + x] = c;
        }
    return px;
}

std::vector<uint32> any_colour_pixels() {
    std::mt19937 random(11);
    std::vector<uint32> px((size_t)kWidth * kHeight);
    for (uint32 &p : px) p = 0xFF000000u | (random() & 0xFFFFFF);
    return px;
}

void convert(benchmark::State &state, const std::vector<uint32> &px, int c_class, int depth, int bpp) {
    Visual visual{};
    visual.c_class = c_class;
    visual.map_entries = 256;
    if (c_class == TrueColor) {
        visual.red_mask = depth == 16 ? 0xF800 : 0xFF0000;
        visual.green_mask = depth == 16 ? 0x07E0 : 0x00FF00;
        visual.blue_mask = depth == 16 ? 0x001F : 0x0000FF;
    }
    platform::PixelConverter converter;
    converter.Setup(&visual, depth, bpp, true);
    std::vector<char> data((size_t)kWidth * kHeight * (bpp / 8));
    XImage image{};
    image.width = kWidth;
    image.height = kHeight;
    image.data = data.data();
    image.bytes_per_line = kWidth * (bpp / 8);
    image.bits_per_pixel = bpp;
    image.depth = depth;
    for (auto _ : state) {
        converter.Convert(px.data(), kWidth, &image, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Convert8_Panel(benchmark::State &state) { convert(state, panel_pixels(), PseudoColor, 8, 8); }
void BM_Convert8_AnyColour(benchmark::State &state) { convert(state, any_colour_pixels(), PseudoColor, 8, 8); }
void BM_Convert16_Panel(benchmark::State &state) { convert(state, panel_pixels(), TrueColor, 16, 16); }
void BM_Convert32_Panel(benchmark::State &state) { convert(state, panel_pixels(), TrueColor, 24, 32); }

BENCHMARK(BM_Convert8_Panel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert8_AnyColour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert16_Panel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert32_Panel)->Unit(benchmark::kMicrosecond);

// The first conversion of a colour-rich frame, while the 8-bit lookup still
// finds its cells' candidates: what the first frame after start costs.
void BM_Convert8_AnyColourFirstFrame(benchmark::State &state) {
    std::vector<uint32> px = any_colour_pixels();
    Visual visual{};
    visual.c_class = PseudoColor;
    visual.map_entries = 256;
    std::vector<char> data((size_t)kWidth * kHeight);
    XImage image{};
    image.width = kWidth;
    image.height = kHeight;
    image.data = data.data();
    image.bytes_per_line = kWidth;
    image.bits_per_pixel = 8;
    image.depth = 8;
    for (auto _ : state) {
        platform::PixelConverter converter;
        converter.Setup(&visual, 8, 8, true);
        converter.Convert(px.data(), kWidth, &image, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert8_AnyColourFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
