// What the interface kit and the displays need of the application kit.
#pragma once
#include <vector>

class BWindow;

namespace platform {
// Every BWindow registers itself while it exists; the application deletes
// the windows still registered after its loop has ended.
void register_window(BWindow *window);
void unregister_window(BWindow *window);
std::vector<BWindow *> registered_windows();
}  // namespace platform
