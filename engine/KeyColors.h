// The four key colours, the number of colours in use, and the rules that tie
// them together in each mode. Components are read and written one byte at a
// time, through relaxed atomics (see Shared.h); alpha is never written.
#pragma once
#include <GraphicsDefs.h>

extern rgb_color c0;   // midnight
extern rgb_color c6;   // 6 AM
extern rgb_color c12;  // noon
extern rgb_color c18;  // 6 PM
extern int32 mode;     // 2, 3 or 4

// (a + b) >> 1: rounds down.
uint8 average(uint8 a, uint8 b);

// Component x (0 red, 1 green, 2 blue) of a key colour.
uint8 component(const rgb_color &color, int32 x);
void set_component(rgb_color &color, int32 x, uint8 value);

// mode 3 and the default key colours (red, green, blue only).
void set_default_colors();
// Applied once at start: mode 2 derives 6 AM and 6 PM from midnight and noon,
// mode 3 makes them their average, mode 4 leaves them.
void apply_start_rule();
// The switch to n colours, with the old mode still stored: derives 6 AM and
// 6 PM where the switch calls for it. Returns true when it derived them (from
// 3 or 4 to 2, from 4 to 3). Does not store n in mode.
bool apply_switch_rule(int32 n);
// The key colour at an hour of the four: 0 c0, 6 c6, 12 c12, 18 c18.
rgb_color &key_color(int32 hour);

// The rule of each group of three sliders (group g holds sliders 3g, 3g + 1,
// 3g + 2, for red, green and blue): the key colour it shows and an edit of
// it sets, and what else that edit writes.
struct EditRule {
    int32 hour;        // the key colour it shows and sets
    bool with_sunset;  // 6 PM is set with 6 AM
    bool derives;      // 6 AM and 6 PM become the average of midnight and noon
};
inline constexpr EditRule kEditRules[9] = {
    {.hour = 0, .with_sunset = false, .derives = true},    // 2-colour panel, midnight
    {.hour = 12, .with_sunset = false, .derives = true},   // 2-colour panel, noon
    {.hour = 0, .with_sunset = false, .derives = false},   // 3-colour panel, midnight
    {.hour = 6, .with_sunset = true, .derives = false},    // 3-colour panel, 6 AM and 6 PM together
    {.hour = 12, .with_sunset = false, .derives = false},  // 3-colour panel, noon
    {.hour = 0, .with_sunset = false, .derives = false},   // 4-colour panel, midnight
    {.hour = 6, .with_sunset = false, .derives = false},   // 4-colour panel, sunrise
    {.hour = 12, .with_sunset = false, .derives = false},  // 4-colour panel, noon
    {.hour = 18, .with_sunset = false, .derives = false},  // 4-colour panel, sunset
};

// The edit of slider i (0-26) to the value v: stores v in the component the
// slider edits and derives what the slider's panel ties to it, by the rule
// of its group.
void apply_edit_rule(int32 slider, uint8 v);
