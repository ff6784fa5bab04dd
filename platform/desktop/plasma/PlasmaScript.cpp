// The scripts the Plasma back end sends to plasmashell's evaluateScript,
// and the reading of the report they print.
//
// Everything a script prints about a desktop is passed through
// encodeURIComponent, and everything of the user's that goes into a script
// (a plugin's name, a picture's path) goes in percent-encoded, to be
// decoded there: the script's own text holds only letters, digits and a few
// marks, whatever the values hold.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/gsettings/GSettingsDesktop.h"
#include "desktop/plasma/PlasmaDesktop.h"

namespace platform {

const char *const kPlasmaColorPlugin = "org.kde.color";
const char *const kPlasmaImagePlugin = "org.kde.image";

namespace {

constexpr const char *kReportTag = "desktop-colours ";

// The report of every desktop, one line each: its id, its wallpaper plugin,
// the colour plugin's colour and, for the picture plugin, its picture;
// after a first line with the number of desktops (so a cut answer is seen as
// one).
const char *const kReportFunction =
    "function reportText(v) {\n"
    "    return encodeURIComponent(v === undefined || v === null ? '' : String(v));\n"
    "}\n"
    "function reportDesktopColours(ds) {\n"
    "    var out = 'desktop-colours ' + ds.length + '\\n';\n"
    "    for (var i = 0; i < ds.length; i++) {\n"
    "        var d = ds[i];\n"
    "        var image = '';\n"
    "        if (d.wallpaperPlugin == 'org.kde.image') {\n"
    "            d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
    "            image = d.readConfig('Image');\n"
    "        }\n"
    "        d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
    "        out += reportText(d.id) + '\\t' + reportText(d.wallpaperPlugin) + '\\t' +\n"
    "               reportText(d.readConfig('Color')) + '\\t' + reportText(image) + '\\n';\n"
    "    }\n"
    "    print(out);\n"
    "}\n";

bool is_desktop_id(const std::string &id) {
    return !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding, as of encodeURIComponent's output; false on a broken
// escape or a byte encodeURIComponent never leaves as it is.
bool percent_decode(const std::string &text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            *out += (char)(hi * 16 + lo);
            i += 2;
        } else if ((unsigned char)c <= ' ' || (unsigned char)c >= 0x7f) {
            return false;
        } else {
            *out += c;
        }
    }
    return true;
}

// A JavaScript expression that gives text back, whatever it holds.
std::string script_string(const std::string &text) {
    std::string out = "decodeURIComponent('";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
            c == '_' || c == '-' || c == ':') {
            out += (char)c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out + "')";
}

}  // namespace

std::string plasma_read_script() { return std::string(kReportFunction) + "reportDesktopColours(desktops());\n"; }

std::string plasma_write_script(rgb_color color, const std::vector<std::string> &mayChangePlugin) {
    // Only ever the fixed form #rrggbb of three bytes goes into the script,
    // and desktop ids of digits only.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", color.red, color.green, color.blue);
    std::string may;
    for (const std::string &id : mayChangePlugin) {
        if (!is_desktop_id(id)) continue;
        may += (may.empty() ? "'" : ", '") + id + "'";
    }
    std::string script = kReportFunction;
    script += "var want = '";
    script += hex;
    script += "';\nvar may = [" + may + "];\n";
    // A plugin set by a script takes effect when the script ends: a colour
    // written in the same script would go to the settings of the plugin the
    // desktop had (the picture plugin keeps a colour of its own). So a
    // desktop that changes plugin gets its colour from the next script.
    script +=
        "var ds = desktops();\n"
        "for (var i = 0; i < ds.length; i++) {\n"
        "    var d = ds[i];\n"
        "    if (d.wallpaperPlugin != 'org.kde.color') {\n"
        "        if (may.indexOf(String(d.id)) >= 0) d.wallpaperPlugin = 'org.kde.color';\n"
        "        continue;\n"
        "    }\n"
        "    d.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];\n"
        "    if (String(d.readConfig('Color')).toLowerCase() == want) continue;\n"
        "    d.writeConfig('Color', want);\n"
        "}\n"
        "reportDesktopColours(ds);\n";
    return script;
}

std::string plasma_restore_plugins_script(const std::vector<std::pair<std::string, std::string>> &plugins) {
    std::string script = kReportFunction;
    script += "var want = {};\n";
    for (const auto &[id, plugin] : plugins) {
        if (!is_desktop_id(id)) continue;
        script += "want['" + id + "'] = " + script_string(plugin) + ";\n";
    }
    script +=
        "var ds = desktops();\n"
        "for (var i = 0; i < ds.length; i++) {\n"
        "    var p = want[String(ds[i].id)];\n"
        "    if (p !== undefined && ds[i].wallpaperPlugin != p) ds[i].wallpaperPlugin = p;\n"
        "}\n"
        "reportDesktopColours(ds);\n";
    return script;
}

namespace {

// Writes KEY of PLUGIN's settings on the desktops named, only where PLUGIN
// shows now, so that the value reaches the plugin that reads it.
std::string restore_config_script(const std::vector<std::pair<std::string, std::string>> &values, const char *plugin,
                                  const char *key) {
    std::string script = kReportFunction;
    script += "var want = {};\n";
    for (const auto &[id, value] : values) {
        if (!is_desktop_id(id)) continue;
        script += "want['" + id + "'] = " + script_string(value) + ";\n";
    }
    script += std::string(
                  "var ds = desktops();\n"
                  "for (var i = 0; i < ds.length; i++) {\n"
                  "    var d = ds[i];\n"
                  "    var v = want[String(d.id)];\n"
                  "    if (v === undefined || d.wallpaperPlugin != '") +
              plugin +
              "') continue;\n"
              "    d.currentConfigGroup = ['Wallpaper', '" +
              plugin + "', 'General'];\n    if (String(d.readConfig('" + key + "')) != v) d.writeConfig('" + key +
              "', v);\n"
              "}\n"
              "reportDesktopColours(ds);\n";
    return script;
}

}  // namespace

std::string plasma_restore_images_script(const std::vector<std::pair<std::string, std::string>> &images) {
    return restore_config_script(images, kPlasmaImagePlugin, "Image");
}

std::string plasma_restore_colors_script(const std::vector<std::pair<std::string, std::string>> &colors) {
    return restore_config_script(colors, kPlasmaColorPlugin, "Color");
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
        std::string fields[4];
        size_t from = 0;
        for (int f = 0; f < 4; f++) {
            size_t tab = f < 3 ? line.find('\t', from) : line.size();
            if (tab == std::string::npos) return report;
            if (!percent_decode(line.substr(from, tab - from), &fields[f])) return report;
            from = tab + 1;
        }
        PlasmaReport::Desktop desktop{fields[0], fields[1], fields[3], fields[2]};
        if (!is_desktop_id(desktop.id)) return report;
        result.each.push_back(desktop);
        rgb_color c;
        if (desktop.plugin != kPlasmaColorPlugin || !parse_desktop_color(fields[2].c_str(), &c)) {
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
