// The settings file as the tests and the fuzzer see it: its text built from
// values, and the fourteen values as they stand in the program's globals.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "engine/KeyColors.h"
#include "support/Stderr.h"
#include "ui/Strings.h"

namespace halcyra_test {

// The twenty lines a save writes; rgb holds red, green, blue of c0, c6, c12,
// c18 in that order.
inline std::string settings(int mode, int language, std::vector<int> rgb) {
    std::string s = "# mode : number of colors\n" + std::to_string(mode) + "\n# language : 0=English, 1=French\n" +
                    std::to_string(language) + "\n";
    const char *heads[4] = {"midnight", "6AM", "noon", "6PM"};
    for (int c = 0; c < 4; c++) {
        s += std::string("# color for ") + heads[c] + "\n";
        for (int x = 0; x < 3; x++) s += std::to_string(rgb[3 * c + x]) + "\n";
    }
    return s;
}

// mode, language, then red, green, blue of c0, c6, c12, c18.
using Values = std::array<int, 14>;

// What a start without a usable settings file takes: three colours, English,
// the default key colours.
constexpr Values kDefaultValues = {3, 0, 0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255};
// The file a save of them writes.
inline std::string default_settings() {
    return settings(kDefaultValues[0], kDefaultValues[1], {kDefaultValues.begin() + 2, kDefaultValues.end()});
}

inline Values current() {
    Values v{};
    v[0] = mode;
    v[1] = language;
    const rgb_color *colors[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 12; i++) v[2 + i] = component(*colors[i / 3], i % 3);
    return v;
}

}  // namespace halcyra_test
