// The colours and measures of the kit's widgets: the calm grey panel look.
#pragma once
#include <cmath>
#include "Font.h"
#include "GraphicsDefs.h"

namespace platform::look {

constexpr rgb_color kPanel = {216, 216, 216, 255};
constexpr rgb_color kText = {0, 0, 0, 255};
constexpr rgb_color kDisabledText = {152, 152, 152, 255};
constexpr rgb_color kLight = {255, 255, 255, 255};
constexpr rgb_color kShadow = {136, 136, 136, 255};
constexpr rgb_color kDarkShadow = {96, 96, 96, 255};
constexpr rgb_color kFocus = {0, 0, 229, 255};
constexpr rgb_color kMenuGround = {232, 232, 232, 255};
constexpr rgb_color kMenuHighlight = {176, 176, 176, 255};
constexpr rgb_color kMenuBorder = {128, 128, 128, 255};
constexpr rgb_color kButtonFace = {232, 232, 232, 255};
constexpr rgb_color kButtonPressed = {168, 168, 168, 255};

// Colour c scaled towards black (f < 1) or white (f > 1).
inline rgb_color tint(rgb_color c, float f) {
    auto ch = [f](uint8 v) -> uint8 {
        float r = f <= 1 ? v * f : v + (255 - v) * (f - 1);
        return static_cast<uint8>(std::lround(std::fmin(255.0f, std::fmax(0.0f, r))));
    };
    return {ch(c.red), ch(c.green), ch(c.blue), 255};
}

// Height of one line of text in whole pixels, and the baseline that centres
// the line in a band of `height` pixels starting at `top`.
inline float line_height(const BFont *font) {
    font_height fh;
    font->GetHeight(&fh);
    return std::ceil(fh.ascent + fh.descent);
}
inline float centred_baseline(const BFont *font, float top, float height) {
    font_height fh;
    font->GetHeight(&fh);
    return top + std::floor((height - (fh.ascent + fh.descent)) / 2 + fh.ascent + 0.5f);
}

}  // namespace platform::look
