// The key colours and the rules of the three colour modes.
#include "engine/KeyColors.h"

#include "engine/Shared.h"

rgb_color c0 = {0, 0, 0, 0};
rgb_color c6 = {0, 0, 255, 0};
rgb_color c12 = {224, 224, 255, 0};
rgb_color c18 = {0, 0, 255, 0};
int32 mode = 3;

namespace {

uint8 &byte_of(rgb_color &color, int32 x) {
    switch (x) {
        case 0: return color.red;
        case 1: return color.green;
        default: return color.blue;
    }
}

// Component x of 6 AM and 6 PM becomes the average of that component of a and b.
void derive_component(const rgb_color &a, const rgb_color &b, int32 x) {
    uint8 m = average(component(a, x), component(b, x));
    set_component(c6, x, m);
    set_component(c18, x, m);
}

// The same for red, green and blue in turn.
void derive_sunrise_sunset(const rgb_color &a, const rgb_color &b) {
    for (int32 x = 0; x < 3; x++) derive_component(a, b, x);
}

}  // namespace

uint8 average(uint8 a, uint8 b) { return static_cast<uint8>((static_cast<uint32>(a) + static_cast<uint32>(b)) >> 1); }

uint8 component(const rgb_color &color, int32 x) {
    // The key colours are plain globals; the const only promises not to write.
    return relaxed_load(byte_of(const_cast<rgb_color &>(color), x));
}

void set_component(rgb_color &color, int32 x, uint8 value) { relaxed_store(byte_of(color, x), value); }

void set_default_colors() {
    relaxed_store(mode, 3);
    static const uint8 defaults[4][3] = {{0, 0, 0}, {0, 0, 255}, {224, 224, 255}, {0, 0, 255}};
    rgb_color *colors[4] = {&c0, &c6, &c12, &c18};
    for (int32 i = 0; i < 4; i++)
        for (int32 x = 0; x < 3; x++) set_component(*colors[i], x, defaults[i][x]);
}

void apply_start_rule() {
    switch (relaxed_load(mode)) {
        case 2: derive_sunrise_sunset(c0, c12); break;
        case 3: derive_sunrise_sunset(c6, c18); break;
        default: break;
    }
}

bool apply_switch_rule(int32 n) {
    int32 old = relaxed_load(mode);
    if (n < 2 || n > 4 || n == old) return false;
    if (n == 2) {
        derive_sunrise_sunset(c0, c12);
        return true;
    }
    if (n == 3 && old == 4) {
        derive_sunrise_sunset(c6, c18);
        return true;
    }
    return false;
}

rgb_color &key_color(int32 hour) {
    switch (hour) {
        case 0: return c0;
        case 6: return c6;
        case 12: return c12;
        default: return c18;
    }
}

void apply_edit_rule(int32 slider, uint8 v) {
    if (slider < 0 || slider > 26) return;
    const int32 x = slider % 3;
    const EditRule &rule = kEditRules[slider / 3];
    set_component(key_color(rule.hour), x, v);
    if (rule.with_sunset) set_component(c18, x, v);
    if (rule.derives) derive_component(c0, c12, x);
}
