// The scale factor for high-density screens: which source wins, how the
// resource's dots per inch round, and which values are passed over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/Scale.h"

namespace {

using platform::scale_factor;

// One row of a table: the three source strings in the order scale_factor takes them, and the whole
// factor expected back. A null pointer stands for a source that is not there, which the tables
// keep apart from one that is there but empty.
struct Case {
    const char *halcyra, *gdk, *dpi;
    int want;
};

// The first source outranks the second, and the second outranks the dots per inch: "3", "2", "192"
// gives 3. White space around a number is accepted, and with nothing usable the factor is 1.
TEST(Scale, FirstUsableSourceWins) {
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 1}, {"2", nullptr, nullptr, 2},   {"3", "2", "192", 3},
        {"1", "2", "192", 1},  // an explicit 1 keeps the window small
        {nullptr, "2", "96", 2},        {nullptr, nullptr, "192", 2}, {"", "", "", 1},
        {" 2\n", nullptr, nullptr, 2},  {"8", nullptr, nullptr, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scale_factor(c.halcyra, c.gdk, c.dpi), c.want)
            << (c.halcyra ? c.halcyra : "-") << " | " << (c.gdk ? c.gdk : "-") << " | " << (c.dpi ? c.dpi : "-");
}

// The value is divided by 96 and rounded: 143.9 / 96 is just under 1.5 and gives 1, 144 / 96 is
// 1.5 and gives 2, 240 / 96 is 2.5 and gives 3. A result below 1 is raised to 1, and a huge one
// stops at kMaxScale.
TEST(Scale, DotsPerInchRoundHalfUp) {
    const Case cases[] = {
        {nullptr, nullptr, "96", 1},
        {nullptr, nullptr, "120", 1},
        {nullptr, nullptr, "143.9", 1},
        {nullptr, nullptr, "144", 2},
        {nullptr, nullptr, "192", 2},
        {nullptr, nullptr, "239", 2},
        {nullptr, nullptr, "240", 3},
        {nullptr, nullptr, "288", 3},
        {nullptr, nullptr, "72", 1},
        {nullptr, nullptr, "1", 1},
        {nullptr, nullptr, "100000", platform::kMaxScale},
        {nullptr, nullptr, " 192 ", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(scale_factor(c.halcyra, c.gdk, c.dpi), c.want) << c.dpi;
}

// A bad value counts as absent and is not clamped: "9" gives 1, although "8" is accepted above.
// The first two sources take whole numbers without a sign, so "1.5" and "+2" are passed over.
TEST(Scale, BadValuesFallThroughToTheNextSource) {
    const Case cases[] = {
        {"0", "2", nullptr, 2},        {"-2", "3", nullptr, 3},
        {"1.5", "2", nullptr, 2},      {"2x", nullptr, "192", 2},
        {"two", nullptr, nullptr, 1},  {"9", nullptr, nullptr, 1},
        {"+2", nullptr, nullptr, 1},   {"99999999999999999999", "2", nullptr, 2},
        {nullptr, "0", "192", 2},      {nullptr, "1.5", "288", 3},
        {nullptr, nullptr, "-192", 1}, {nullptr, nullptr, "0", 1},
        {nullptr, nullptr, "abc", 1},  {nullptr, nullptr, "192dpi", 1},
        {nullptr, nullptr, "nan", 1},  {nullptr, nullptr, "inf", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scale_factor(c.halcyra, c.gdk, c.dpi), c.want)
            << (c.halcyra ? c.halcyra : "-") << " | " << (c.gdk ? c.gdk : "-") << " | " << (c.dpi ? c.dpi : "-");
}

TEST(Scale, ReadsTheEnvironment) {
    setenv("HALCYRA_SCALE", "bad", 1);
    setenv("GDK_SCALE", "3", 1);
    EXPECT_EQ(platform::scale_factor_from_environment("192"), 3);
    unsetenv("GDK_SCALE");
    // HALCYRA_SCALE still holds "bad" here, so with GDK_SCALE gone the argument decides: 192 / 96
    // is 2.
    EXPECT_EQ(platform::scale_factor_from_environment("192"), 2);
    setenv("HALCYRA_SCALE", "1", 1);
    EXPECT_EQ(platform::scale_factor_from_environment("192"), 1);
    unsetenv("HALCYRA_SCALE");
    EXPECT_EQ(platform::scale_factor_from_environment(nullptr), 1);
}

}  // namespace
