// The registry of the windows that exist.
#include <algorithm>
#include <mutex>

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

}  // namespace platform
