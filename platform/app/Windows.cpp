// The registry of the windows that exist.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "Window.h"
#include "app/AppInternal.h"

namespace platform {

namespace {
// Guards both the window list and the quitting set, so a window's move between them is one step to
// other threads.
std::mutex &windows_mutex() {
    static std::mutex m;
    return m;
}
std::vector<BWindow *> &windows() {
    static std::vector<BWindow *> w;
    return w;
}
std::set<BWindow *> &quitting() {
    static std::set<BWindow *> q;
    return q;
}
std::condition_variable &quitting_done() {
    static std::condition_variable cv;
    return cv;
}
}  // namespace

void register_window(BWindow *window) {
    if (!window) return;
    std::lock_guard<std::mutex> g(windows_mutex());
    auto &w = windows();
    if (std::find(w.begin(), w.end(), window) == w.end()) w.push_back(window);
}

// Inserting into a set means a repeated call still counts the window once.
void window_quitting(BWindow *window) {
    std::lock_guard<std::mutex> g(windows_mutex());
    auto &w = windows();
    w.erase(std::remove(w.begin(), w.end(), window), w.end());
    quitting().insert(window);
}

// A window that never passed through window_quitting just leaves the list, and no waiter is woken.
void window_destroyed(BWindow *window) {
    std::lock_guard<std::mutex> g(windows_mutex());
    auto &w = windows();
    w.erase(std::remove(w.begin(), w.end(), window), w.end());
    if (quitting().erase(window)) quitting_done().notify_all();
}

// The wait gives up the mutex, letting window_destroyed in. With two windows quitting and one
// destroyed before the timeout, the result is 1; 0 means none remain.
int32 wait_for_quitting_windows(bigtime_t timeout) {
    std::unique_lock<std::mutex> g(windows_mutex());
    quitting_done().wait_for(g, std::chrono::microseconds(timeout), [] { return quitting().empty(); });
    return (int32)quitting().size();
}

// The copy can go stale once the mutex is released, so a pointer from it needs
// lock_registered_window before use.
std::vector<BWindow *> registered_windows() {
    std::lock_guard<std::mutex> g(windows_mutex());
    return windows();
}

// On true the caller holds the window's lock and must release it. The pointer is only compared
// until it is found in the list.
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
        // Sleeps 1 ms with the registry free, then searches again, since the window may have left
        // meanwhile.
        snooze(1000);
    }
}

}  // namespace platform
