// What the other kits need of the kernel: kill points, and status codes as
// words for the reports of trouble.
//
// A killed thread ends at its next kill point. Every blocking wait of the kit
// that may be interrupted by kill_thread goes through kill_point_wait, which
// wakes at once when the waiting thread is killed and then unwinds its stack
// back to the thread's entry trampoline (destructors run on the way).
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include "OS.h"

namespace platform {

// Turns the flags and timeout of acquire_sem_etc into an absolute deadline on
// the system_time clock; B_INFINITE_TIMEOUT when there is none.
bigtime_t deadline_for(uint32 flags, bigtime_t timeout);

// Waits on cv (lock held by the caller, as for cv.wait) until ready() is
// true or the deadline (system_time microseconds; B_INFINITE_TIMEOUT waits
// without end) has passed. Returns the last value of ready(). When the
// calling thread has been killed, before or during the wait, the thread ends
// here: the stack unwinds with lock released by its owner's destructor.
// ready() is called with the lock held.
bool kill_point_wait(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, bigtime_t deadline,
                     const std::function<bool()> &ready);

// Waits until every thread that kill_thread has killed and that has not
// ended yet has ended, at most until deadline (system_time microseconds;
// B_INFINITE_TIMEOUT waits without end). Returns how many have not.
int32 wait_for_killed_threads(bigtime_t deadline);

// A status code in words, for a line of trouble ("timed out"); never NULL.
const char *status_text(status_t status);

}  // namespace platform
