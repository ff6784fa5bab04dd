/*
 * Turns the key colours, the mode and the paused state into service properties, and converts
 * colours to and from hex text. The publishers without a parameter read the shared state when they
 * run, so a caller stores the new value first.
 */
#include "ui/Remote.h"

#include <cstdio>
#include <cstring>

#include <Message.h>
#include <Service.h>

#include "engine/KeyColors.h"
#include "engine/Shared.h"

int32 key_hour(const char *name) {
    for (const KeyName &k : kKeyNames)
        if (name && std::strcmp(name, k.name) == 0) return k.hour;
    return -1;
}

std::string hex_color(rgb_color color) {
    // Exactly "#", six digits and the terminating zero; alpha is left out.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
    return text;
}

bool parse_hex_color(const char *text, rgb_color *color) {
    if (!text || text[0] != '#' || std::strlen(text) != 7) return false;
    // Gathered here first, so that a bad digit late in the text cannot leave a half-changed
    // colour.
    uint8 v[3];
    for (int32 i = 0; i < 3; i++) {
        int32 byte = 0;
        for (int32 j = 1; j <= 2; j++) {
            // Past the "#", blue (i = 2) reads text[5] and text[6].
            const char c = text[2 * i + j];
            int32 d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            // For "e0": 14, then 14 * 16 + 0 = 224.
            byte = byte * 16 + d;
        }
        v[i] = (uint8)byte;
    }
    *color = rgb_color{v[0], v[1], v[2], 255};
    return true;
}

void publish_key_colors() {
    BMessage colors;
    for (const KeyName &k : kKeyNames) {
        const rgb_color &c = key_color(k.hour);
        colors.AddString(k.name, hex_color(rgb_color{component(c, 0), component(c, 1), component(c, 2), 255}).c_str());
    }
    set_service_property("KeyColors", colors);
}

void publish_mode() { set_service_property("Mode", relaxed_load(mode)); }

void publish_color(rgb_color color) { set_service_property("Color", hex_color(color).c_str()); }

void publish_paused() { set_service_property("Paused", relaxed_load(paused)); }

void publish_window_visible(bool visible) { set_service_property("WindowVisible", visible); }
