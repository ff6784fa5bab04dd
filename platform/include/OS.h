// Kernel services: threads, semaphores, time.
//
// Threads are created suspended by spawn_thread and start with resume_thread.
// kill_thread never tears a thread down in the middle of arbitrary code: the
// killed thread ends at its next blocking call (acquire_sem, acquire_sem_etc,
// snooze, a looper's wait for messages, a window lock taken with a timeout),
// at once if it is blocked in one now; its stack is unwound, so destructors
// run. kill_thread returns when the thread has ended; a thread that does not
// reach a kill point within half a second (one inside a call to a server
// that does not answer) is left to end at its next one, and kill_thread
// returns B_TIMED_OUT. The application's end waits for such threads
// (Application.h).
#pragma once
#include "SupportDefs.h"

typedef int32 thread_id;
typedef int32 sem_id;
typedef int32 (*thread_func)(void *data);

#define B_OS_NAME_LENGTH 32

enum {
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
};

// Flags of acquire_sem_etc.
enum {
    B_CAN_INTERRUPT = 0x01,
    B_RELATIVE_TIMEOUT = 0x08,
    B_ABSOLUTE_TIMEOUT = 0x10,
};

#define B_INFINITE_TIMEOUT ((bigtime_t)0x7fffffffffffffffLL)

sem_id create_sem(int32 count, const char *name);
status_t delete_sem(sem_id sem);
status_t acquire_sem(sem_id sem);
status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id sem);
status_t release_sem_etc(sem_id sem, int32 count, uint32 flags);
status_t get_sem_count(sem_id sem, int32 *count);

thread_id spawn_thread(thread_func func, const char *name, int32 priority, void *data);
status_t resume_thread(thread_id thread);
status_t kill_thread(thread_id thread);
status_t wait_for_thread(thread_id thread, status_t *exit_value);
thread_id find_thread(const char *name);  // NULL: the calling thread
status_t rename_thread(thread_id thread, const char *name);
status_t set_thread_priority(thread_id thread, int32 priority);

typedef struct {
    thread_id thread;
    char name[B_OS_NAME_LENGTH];
    int32 priority;
} thread_info;
status_t get_thread_info(thread_id thread, thread_info *info);

status_t snooze(bigtime_t microseconds);
bigtime_t system_time();  // microseconds since an arbitrary fixed point (monotonic)

// The wall clock against system_time: system_time stands still while the
// machine is suspended, and the wall clock may be set. Every jump of the wall
// clock against it (a resume from suspend, the clock set) releases the
// semaphore last given to watch_wall_clock, at most once until it is
// acquired again (a negative id stops the releases), and counts in
// wall_clock_jumps. Nothing wakes while the clock runs on as it should.
void watch_wall_clock(sem_id sem);
uint32 wall_clock_jumps();
