// The desktop colour of XFCE: xfdesktop's backdrop settings in xfconf.
#pragma once
#include <memory>

#include "desktop/Desktop.h"

namespace platform {

// NULL (having said why through report_trouble) when there is no session
// bus or xfconfd does not answer on it within a couple of seconds.
std::unique_ptr<DesktopBackend> make_xfconf_desktop();

}  // namespace platform
