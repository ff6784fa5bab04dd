// Jumps of the wall clock: a timer on CLOCK_REALTIME, armed for a moment
// that never comes, with TFD_TIMER_CANCEL_ON_SET. The kernel cancels it
// whenever the real-time clock changes discontinuously, and a resume from
// suspend counts as such a change; its read then fails with ECANCELED. The
// timer is watched by a thread of its own that sleeps in poll() otherwise.
#include <errno.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "OS.h"
#include "Report.h"
#include "kernel/EventThread.h"

namespace {

std::atomic<sem_id> gWallClockSem{-1};
std::atomic<uint32> gJumps{0};

void jumped();

// Arms the timer for a moment a century away, cancelled by the next jump;
// false (and errno) when the kernel refuses. A jump that comes while it is
// armed again makes the kernel refuse it with ECANCELED: that one is counted
// too, and the timer armed once more.
bool arm(int fd) {
    for (int attempt = 0; attempt < 100; attempt++) {
        itimerspec never{};
        // Saturated: a clock read near the end of time_t still arms it.
        if (__builtin_add_overflow(time(nullptr), (time_t)100LL * 365 * 24 * 3600, &never.it_value.tv_sec))
            never.it_value.tv_sec = std::numeric_limits<time_t>::max();
        if (timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr) == 0) return true;
        if (errno != ECANCELED) return false;
        jumped();
    }
    return false;
}

struct Watcher {
    int fd = -1;
    platform::EventThread thread{"wall clock"};

    bool Start() {
        fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0 || !arm(fd)) return false;
        return thread.Start({.prepare =
                                 [this](platform::EventThread::Poll &p) {
                                     p.fds.push_back({fd, POLLIN, 0});
                                     return true;
                                 },
                             .dispatch =
                                 [this](const platform::EventThread::Poll &p) {
                                     if (p.fds.empty() || !(p.fds[0].revents & POLLIN)) return true;
                                     uint64_t expirations = 0;
                                     ssize_t n = read(fd, &expirations, sizeof expirations);
                                     if (n < 0 && errno == ECANCELED) jumped();
                                     if (!arm(fd)) {
                                         report_trouble("stopped watching the wall clock: %s", std::strerror(errno));
                                         return false;
                                     }
                                     return true;
                                 }});
    }
};

void jumped() {
    gJumps.fetch_add(1, std::memory_order_relaxed);
    sem_id sem = gWallClockSem.load();
    if (sem < 0) return;
    int32 count = 0;
    if (get_sem_count(sem, &count) == B_OK && count > 0) return;
    release_sem(sem);
}

}  // namespace

void watch_wall_clock(sem_id sem) {
    gWallClockSem.store(sem < 0 ? -1 : sem);
    if (sem < 0) return;
    // Started once, on the first watch; it lasts as long as the process.
    static std::once_flag started;
    std::call_once(started, [] {
        static Watcher *watcher = new Watcher;
        if (!watcher->Start())
            report_trouble("cannot watch the wall clock for a resume or a change: %s; the colour may lag behind one",
                           std::strerror(errno));
    });
}

uint32 wall_clock_jumps() { return gJumps.load(std::memory_order_relaxed); }
