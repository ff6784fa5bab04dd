// Placeholder until the GSettings back end lands: never usable.
#include "desktop/Desktop.h"

namespace platform {
std::unique_ptr<DesktopBackend> make_gsettings_desktop() { return nullptr; }
}  // namespace platform
