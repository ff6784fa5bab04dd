// The desktop colour of XFCE: xfdesktop's backdrop settings in xfconf.
#pragma once
#include <memory>

#include "desktop/Desktop.h"

namespace platform {

// Fails, saying why, when there is no session bus or xfconfd does not answer
// on it within a couple of seconds. The window manager's workspaces are
// watched on context.x11Display (without one, the first workspace counts).
DesktopOpening make_xfconf_desktop(const DesktopContext &context, DesktopFamily family = DesktopFamily::Xfce);

}  // namespace platform
