// Colours, colour spaces and patterns.
#pragma once
#include "SupportDefs.h"

struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    void set_to(uint8 r, uint8 g, uint8 b, uint8 a = 255) {
        red = r;
        green = g;
        blue = b;
        alpha = a;
    }
    bool operator==(const rgb_color &o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const rgb_color &o) const { return !(*this == o); }
};

// Whether two colours show the same: red, green and blue alike, whatever
// their alpha (a desktop's colour has none). Not part of the Be API.
inline bool same_rgb(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// The colour of a view that is never erased before its Draw.
extern const rgb_color B_TRANSPARENT_COLOR;
#define B_TRANSPARENT_32_BIT B_TRANSPARENT_COLOR

typedef enum {
    B_NO_COLOR_SPACE = 0x0000,
    B_RGB24 = 0x0003,
    B_RGB32 = 0x0008,
    B_RGBA32 = 0x2008,
    B_RGB16 = 0x0005,
    B_RGB15 = 0x0010,
    B_RGBA15 = 0x2010,
    B_CMAP8 = 0x0004,
    B_GRAY8 = 0x0002,
    B_GRAY1 = 0x0001,
    B_RGB24_BIG = 0x1003,
    B_RGB32_BIG = 0x1008,
    B_RGBA32_BIG = 0x3008,
    B_RGB16_BIG = 0x1005,
    B_RGB15_BIG = 0x1010,
    B_RGBA15_BIG = 0x3010,
} color_space;

struct pattern {
    uint8 data[8];
};
extern const pattern B_SOLID_HIGH;
extern const pattern B_SOLID_LOW;
extern const pattern B_MIXED_COLORS;

typedef enum {
    B_OP_COPY = 0,
    B_OP_OVER = 1,
    B_OP_ALPHA = 10,
} drawing_mode;

struct screen_id {
    int32 id;
};
extern const screen_id B_MAIN_SCREEN_ID;

// The system colour map of 8-bit screens: 256 colours.
struct color_map {
    int32 id;
    rgb_color color_list[256];
    uint8 inversion_map[256];
    uint8 index_map[32768];  // 15-bit RGB (5 bits each, red highest) -> nearest index
};
const color_map *system_colors();
