// The blend of the day.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/DayColor.h"
#include "engine/KeyColors.h"

namespace {

using Rgb = std::array<int, 3>;
struct Keys {
    Rgb c0, c6, c12, c18;
};

void set_keys(const Keys &k) {
    const Rgb *src[4] = {&k.c0, &k.c6, &k.c12, &k.c18};
    rgb_color *dst[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 4; i++)
        for (int x = 0; x < 3; x++) set_component(*dst[i], x, uint8((*src[i])[x]));
}
Rgb rgb(const rgb_color &c) { return {c.red, c.green, c.blue}; }
int32 at(int h, int m, int s) { return h * 3600 + m * 60 + s; }

const Keys kDefaults{{0, 0, 0}, {0, 0, 255}, {224, 224, 255}, {0, 0, 255}};
const Keys kFour{{0, 0, 0}, {255, 128, 0}, {255, 255, 255}, {128, 0, 128}};
const Keys kOdd{{3, 250, 17}, {101, 99, 254}, {77, 1, 128}, {200, 33, 9}};

TEST(DayColor, Angles) {
    EXPECT_EQ(clock_angle(0), 0.0f);
    EXPECT_EQ(clock_angle(21600), static_cast<float>(21600 * 7.27220521664304e-05));
    EXPECT_EQ(clock_angle(43200), static_cast<float>(3.14159265358979));
    EXPECT_EQ(preview_angle(169), static_cast<float>(169 * 0.018589305642543155));
    EXPECT_EQ(preview_angle(169), clock_angle(43200));
}

TEST(DayColor, WorkedValues) {
    struct Case {
        const Keys *keys;
        float theta;
        Rgb expected;
        std::string what;
    };
    const Case cases[] = {
        {&kDefaults, clock_angle(at(0, 0, 0)), {0, 0, 0}, "00:00"},
        {&kDefaults, clock_angle(at(3, 0, 0)), {0, 0, 74}, "03:00 (74.69 truncated)"},
        {&kDefaults, clock_angle(at(4, 0, 0)), {0, 0, 127}, "04:00 (127.5 truncated)"},
        {&kDefaults, clock_angle(at(6, 0, 0)), {0, 0, 255}, "06:00"},
        {&kDefaults, clock_angle(at(8, 0, 0)), {112, 112, 255}, "08:00"},
        {&kDefaults, clock_angle(at(9, 0, 0)), {158, 158, 255}, "09:00"},
        {&kDefaults, clock_angle(at(12, 0, 0)), {224, 224, 255}, "12:00"},
        {&kDefaults, clock_angle(at(15, 0, 0)), {158, 158, 255}, "15:00"},
        {&kDefaults, clock_angle(at(18, 0, 0)), {0, 0, 255}, "18:00"},
        {&kDefaults, clock_angle(at(21, 0, 0)), {0, 0, 74}, "21:00"},
        {&kFour, clock_angle(at(3, 0, 0)), {74, 37, 0}, "four 03:00"},
        {&kFour, clock_angle(at(6, 0, 0)), {255, 128, 0}, "four 06:00"},
        {&kFour, clock_angle(at(9, 0, 0)), {255, 217, 180}, "four 09:00"},
        {&kFour, clock_angle(at(12, 0, 0)), {255, 255, 255}, "four 12:00"},
        {&kFour, clock_angle(at(15, 0, 0)), {217, 180, 217}, "four 15:00"},
        {&kFour, clock_angle(at(18, 0, 0)), {128, 0, 128}, "four 18:00"},
        {&kFour, clock_angle(at(21, 0, 0)), {37, 0, 37}, "four 21:00"},
        {&kOdd, 0.0f, kOdd.c0, "theta 0 is c0"},
        {&kOdd, clock_angle(at(6, 0, 0)), kOdd.c6, "06:00 is c6"},
        {&kOdd, clock_angle(at(12, 0, 0)), kOdd.c12, "12:00 is c12"},
        {&kOdd, clock_angle(at(18, 0, 0)), kOdd.c18, "18:00 is c18"},
        {&kOdd, preview_angle(0), kOdd.c0, "column 0 is c0"},
        {&kOdd, preview_angle(169), kOdd.c12, "column 169 is c12"},
    };
    for (const Case &c : cases) {
        set_keys(*c.keys);
        EXPECT_EQ(rgb(daycolor(c.theta)), c.expected) << c.what;
    }
}

// The two key colours blended at the fraction t of the day (0 <= t < 1).
std::array<const Rgb *, 2> segment_of(const Keys &k, double t) {
    if (t < 0.25) return {&k.c0, &k.c6};
    if (t < 0.5) return {&k.c6, &k.c12};
    if (t <= 0.75) return {&k.c12, &k.c18};
    return {&k.c18, &k.c0};
}

// Over every second of the day and every preview column: a component shared
// by both colours of the segment is exactly that value; any other lies
// between the two. The sets differ in 6 AM and 6 PM, so a morning that used
// c18 or an afternoon that used c6 would leave those bounds.
TEST(DayColor, SweepKeepsSharedComponentsExact) {
    const Keys sets[] = {
        // red: c0 = c6 and c12 = c18; green: c6 = c12 and c18 = c0; blue: only c18 differs.
        {{100, 7, 0}, {100, 200, 0}, {31, 200, 0}, {31, 7, 255}},
        {{255, 253, 1}, {255, 100, 1}, {179, 100, 1}, {179, 253, 254}},
        {{101, 101, 101}, {101, 101, 101}, {101, 101, 101}, {101, 101, 101}},
    };
    for (const Keys &k : sets) {
        set_keys(k);
        auto check = [&](float theta, double t, const std::string &where) {
            const Rgb got = rgb(daycolor(theta));
            const auto seg = segment_of(k, t);
            for (int x = 0; x < 3; x++) {
                const int a = (*seg[0])[x], b = (*seg[1])[x];
                if (a == b) {
                    ASSERT_EQ(got[x], a) << where << " component " << x;
                } else {
                    ASSERT_GE(got[x], std::min(a, b)) << where << " component " << x;
                    ASSERT_LE(got[x], std::max(a, b)) << where << " component " << x;
                }
            }
        };
        for (int32 s = 0; s < 86400; s++) check(clock_angle(s), s / 86400.0, "second " + std::to_string(s));
        for (int32 k2 = 0; k2 < 338; k2++) check(preview_angle(k2), k2 / 338.0, "column " + std::to_string(k2));
    }
}

TEST(DayColor, MorningUsesSunriseAfternoonSunset) {
    set_keys({{0, 0, 0}, {0, 0, 200}, {0, 0, 0}, {0, 200, 0}});
    for (int32 s = 1; s < 43200; s++) {
        const rgb_color m = daycolor(clock_angle(s));
        ASSERT_EQ(m.green, 0) << "morning second " << s;
        const rgb_color a = daycolor(clock_angle(86400 - s));
        ASSERT_EQ(a.blue, 0) << "afternoon second " << 86400 - s;
    }
    // Away from midnight and noon the blend of each half is visible.
    EXPECT_GT(daycolor(clock_angle(at(9, 0, 0))).blue, 0);
    EXPECT_GT(daycolor(clock_angle(at(15, 0, 0))).green, 0);

    // With c6 = c18 the halves mirror each other about noon.
    set_keys(kDefaults);
    EXPECT_EQ(rgb(daycolor(clock_angle(at(9, 0, 0)))), rgb(daycolor(clock_angle(at(15, 0, 0)))));
}

}  // namespace
