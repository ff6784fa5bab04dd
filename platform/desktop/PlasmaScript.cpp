// The scripts the Plasma back end sends to plasmashell's evaluateScript,
// and the reading of the report they print.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/GSettingsDesktop.h"
#include "desktop/PlasmaDesktop.h"

namespace platform {

namespace {

constexpr const char *kPlugin = "org.kde.color";
constexpr const char *kReportTag = "desktop-colours ";

// The report of every desktop, one line each: plugin, tab, colour, after a
// first line with the number of desktops (so a cut answer is seen as one).
const char *const kReportFunction =
    "function reportDesktopColours(ds) {\n"
    "    var out = 'desktop-colours ' + ds.length + '\\n';\n"
    "    for (var i = 0; i < ds.length; i++) {\n"
    "        var d = ds[i];\n"
    "        d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
    "        out += d.wallpaperPlugin + '\\t' + d.readConfig('Color') + '\\n';\n"
    "    }\n"
    "    print(out);\n"
    "}\n";

}  // namespace

std::string plasma_read_script() { return std::string(kReportFunction) + "reportDesktopColours(desktops());\n"; }

std::string plasma_write_script(rgb_color color) {
    // Only ever the fixed form #rrggbb of three bytes goes into the script.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", color.red, color.green, color.blue);
    std::string script = kReportFunction;
    script += "var want = '";
    script += hex;
    script +=
        "';\n"
        "var ds = desktops();\n"
        "for (var i = 0; i < ds.length; i++) {\n"
        "    var d = ds[i];\n"
        "    d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
        "    if (d.wallpaperPlugin == 'org.kde.color' &&\n"
        "        String(d.readConfig('Color')).toLowerCase() == want)\n"
        "        continue;\n"
        "    d.wallpaperPlugin = 'org.kde.color';\n"
        "    d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
        "    d.writeConfig('Color', want);\n"
        "}\n"
        "reportDesktopColours(ds);\n";
    return script;
}

PlasmaReport parse_plasma_report(const char *text) {
    PlasmaReport report;
    if (!text) return report;
    std::string all(text);
    size_t tag = std::strlen(kReportTag);
    if (all.compare(0, tag, kReportTag) != 0) return report;
    size_t eol = all.find('\n');
    if (eol == std::string::npos) return report;
    std::string count = all.substr(tag, eol - tag);
    if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) return report;
    int n = std::atoi(count.c_str());
    PlasmaReport result;
    result.desktops = n;
    bool differs = false, first = true;
    size_t at = eol + 1;
    for (int i = 0; i < n; i++) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) return report;  // cut short
        std::string line = all.substr(at, end - at);
        at = end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) return report;
        rgb_color c;
        if (line.compare(0, tab, kPlugin) != 0 || !parse_desktop_color(line.c_str() + tab + 1, &c)) {
            differs = true;
            continue;
        }
        if (first)
            result.color = c;
        else if (!same_rgb(c, result.color))
            differs = true;
        first = false;
    }
    result.kind = n == 0 ? PlasmaReport::NoDesktops : differs ? PlasmaReport::Differs : PlasmaReport::Same;
    if (result.kind != PlasmaReport::Same) result.color = {0, 0, 0, 255};
    return result;
}

}  // namespace platform
