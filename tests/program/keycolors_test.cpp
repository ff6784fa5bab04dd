// The key colours, their defaults, and the start, switch and edit rules.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/KeyColors.h"

namespace {

using Rgb = std::array<int, 3>;
struct Colors {
    Rgb c0, c6, c12, c18;
};

// Captured before any test runs: the globals are constant-initialised.
const rgb_color initial[4] = {c0, c6, c12, c18};
const int32 initial_mode = mode;

// Nonzero, unlike the alpha of 0 the globals start with, so a rule that rebuilds a colour with
// alpha 0 is caught. Copying one whole key colour onto another still passes, since load gives all
// four the same marker.
constexpr uint8 kAlphaMarker = 0x5a;

void store(rgb_color &c, const Rgb &v) { c = rgb_color{uint8(v[0]), uint8(v[1]), uint8(v[2]), kAlphaMarker}; }
Rgb rgb(const rgb_color &c) { return {c.red, c.green, c.blue}; }
// Sets the whole state the rules work on. The globals outlive a test, so whatever changes them
// loads its own start values first and depends on no earlier test or case.
void load(int32 m, const Colors &k) {
    mode = m;
    store(c0, k.c0);
    store(c6, k.c6);
    store(c12, k.c12);
    store(c18, k.c18);
}
// The components are compared as int arrays, which leave alpha out. Alpha is checked against the
// marker, so this holds only for colours that were last set up through load.
void expect_colors(const Colors &k, const std::string &name) {
    EXPECT_EQ(rgb(c0), k.c0) << name << ": c0";
    EXPECT_EQ(rgb(c6), k.c6) << name << ": c6";
    EXPECT_EQ(rgb(c12), k.c12) << name << ": c12";
    EXPECT_EQ(rgb(c18), k.c18) << name << ": c18";
    for (const rgb_color *c : {&c0, &c6, &c12, &c18}) EXPECT_EQ(c->alpha, kAlphaMarker) << name << ": alpha written";
}

TEST(KeyColors, InitialValuesAndDefaults) {
    EXPECT_EQ(initial_mode, 3);
    const Colors expected{{0, 0, 0}, {0, 0, 255}, {224, 224, 255}, {0, 0, 255}};
    EXPECT_EQ(rgb(initial[0]), expected.c0);
    EXPECT_EQ(rgb(initial[1]), expected.c6);
    EXPECT_EQ(rgb(initial[2]), expected.c12);
    EXPECT_EQ(rgb(initial[3]), expected.c18);
    for (const rgb_color &c : initial) EXPECT_EQ(c.alpha, 0);

    // The mode and every component differ from the defaults here, so one that set_default_colors
    // left alone would show.
    load(4, {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}, {250, 251, 252}});
    set_default_colors();
    EXPECT_EQ(mode, 3);
    expect_colors(expected, "defaults");
    // In mode 3 the start rule averages 6 AM and 6 PM. The defaults hold {0, 0, 255} in both, and
    // (255 + 255) / 2 is 255 again, so nothing may move.
    apply_start_rule();
    expect_colors(expected, "defaults after the start rule");
}

