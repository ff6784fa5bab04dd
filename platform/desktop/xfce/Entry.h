// The XFCE back end's row in the chooser's table (desktop/Desktop.cpp, which
// sets the order): the whole row when this build has the back end
// (HALCYRA_HAVE_XFCE), its name and families alone when it was left out, so
// that the chooser can say so.
#pragma once
#include "desktop/Desktop.h"

#ifdef HALCYRA_HAVE_XFCE
#include <cstdlib>
#include <string>

#include "desktop/DesktopFamily.h"
#include "desktop/xfce/XfconfDesktop.h"
#endif

namespace platform {

#ifdef HALCYRA_HAVE_XFCE
inline constexpr DesktopBackendEntry kXfconfEntry = {
    "xfconf",
    family_bit(DesktopFamily::Xfce),
    nullptr,
    make_xfconf_desktop,
    [](const DesktopContext &, DesktopFamily) { return std::string("xfdesktop's own backdrop settings"); },
    restore_xfconf_settings};
#else
inline constexpr DesktopBackendEntry kXfconfEntry = {"xfconf", family_bit(DesktopFamily::Xfce), nullptr, nullptr,
                                                     nullptr};
#endif

}  // namespace platform
