// The whole-number factor by which a presenter enlarges every window on a
// high-density screen.
#pragma once

namespace platform {

// The largest factor taken; larger values are ignored as mistakes.
constexpr int kMaxScale = 8;

// From the first source that gives a usable value, in this order:
//  - halcyraScale ($HALCYRA_SCALE) and then gdkScale ($GDK_SCALE): a whole
//    number from 1 to kMaxScale, blanks around it allowed;
//  - xftDpi (the Xft.dpi resource): a positive number of dots per inch,
//    divided by 96 and rounded half up (96 -> 1, 143 -> 1, 144 -> 2,
//    192 -> 2, 240 -> 3), at least 1 and at most kMaxScale;
//  - else 1.
// NULL, empty and malformed values ("2x", "1.5", "0", "-2", "9") are
// passed over, so that one bad setting falls back to the next source.
int scale_factor(const char *halcyraScale, const char *gdkScale, const char *xftDpi);

// scale_factor from the environment and the given Xft.dpi (may be NULL).
int scale_factor_from_environment(const char *xftDpi);

}  // namespace platform
