// The Plasma back end's row in the chooser's table (desktop/Desktop.cpp, which
// sets the order): the whole row when this build has the back end
// (HALCYRA_HAVE_PLASMA), its name and families alone when it was left out, so
// that the chooser can say so.
#pragma once
#include "desktop/Desktop.h"

#ifdef HALCYRA_HAVE_PLASMA
#include <cstdlib>
#include <string>

#include "desktop/DesktopFamily.h"
#include "desktop/plasma/PlasmaDesktop.h"
#endif

namespace platform {

#ifdef HALCYRA_HAVE_PLASMA
inline constexpr DesktopBackendEntry kPlasmaEntry = {
    "plasma",
    family_bit(DesktopFamily::Kde),
    nullptr,
    make_plasma_desktop,
    [](const DesktopContext &, DesktopFamily) { return std::string("plasmashell's own desktop settings"); },
    restore_plasma_desktop};
#else
inline constexpr DesktopBackendEntry kPlasmaEntry = {"plasma", family_bit(DesktopFamily::Kde), nullptr, nullptr,
                                                     nullptr};
#endif

}  // namespace platform
