// State shared between the program's threads, and relaxed atomic access to
// the plain globals that are shared without a lock.
#pragma once
#include <atomic>

#include <OS.h>

// The six semaphores, created once at start-up.
extern sem_id ccsem;  // "Color Changer sem": start gate, then guard of the desktop update
extern sem_id cwsem;  // "Color Changer wake": work for the Color Changer (a stored key colour, a desktop change)
extern sem_id mpsem;  // "Mouse Poller sem": one step of a mouse poller
extern sem_id bdsem;  // "Bitmap Data access": key colour edits, data_avail, thr_running
extern sem_id blsem;  // "Bitmap thread locker": wake-up of the Bitmap Drawer
extern sem_id bpsem;  // "Bitmap lock protector": the drawer's update of the preview

// Passes of the Color Changer since the last reset (a reset brings its next
// look at the clock forward to the next pass).
extern int32 ticks;
// The preview's request flags (guarded by bdsem, read through atomics).
extern bool data_avail;
extern bool thr_running;
// While set, the Color Changer writes nothing to the desktop and undoes
// nothing (set and cleared by the application; never saved).
extern bool paused;

template <class T>
inline T relaxed_load(T &value) {
    return std::atomic_ref<T>(value).load(std::memory_order_relaxed);
}
template <class T, class U>
inline void relaxed_store(T &value, U v) {
    std::atomic_ref<T>(value).store(static_cast<T>(v), std::memory_order_relaxed);
}
// One atomic fetch-and-add; returns the old value.
inline int32 relaxed_fetch_add(int32 &value, int32 add) {
    return std::atomic_ref<int32>(value).fetch_add(add, std::memory_order_relaxed);
}
// Stores desired only if value still holds expected (one atomic step).
inline bool relaxed_replace(int32 &value, int32 expected, int32 desired) {
    return std::atomic_ref<int32>(value).compare_exchange_strong(expected, desired, std::memory_order_relaxed);
}
