// The GNOME-family desktop colour back end (GSettings).
#pragma once
#include <memory>
#include <string>

#include "desktop/Desktop.h"
#include "desktop/DesktopFamily.h"

namespace platform {

enum class GSettingsFamily { Gnome, Cinnamon, Mate };

// The schema that holds the background of each family.
const char *gsettings_schema_for(GSettingsFamily family);
// NULL when the schema or one of its keys is not installed; *why (when
// given) then says which.
std::unique_ptr<DesktopBackend> make_gsettings_desktop_for(GSettingsFamily family, std::string *why = nullptr);

// The chooser's factory for a GNOME-family session (Gnome, Cinnamon, Mate):
// NULL, having said why through report_trouble, when the family's schema is
// missing or dconf has no session bus to write through.
std::unique_ptr<DesktopBackend> make_gsettings_desktop(DesktopFamily family);

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb"; anything else (names,
// "#zzzzzz", "") is false.
bool parse_desktop_color(const char *text, rgb_color *color);

}  // namespace platform
