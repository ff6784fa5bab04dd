// The conversion of framebuffer pixels for an 8-bit PseudoColor screen: each
// colour becomes the index BScreen::IndexForColor gives it (the full-precision
// nearest entry of the system colour map), and the map's own colours their
// own indices.
#include <gtest/gtest.h>

#include <Screen.h>

#include "display/x11/PixelConverter.h"

namespace {

platform::PixelConverter pseudo_color_converter() {
    Visual visual{};
    visual.c_class = PseudoColor;
    visual.map_entries = 256;
    visual.bits_per_rgb = 8;
    platform::PixelConverter converter;
    converter.Setup(&visual, 8, 8, true);
    return converter;
}

uint32 argb(uint32 r, uint32 g, uint32 b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

TEST(PixelConverter8, EveryEntryOfTheMapIsItsOwnIndex) {
    platform::PixelConverter converter = pseudo_color_converter();
    const color_map *map = system_colors();
    for (uint32 i = 0; i < 256; i++) {
        const rgb_color &c = map->color_list[i];
        EXPECT_EQ(converter.Pixel(argb(c.red, c.green, c.blue)), i)
            << (int)c.red << "," << (int)c.green << "," << (int)c.blue;
    }
}

TEST(PixelConverter8, AnyOtherColourIsTheNearestEntryAsIndexForColorAnswers) {
    platform::PixelConverter converter = pseudo_color_converter();
    BScreen screen;
    // The panel's greys (the window background 224, the bezel 160), and a
    // lattice through every cell of the colour cube, both of its edges.
    int mismatches = 0;
    auto check = [&](uint32 r, uint32 g, uint32 b) {
        uint8 want = screen.IndexForColor((uint8)r, (uint8)g, (uint8)b);
        unsigned long got = converter.Pixel(argb(r, g, b));
        if (got != want && mismatches++ < 10)
            ADD_FAILURE() << r << "," << g << "," << b << ": " << got << " instead of " << (int)want;
    };
    for (uint32 v = 0; v < 256; v++) check(v, v, v);
    for (uint32 r = 0; r < 256; r += 7)
        for (uint32 g = 0; g < 256; g += 5)
            for (uint32 b = 0; b < 256; b += 3) check(r, g, b);
    for (uint32 r = 0; r < 256; r += 8)
        for (uint32 g = 7; g < 256; g += 8)
            for (uint32 b = 0; b < 256; b += 9) check(r, g, b);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(converter.Pixel(argb(224, 224, 224)), screen.IndexForColor(224, 224, 224));
    rgb_color bg = screen.ColorForIndex(screen.IndexForColor(224, 224, 224));
    EXPECT_EQ(bg.red, 226);
    rgb_color bezel = screen.ColorForIndex((uint8)converter.Pixel(argb(160, 160, 160)));
    EXPECT_EQ(bezel.red, 157);
}

}  // namespace
