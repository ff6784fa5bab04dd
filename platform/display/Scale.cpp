/*
 * Tries two whole-number settings and then a dots-per-inch value, where each parser returns 0 for
 * text it cannot use so that scale_factor can move on to the next source.
 */
#include "display/Scale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The value of text when it is a whole number in [1, kMaxScale], else 0.
int whole_factor(const char *text) {
    if (!text) return 0;
    while (blank(*text)) text++;
    if (*text < '0' || *text > '9') return 0;  // no sign, no empty value
    // strtol leaves errno alone on success, so an older error has to be cleared first or a good
    // value would be refused.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    while (blank(*end)) end++;
    if (errno != 0 || *end != '\0' || value < 1 || value > kMaxScale) return 0;
    return (int)value;
}

// The factor of a dots-per-inch value, else 0.
int dpi_factor(const char *text) {
    if (!text) return 0;
    while (blank(*text)) text++;
    if (!((*text >= '0' && *text <= '9') || *text == '.')) return 0;
    errno = 0;
    char *end = nullptr;
    double dpi = std::strtod(text, &end);
    while (blank(*end)) end++;
    if (errno != 0 || *end != '\0' || !std::isfinite(dpi) || dpi <= 0) return 0;
    double factor = std::floor(dpi / 96.0 + 0.5);
    // 40 dpi gives floor(0.42 + 0.5) = 0, which the caller would take for no value, so it becomes
    // 1.
    if (factor < 1) return 1;
    // Clamping before the cast keeps a huge dpi from overflowing int.
    if (factor > kMaxScale) return kMaxScale;
    return (int)factor;
}

}  // namespace

int scale_factor(const char *halcyraScale, const char *gdkScale, const char *xftDpi) {
    if (int f = whole_factor(halcyraScale)) return f;
    if (int f = whole_factor(gdkScale)) return f;
    if (int f = dpi_factor(xftDpi)) return f;
    return 1;
}

int scale_factor_from_environment(const char *xftDpi) {
    return scale_factor(std::getenv("HALCYRA_SCALE"), std::getenv("GDK_SCALE"), xftDpi);
}

}  // namespace platform
