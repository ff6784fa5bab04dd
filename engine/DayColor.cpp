// The blend of the day along a cosine of the angle.
//
// The arithmetic is fixed to the last bit: the angle is single precision,
// f = 1 - cos(theta) is formed in double and rounded to single, and the
// weights, products and sums are formed in double from that single f. Double
// precision keeps them exact, so two equal components blend to exactly that
// value; the sum is truncated toward zero.
#include "engine/DayColor.h"

#include <cmath>

#include "engine/KeyColors.h"

float clock_angle(int32 seconds) { return static_cast<float>(static_cast<double>(seconds) * kClockStep); }

float preview_angle(int32 column) { return static_cast<float>(static_cast<double>(column) * kPreviewStep); }

rgb_color daycolor(float theta) {
    const double angle = theta;
    const float f = static_cast<float>(1.0 - std::cos(angle));
    const bool afternoon = std::sin(angle) < 0.0;

    const rgb_color *a;
    const rgb_color *b;
    double wa;
    double wb;
    const double fd = f;
    if (f < 1.0f) {
        a = afternoon ? &c18 : &c6;
        b = &c0;
        wa = fd;
        wb = 1.0 - fd;
    } else {
        a = &c12;
        b = afternoon ? &c18 : &c6;
        wa = fd - 1.0;
        wb = 2.0 - fd;
    }

    uint8 out[3];
    for (int32 x = 0; x < 3; x++) {
        const double sum = wa * static_cast<double>(component(*a, x)) + wb * static_cast<double>(component(*b, x));
        out[x] = static_cast<uint8>(static_cast<int32>(sum) & 0xff);
    }
    return rgb_color{out[0], out[1], out[2], 0};
}
