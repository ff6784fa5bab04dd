// The GSettings back end's row in the chooser's table (desktop/Desktop.cpp,
// which sets the order): the whole row when this build has the back end
// (HALCYRA_HAVE_GSETTINGS), its name and families alone when it was left out,
// so that the chooser can say so.
#pragma once
#include "desktop/Desktop.h"

#ifdef HALCYRA_HAVE_GSETTINGS
#include <cstdlib>
#include <string>

#include "desktop/DesktopFamily.h"
#include "desktop/gsettings/GSettingsDesktop.h"
#endif

namespace platform {

#ifdef HALCYRA_HAVE_GSETTINGS
inline constexpr DesktopBackendEntry kGSettingsEntry = {
    "gsettings",
    family_bit(DesktopFamily::Gnome) | family_bit(DesktopFamily::Budgie) | family_bit(DesktopFamily::Cinnamon) |
        family_bit(DesktopFamily::Mate),
    nullptr,
    make_gsettings_desktop,
    [](const DesktopContext &, DesktopFamily family) {
        return std::string("the ") + desktop_family_name(family) + " session's own settings";
    },
    restore_gsettings_desktop};
#else
inline constexpr DesktopBackendEntry kGSettingsEntry = {
    "gsettings",
    family_bit(DesktopFamily::Gnome) | family_bit(DesktopFamily::Budgie) | family_bit(DesktopFamily::Cinnamon) |
        family_bit(DesktopFamily::Mate),
    nullptr, nullptr, nullptr};
#endif

}  // namespace platform
