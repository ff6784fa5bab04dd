// The GNOME-family desktop colour back end (GSettings).
#pragma once
#include <memory>
#include <string>

#include "desktop/Desktop.h"
#include "desktop/DesktopFamily.h"

namespace platform {

// The schema that holds the background of each family: Cinnamon's, MATE's,
// and GNOME's for every other family.
const char *gsettings_schema_for(DesktopFamily family);
// Fails when the schema or one of its keys is not installed, saying which.
DesktopOpening make_gsettings_desktop_for(DesktopFamily family);

// The chooser's opener for a GNOME-family session (GNOME, Cinnamon, MATE;
// any other family gets GNOME's keys): fails, saying why, when the family's
// schema is missing or dconf has no session bus to write through.
DesktopOpening make_gsettings_desktop(const DesktopContext &context, DesktopFamily family);

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb"; anything else (names,
// "#zzzzzz", "") is false.
bool parse_desktop_color(const char *text, rgb_color *color);

}  // namespace platform
