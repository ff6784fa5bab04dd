// A session where no back end can put the colour on screen: a Wayland
// compositor without the layer shell and with no desktop settings of its own
// (weston, say), whose X display is a rootless Xwayland. The X root the
// chooser falls back to is set there, but never shown.
#pragma once
#include <string>

namespace platform {

// Whether the X display DISPLAY is Xwayland's: it offers the XWAYLAND
// extension (Xwayland 23.1 and later) or, before that, its RandR outputs are
// named XWAYLAND0, XWAYLAND1, ... False when it cannot be asked.
bool x11_display_is_xwayland(const std::string &display);

// The compositor WAYLAND_DISPLAY names, as its users know it: the first
// entry of XDG_CURRENT_DESKTOP when set, else what its globals tell
// ("weston" for weston's own interfaces), else "". Asks the compositor
// within a bound of about a second.
std::string wayland_compositor_name();

// The one line that says why the colour cannot be seen, for the compositor
// NAME ("" when not known) and the X display DISPLAY (empty: the windows are
// on the compositor itself, and there is no X display to fall back to).
std::string unseen_desktop_line(const std::string &name, const std::string &display);

}  // namespace platform
