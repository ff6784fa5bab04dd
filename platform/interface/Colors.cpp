// Colour constants, patterns and the panel colours. The system colour map is
// the display's (display/ColorMap.cpp).
#include "GraphicsDefs.h"
#include "InterfaceDefs.h"

// Holds fixed drawing constants and answers colour queries from a built-in table, with no state
// that changes at run time.
const rgb_color B_TRANSPARENT_COLOR = {0x77, 0x74, 0x77, 0x73};

const pattern B_SOLID_HIGH = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
const pattern B_SOLID_LOW = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
// 0xaa is 10101010 and 0x55 is 01010101, so set bits alternate along each row and between rows.
const pattern B_MIXED_COLORS = {{0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55}};

const screen_id B_MAIN_SCREEN_ID = {0};

rgb_color ui_color(int32 which) {
    switch (which) {
        // Same grey as look::kPanel; change both together, or widgets drawn with one will stand
        // out against the other.
        case B_PANEL_BACKGROUND_COLOR: return {216, 216, 216, 255};
        case B_MENU_BACKGROUND_COLOR: return {219, 219, 219, 255};
        case B_MENU_SELECTION_BACKGROUND_COLOR: return {168, 168, 168, 255};
        case B_MENU_ITEM_TEXT_COLOR: return {0, 0, 0, 255};
        case B_KEYBOARD_NAVIGATION_COLOR: return {0, 0, 229, 255};
        case B_PANEL_TEXT_COLOR: return {0, 0, 0, 255};
        // An unlisted index gets opaque black, with no sign of failure.
        default: return {0, 0, 0, 255};
    }
}
