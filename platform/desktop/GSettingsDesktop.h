// The GNOME-family desktop colour back end (GSettings).
#pragma once
#include <memory>

#include "desktop/Desktop.h"

namespace platform {

enum class GSettingsFamily { Gnome, Cinnamon, Mate };

// The schema that holds the background of each family.
const char *gsettings_schema_for(GSettingsFamily family);
// NULL when the schema or one of its keys is not installed.
std::unique_ptr<DesktopBackend> make_gsettings_desktop_for(GSettingsFamily family);

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb"; anything else (names,
// "#zzzzzz", "") is false.
bool parse_desktop_color(const char *text, rgb_color *color);

}  // namespace platform
