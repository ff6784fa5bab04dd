/*
 * Builds a 256-colour palette with its inverse and 15-bit lookup tables, and finds nearest entries
 * in it. Both public functions reach the map through system_colors(), which has build() run once,
 * on first use. Within build() the colours must all be set before the tables, because nearest()
 * searches the whole list.
 */
#include "display/ColorMap.h"

#include <mutex>

namespace {

int32 distance2(const rgb_color &a, int32 r, int32 g, int32 b) {
    int32 dr = a.red - r, dg = a.green - g, db = a.blue - b;
    return dr * dr + dg * dg + db * db;
}

uint8 nearest(const color_map &map, int32 r, int32 g, int32 b) {
    int32 best = 0;
    int32 bestDistance = distance2(map.color_list[0], r, g, b);
    // Only a smaller distance replaces the best, so the lowest index wins a tie.
    for (int32 i = 1; i < 256 && bestDistance != 0; i++) {
        int32 d = distance2(map.color_list[i], r, g, b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return (uint8)best;
}

// Index 0 black; 32-41 blue, 42-51 red, 52-61 green, ten steps each from
// full down to a tenth; the 6x6x6 cube of 51-steps in the free slots (the
// colours the ramps and index 0 already hold are not repeated); greys after.
void build(color_map *map) {
    map->id = 0;
    bool used[256] = {};
    auto set = [&](int32 index, int32 r, int32 g, int32 b) {
        map->color_list[index] = {(uint8)r, (uint8)g, (uint8)b, 255};
        used[index] = true;
    };
    set(0, 0, 0, 0);
    for (int32 step = 0; step < 10; step++) {
        int32 level = (255 * (10 - step) + 5) / 10;
        set(32 + step, 0, 0, level);
        set(42 + step, level, 0, 0);
        set(52 + step, 0, level, 0);
    }
    int32 slot = 1;
    // Finds a slot without claiming it; set() has to mark it used before the next call.
    auto nextFree = [&]() {
        while (slot < 256 && used[slot]) slot++;
        return slot;
    };
    for (int32 r = 0; r < 6; r++) {
        for (int32 g = 0; g < 6; g++) {
            for (int32 b = 0; b < 6; b++) {
                bool present = false;
                // Black and five steps of each ramp (255, 204, 153, 102, 51) are cube colours, so
                // 200 of the 216 are added.
                for (int32 i = 0; i < 62 && !present; i++) {
                    const rgb_color &c = map->color_list[i];
                    present = used[i] && c.red == 51 * r && c.green == 51 * g && c.blue == 51 * b;
                }
                if (!present) set(nextFree(), 51 * r, 51 * g, 51 * b);
            }
        }
    }
    // What is left: greys between the cube's own greys.
    int32 left = 0;
    // 231 slots are taken by now, so left is 25 and the greys run from 10 to 245.
    for (int32 i = 0; i < 256; i++) left += used[i] ? 0 : 1;
    for (int32 k = 1; k <= left; k++) {
        int32 level = (255 * k + (left + 1) / 2) / (left + 1);
        set(nextFree(), level, level, level);
    }
    for (int32 i = 0; i < 256; i++) {
        const rgb_color &c = map->color_list[i];
        map->inversion_map[i] = nearest(*map, 255 - c.red, 255 - c.green, 255 - c.blue);
    }
    for (int32 v = 0; v < 32768; v++) {
        int32 r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Repeating the top bits widens 5 bits to the full range: 31 becomes 255, where a shift
        // alone gives 248.
        map->index_map[v] = nearest(*map, (r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
    }
}

}  // namespace

const color_map *system_colors() {
    static color_map map;
    static std::once_flag once;
    std::call_once(once, [] { build(&map); });
    return &map;
}

namespace platform {
uint8 index_for_color(uint8 r, uint8 g, uint8 b) { return nearest(*system_colors(), r, g, b); }
}  // namespace platform
