// The X root back end's row in the chooser's table (desktop/Desktop.cpp, which
// sets the order): the whole row when this build has the back end
// (HALCYRA_HAVE_X11ROOT), its name and families alone when it was left out, so
// that the chooser can say so.
#pragma once
#include "desktop/Desktop.h"

#ifdef HALCYRA_HAVE_X11ROOT
#include <cstdlib>
#include <string>

#include "desktop/DesktopFamily.h"
#include "desktop/x11root/X11RootDesktop.h"
#endif

namespace platform {

#ifdef HALCYRA_HAVE_X11ROOT
inline constexpr DesktopBackendEntry kX11RootEntry = {
    "x11root", kEveryFamily, [](const DesktopContext &context) { return !context.x11Display.empty(); },
    make_x11_root_desktop,
    [](const DesktopContext &context, DesktopFamily family) {
        return "the root window of " + context.x11Display +
               (family == DesktopFamily::Other ? " (no known desktop environment)"
                                               : " (the session's own back end is not usable here)");
    }};
#else
inline constexpr DesktopBackendEntry kX11RootEntry = {"x11root", kEveryFamily, nullptr, nullptr, nullptr};
#endif

}  // namespace platform