TEST(KeyColors, Average) {
    // Halves round down: 1 + 2 = 3 gives 1, and 255 + 0 gives 127. The pairs of 200 and 255 add up
    // to 400 and 510, so a sum cut to eight bits would fail here.
    const int cases[][3] = {{255, 0, 127}, {224, 0, 112}, {1, 2, 1}, {200, 200, 200}, {255, 255, 255}, {0, 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(average(uint8(c[0]), uint8(c[1])), c[2]) << c[0] << " " << c[1];
}

// A step on the key colours: the start rule, a switch to n colours made the
// way the window makes it (the rule, then n stored), or the edit of a slider.
struct Step {
    enum Kind { Start, Switch, Edit } kind;
    // The number of colours for a Switch, the slider for an Edit, unused by Start. Sliders run in
    // threes of red, green and blue: 0-5 are midnight and noon of the 2-colour panel, 6-14
    // midnight, 6:00 and noon of the 3-colour one, 15-26 midnight, sunrise, noon and sunset of the
    // 4-colour one. So 19 is the green of sunrise, as 19 % 3 is 1.
    int32 arg;
    int v = 0;
};

struct Case {
    const char *name;
    int32 mode;
    Colors before;
    std::vector<Step> steps;
    Colors after;
    int32 mode_after;
    std::vector<bool> derived;  // apply_switch_rule's answers, in order
};

TEST(KeyColors, Rules) {
    // 6 AM and 6 PM differ from each other and from the average of midnight and noon, {5, 150,
    // 254}, so a case that expects no change would notice either derivation.
    const Colors any{{10, 200, 255}, {1, 2, 3}, {0, 100, 254}, {4, 5, 6}};
    // An edit follows the panel its slider belongs to, not the current mode: slider 5 in mode 4
    // stores noon blue 201 and derives (100 + 201) / 2 = 150 for the blue of 6 AM and 6 PM,
    // leaving their red and green.
    const Case cases[] = {
        {"mode 3 start averages 6 AM and 6 PM",
         3,
         {{0, 0, 0}, {255, 0, 0}, {224, 224, 255}, {0, 0, 255}},
         {{Step::Start, 0}},
         {{0, 0, 0}, {127, 0, 127}, {224, 224, 255}, {127, 0, 127}},
         3,
         {}},
        {"mode 2 start derives from midnight and noon",
         2,
         any,
         {{Step::Start, 0}},
         {{10, 200, 255}, {5, 150, 254}, {0, 100, 254}, {5, 150, 254}},
         2,
         {}},
        {"mode 4 start changes nothing", 4, any, {{Step::Start, 0}}, any, 4, {}},
        {"4 -> 3 -> 4",
         4,
         {{0, 0, 0}, {255, 0, 0}, {224, 224, 255}, {0, 0, 255}},
         {{Step::Switch, 3}, {Step::Switch, 4}},
         {{0, 0, 0}, {127, 0, 127}, {224, 224, 255}, {127, 0, 127}},
         4,
         {true, false}},
        {"4 -> 3 rounds down",
         4,
         {{0, 0, 0}, {10, 20, 30}, {0, 0, 0}, {21, 40, 61}},
         {{Step::Switch, 3}},
         {{0, 0, 0}, {15, 30, 45}, {0, 0, 0}, {15, 30, 45}},
         3,
         {true}},
        {"4 -> 2 -> 4 does not restore",
         4,
         {{0, 0, 0}, {255, 0, 0}, {200, 100, 51}, {0, 0, 255}},
         {{Step::Switch, 2}, {Step::Switch, 4}},
         {{0, 0, 0}, {100, 50, 25}, {200, 100, 51}, {100, 50, 25}},
         4,
         {true, false}},
        {"3 -> 2 derives",
         3,
         {{255, 1, 0}, {7, 7, 7}, {0, 2, 255}, {7, 7, 7}},
         {{Step::Switch, 2}},
         {{255, 1, 0}, {127, 1, 127}, {0, 2, 255}, {127, 1, 127}},
         2,
         {true}},
        {"2 -> 3 changes nothing",
         2,
         {{0, 0, 0}, {9, 9, 9}, {20, 20, 20}, {9, 9, 9}},
         {{Step::Switch, 3}},
         {{0, 0, 0}, {9, 9, 9}, {20, 20, 20}, {9, 9, 9}},
         3,
         {false}},
        {"3 -> 4 changes nothing", 3, any, {{Step::Switch, 4}}, any, 4, {false}},
        {"2 -> 4 changes nothing", 2, any, {{Step::Switch, 4}}, any, 4, {false}},
        {"2-colour midnight red 255 with noon red 0",
         2,
         {{0, 0, 0}, {0, 0, 0}, {0, 50, 60}, {0, 0, 0}},
         {{Step::Edit, 0, 255}},
         {{255, 0, 0}, {127, 0, 0}, {0, 50, 60}, {127, 0, 0}},
         2,
         {}},
        {"2-colour midnight red 0 with noon red 255",
         2,
         {{40, 0, 0}, {147, 0, 0}, {255, 0, 0}, {147, 0, 0}},
         {{Step::Edit, 0, 0}},
         {{0, 0, 0}, {127, 0, 0}, {255, 0, 0}, {127, 0, 0}},
         2,
         {}},
        {"2-colour noon blue derives only blue",
         4,
         {{0, 0, 100}, {1, 2, 3}, {0, 0, 0}, {4, 5, 6}},
         {{Step::Edit, 5, 201}},
         {{0, 0, 100}, {1, 2, 150}, {0, 0, 201}, {4, 5, 150}},
         4,
         {}},
        {"3-colour 6:00 sets both, then 4-colour sunrise only its own",
         4,
         any,
         {{Step::Edit, 9, 80}, {Step::Edit, 18, 90}},
         {{10, 200, 255}, {90, 2, 3}, {0, 100, 254}, {80, 5, 6}},
         4,
         {}},
        {"3-colour midnight and noon",
         3,
         any,
         {{Step::Edit, 7, 33}, {Step::Edit, 14, 44}},
         {{10, 33, 255}, {1, 2, 3}, {0, 100, 44}, {4, 5, 6}},
         3,
         {}},
        {"4-colour each its own colour",
         4,
         any,
         {{Step::Edit, 17, 11},
          {Step::Edit, 19, 22},
          {Step::Edit, 21, 33},
          {Step::Edit, 24, 44},
          {Step::Edit, 25, 55},
          {Step::Edit, 26, 66}},
         {{10, 200, 11}, {1, 22, 3}, {33, 100, 254}, {44, 55, 66}},
         4,
         {}},
        {"sliders outside 0-26 change nothing", 3, any, {{Step::Edit, 27, 9}, {Step::Edit, -1, 9}}, any, 3, {}},
        {"switches to the current mode or out of range change nothing",
         4,
         any,
         {{Step::Switch, 4}, {Step::Switch, 1}, {Step::Switch, 5}},
         any,
         4,
         {false, false, false}},
    };
    for (const Case &c : cases) {
        load(c.mode, c.before);
        std::vector<bool> derived;
        for (const Step &s : c.steps) {
            switch (s.kind) {
                case Step::Start: apply_start_rule(); break;
                case Step::Switch:
                    // Asked while mode still holds the old count. If n were stored first it would
                    // already be the current mode, for which the rule changes nothing and answers
                    // false.
                    derived.push_back(apply_switch_rule(s.arg));
                    // Counts of 1 and 5 must not reach mode, or the last case would end in mode 5
                    // instead of 4.
                    if (s.arg >= 2 && s.arg <= 4) mode = s.arg;
                    break;
                case Step::Edit: apply_edit_rule(s.arg, uint8(s.v)); break;
            }
        }
        expect_colors(c.after, c.name);
        EXPECT_EQ(mode, c.mode_after) << c.name;
        // The lengths are compared too, so a case without a Switch step expects an empty list.
        EXPECT_EQ(derived, c.derived) << c.name;
    }
}

}  // namespace
