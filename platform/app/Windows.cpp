// The registry of the windows that exist.
#include <algorithm>
#include <mutex>

#include "Window.h"
#include "app/AppInternal.h"

namespace platform {

namespace {
std::mutex &windows_mutex() {
    static std::mutex m;
    return m;
}
std::vector<BWindow *> &windows() {
    static std::vector<BWindow *> w;
    return w;
}
}  // namespace

void register_window(BWindow *window) {
    if (!window) return;
    std::lock_guard<std::mutex> g(windows_mutex());
    auto &w = windows();
    if (std::find(w.begin(), w.end(), window) == w.end()) w.push_back(window);
}

void unregister_window(BWindow *window) {
    std::lock_guard<std::mutex> g(windows_mutex());
    auto &w = windows();
    w.erase(std::remove(w.begin(), w.end(), window), w.end());
}

std::vector<BWindow *> registered_windows() {
    std::lock_guard<std::mutex> g(windows_mutex());
    return windows();
}

bool lock_registered_window(BWindow *window) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(windows_mutex());
            auto &w = windows();
            if (std::find(w.begin(), w.end(), window) == w.end()) return false;
            // Only a try while the registry is held: a window quitting on its
            // own thread holds its lock and needs the registry to leave it.
            if (window->LockWithTimeout(0) == B_OK) return true;
            if (window->Thread() < 0) return false;
        }
        snooze(1000);
    }
}

}  // namespace platform
