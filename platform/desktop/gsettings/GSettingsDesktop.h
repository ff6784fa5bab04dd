// The GNOME-family desktop colour back end (GSettings).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/DesktopFamily.h"

namespace platform {

// The schema that holds the background of each family: Cinnamon's, MATE's,
// and GNOME's for every other family (Budgie's included).
const char *gsettings_schema_for(DesktopFamily family);
// Fails when the schema or one of its keys is not installed, saying which.
DesktopOpening make_gsettings_desktop_for(DesktopFamily family);

// The chooser's opener for a GNOME-family session (GNOME, Budgie, Cinnamon,
// MATE; any other family gets GNOME's keys): fails, saying why, when the
// family's schema is missing or dconf has no session bus to write through.
DesktopOpening make_gsettings_desktop(const DesktopContext &context, DesktopFamily family);

// The table's restore hook: writes each recorded "SCHEMA KEY" back (the
// value as g_variant_print gave it), all of a schema together, waits a
// bounded time for dconf to confirm them, and reads each back through
// settings made afresh: only a value dconf keeps is restored. A key the
// back end never records, a schema that is not installed, a value the key
// does not take are outcomes of their own, not written; the rest goes on.
// Once Budgie's own picture is named again the pictures of ours are
// removed. A failure only when there is no session bus for dconf.
Result<std::vector<RestoredSetting>> restore_gsettings_desktop(const DesktopContext &context,
                                                               std::span<const RecordedSetting> recorded);

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb"; anything else (names,
// "#zzzzzz", "") is false.
bool parse_desktop_color(const char *text, rgb_color *color);

}  // namespace platform
