// The layer-shell back end's row in the chooser's table (desktop/Desktop.cpp,
// which sets the order): the whole row when this build has the back end
// (HALCYRA_HAVE_WAYLAND), its name and families alone when it was left out, so
// that the chooser can say so.
#pragma once
#include "desktop/Desktop.h"

#ifdef HALCYRA_HAVE_WAYLAND
#include <cstdlib>
#include <string>

#include "desktop/DesktopFamily.h"
#include "desktop/layershell/LayerShellDesktop.h"
#endif

namespace platform {

#ifdef HALCYRA_HAVE_WAYLAND
inline constexpr DesktopBackendEntry kLayerShellEntry = {
    "layer-shell", family_bit(DesktopFamily::Other), layer_shell_present, make_layer_shell_desktop,
    [](const DesktopContext &, DesktopFamily) {
        const char *name = std::getenv("WAYLAND_DISPLAY");
        return std::string("a background surface on each output of ") + (name ? name : "(WAYLAND_DISPLAY)");
    }};
#else
inline constexpr DesktopBackendEntry kLayerShellEntry = {"layer-shell", family_bit(DesktopFamily::Other), nullptr,
                                                         nullptr, nullptr};
#endif

}  // namespace platform
