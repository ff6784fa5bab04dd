// The desktop colour of XFCE: xfdesktop's backdrop settings, through
// xfconfd's own D-Bus interface (no client library of XFCE's is needed).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "desktop/Desktop.h"

namespace platform {

// Fails, saying why, when there is no session bus or xfconfd does not answer
// on it within a couple of seconds. The window manager's workspaces are
// watched on context.x11Display (without one, the first workspace counts).
// It notifies: xfconfd's change signals and the workspace changes call the
// notifier, on the back end's own thread.
DesktopOpening make_xfconf_desktop(const DesktopContext &context, DesktopFamily family = DesktopFamily::Xfce);

// The table's restore hook: puts back, through xfconfd, the image-style,
// color-style and rgba1 values the back end recorded before it changed them
// (or removes a property that was not set); one outcome per value, a value
// xfconfd refuses or a property Halcyra never records holding up no other.
Result<std::vector<RestoredSetting>> restore_xfconf_settings(const DesktopContext &context,
                                                             std::span<const RecordedSetting> recorded);

}  // namespace platform
