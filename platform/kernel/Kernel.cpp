// Threads and time on top of POSIX threads (semaphores are in
// Semaphores.cpp).
//
// Every thread the kit knows has a record with a kit id. Threads made by
// spawn_thread start suspended in a trampoline that waits for resume_thread;
// other threads (main, or threads made elsewhere) get a record the first time
// they ask for their id. A killed thread is flagged and woken from the wait it
// is in; the wait (a kill point) then throws ThreadKilled, which unwinds the
// stack back to the trampoline, so destructors run and nothing escapes.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "OS.h"
#include "Report.h"
#include "kernel/KernelInternal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Thrown by a kill point of a killed thread; caught only by the trampoline.
struct ThreadKilled {};

enum class ThreadState { Suspended, Running, Ended };

struct Thread {
    thread_id id = 0;
    bool spawned = false;  // made by spawn_thread (and so can be killed)
    thread_func func = nullptr;
    void *data = nullptr;
    pthread_t handle{};
    std::atomic<bool> killed{false};

    // name, priority, state and exitValue are guarded by stateMutex.
    std::mutex stateMutex;
    std::condition_variable stateCv;
    std::string name;
    int32 priority = B_NORMAL_PRIORITY;
    ThreadState state = ThreadState::Suspended;
    status_t exitValue = B_OK;

    // The wait the thread is in now, so that kill_thread can wake it.
    std::mutex regMutex;
    std::mutex *waitMutex = nullptr;
    std::condition_variable *waitCv = nullptr;

    // What snooze waits on.
    std::mutex sleepMutex;
    std::condition_variable sleepCv;
};

// How long kill_thread waits for the end of a thread it has killed: a thread
// at a kill point ends at once, one busy on its own work within a few
// milliseconds.
constexpr auto kKillPatience = std::chrono::milliseconds(500);

// Ended threads are remembered for a while, so that wait_for_thread can still
// give their exit value after they are gone.
constexpr size_t kRememberedDeadThreads = 1024;

struct Registry {
    std::mutex mutex;
    std::unordered_map<thread_id, std::shared_ptr<Thread>> threads;
    std::unordered_map<thread_id, std::shared_ptr<Thread>> dead;
    std::deque<thread_id> deadOrder;
    thread_id nextThread = 1;
};

// Never destroyed: threads may still use it while static objects are torn
// down at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The calling thread's record. For threads not made by spawn_thread it is
// made on first use and dropped when the thread ends.
struct CurrentThread {
    std::shared_ptr<Thread> thread;
    ~CurrentThread() {
        if (thread && !thread->spawned) {
            Registry &r = registry();
            std::lock_guard<std::mutex> g(r.mutex);
            r.threads.erase(thread->id);
        }
    }
};
thread_local CurrentThread tCurrent;

Thread *current() {
    if (!tCurrent.thread) {
        auto t = std::make_shared<Thread>();
        char name[64] = {};
        if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
        t->name = name;
        t->state = ThreadState::Running;
        t->handle = pthread_self();
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.mutex);
        t->id = r.nextThread++;
        r.threads[t->id] = t;
        tCurrent.thread = t;
    }
    return tCurrent.thread.get();
}

std::shared_ptr<Thread> find_live(thread_id id) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.threads.find(id);
    return it == r.threads.end() ? nullptr : it->second;
}

std::shared_ptr<Thread> find_any(thread_id id) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.threads.find(id);
    if (it != r.threads.end()) return it->second;
    auto dt = r.dead.find(id);
    return dt == r.dead.end() ? nullptr : dt->second;
}

// The operating system keeps thread names of at most 15 bytes. A name it
// refuses changes only what ps and debuggers show, so it is reported and
// the thread goes on.
void set_os_thread_name(pthread_t handle, const std::string &name) {
    char shortName[16] = {};
    std::memcpy(shortName, name.data(), std::min<size_t>(name.size(), 15));
    if (int err = pthread_setname_np(handle, shortName); err != 0)
        report_trouble("cannot name thread \"%s\": %s", shortName, std::strerror(err));
}

void mark_ended(const std::shared_ptr<Thread> &t, status_t exitValue) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> g(r.mutex);
        r.threads.erase(t->id);
        r.dead[t->id] = t;
        r.deadOrder.push_back(t->id);
        while (r.deadOrder.size() > kRememberedDeadThreads) {
            r.dead.erase(r.deadOrder.front());
            r.deadOrder.pop_front();
        }
    }
    std::lock_guard<std::mutex> g(t->stateMutex);
    t->exitValue = exitValue;
    t->state = ThreadState::Ended;
    t->stateCv.notify_all();
}

void *trampoline(void *arg) {
    std::unique_ptr<std::shared_ptr<Thread>> holder(static_cast<std::shared_ptr<Thread> *>(arg));
    std::shared_ptr<Thread> t = *holder;
    holder.reset();
    tCurrent.thread = t;
    {
        std::unique_lock<std::mutex> lk(t->stateMutex);
        t->stateCv.wait(lk, [&] { return t->state != ThreadState::Suspended; });
    }
    status_t result = B_INTERRUPTED;
    if (!t->killed.load()) {
        try {
            result = t->func(t->data);
        } catch (const ThreadKilled &) {
            result = B_INTERRUPTED;
        }
    }
    tCurrent.thread.reset();
    mark_ended(t, result);
    return nullptr;
}

// Wakes the thread from the kill-point wait it is in, if any. The waiter
// registers its wait under regMutex before it checks its killed flag, and it
// unregisters holding the wait's mutex, so while we hold regMutex the wait's
// mutex and condition variable are alive; we only try that mutex (the waiter
// takes it before regMutex), and retry when someone else has it.
void wake_from_wait(Thread *t) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(t->regMutex);
            if (!t->waitMutex) return;  // it checks the flag at its next wait
            if (t->waitMutex->try_lock()) {
                t->waitCv->notify_all();
                t->waitMutex->unlock();
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

Clock::time_point to_time_point(bigtime_t when) { return Clock::time_point(std::chrono::microseconds(when)); }

}  // namespace

namespace platform {

bigtime_t deadline_for(uint32 flags, bigtime_t timeout) {
    if (timeout == B_INFINITE_TIMEOUT) return B_INFINITE_TIMEOUT;
    if (flags & B_RELATIVE_TIMEOUT) {
        bigtime_t now = system_time();
        if (timeout <= 0) return now;
        if (timeout >= B_INFINITE_TIMEOUT - now) return B_INFINITE_TIMEOUT;
        return now + timeout;
    }
    if (flags & B_ABSOLUTE_TIMEOUT) return timeout;
    return B_INFINITE_TIMEOUT;
}

bool kill_point_wait(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, bigtime_t deadline,
                     const std::function<bool()> &ready) {
    Thread *t = current();
    struct Registration {
        Thread *t;
        Registration(Thread *th, std::mutex *m, std::condition_variable *c) : t(th) {
            std::lock_guard<std::mutex> g(t->regMutex);
            t->waitMutex = m;
            t->waitCv = c;
        }
        ~Registration() {
            std::lock_guard<std::mutex> g(t->regMutex);
            t->waitMutex = nullptr;
            t->waitCv = nullptr;
        }
    } registration(t, lock.mutex(), &cv);

    for (;;) {
        if (t->spawned && t->killed.load()) throw ThreadKilled{};
        if (ready()) return true;
        if (deadline == B_INFINITE_TIMEOUT) {
            cv.wait(lock);
        } else {
            if (system_time() >= deadline) return false;
            cv.wait_until(lock, to_time_point(deadline));
        }
    }
}

int32 wait_for_killed_threads(bigtime_t deadline) {
    std::vector<std::shared_ptr<Thread>> killed;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.mutex);
        for (auto &[id, t] : r.threads)
            if (t->spawned && t->killed.load() && t.get() != tCurrent.thread.get()) killed.push_back(t);
    }
    int32 left = 0;
    for (auto &t : killed) {
        std::unique_lock<std::mutex> lk(t->stateMutex);
        auto ended = [&] { return t->state == ThreadState::Ended; };
        if (deadline == B_INFINITE_TIMEOUT)
            t->stateCv.wait(lk, ended);
        else if (!t->stateCv.wait_until(lk, to_time_point(deadline), ended))
            left++;
    }
    return left;
}

}  // namespace platform

// Threads.

// As create_sem: a thread that cannot be made is reported here.
thread_id spawn_thread(thread_func func, const char *name, int32 priority, void *data) {
    if (!func) {
        report_trouble("cannot spawn thread \"%s\": no function to run", name ? name : "");
        return B_BAD_VALUE;
    }
    auto t = std::make_shared<Thread>();
    t->spawned = true;
    t->func = func;
    t->data = data;
    t->name = name ? name : "";
    if (t->name.size() >= B_OS_NAME_LENGTH) t->name.resize(B_OS_NAME_LENGTH - 1);
    t->priority = priority;
    t->state = ThreadState::Suspended;

    Registry &r = registry();
    {
        std::lock_guard<std::mutex> g(r.mutex);
        t->id = r.nextThread++;
        r.threads[t->id] = t;
    }
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        auto *arg = new std::shared_ptr<Thread>(t);
        if (err == 0) err = pthread_create(&t->handle, &attr, trampoline, arg);
        if (err != 0) delete arg;
        pthread_attr_destroy(&attr);  // cannot fail for attributes that were initialised
    }
    if (err != 0) {
        report_trouble("cannot spawn thread \"%s\": %s", t->name.c_str(), std::strerror(err));
        std::lock_guard<std::mutex> g(r.mutex);
        r.threads.erase(t->id);
        return err == ENOMEM ? B_NO_MEMORY : B_NO_MORE_THREADS;
    }
    // Still suspended in the trampoline, so the handle is valid.
    set_os_thread_name(t->handle, t->name);
    return t->id;
}

status_t resume_thread(thread_id thread) {
    std::shared_ptr<Thread> t = find_live(thread);
    if (!t) return B_BAD_THREAD_ID;
    std::lock_guard<std::mutex> g(t->stateMutex);
    if (t->state != ThreadState::Suspended) return B_BAD_THREAD_STATE;
    t->state = ThreadState::Running;
    t->stateCv.notify_all();
    return B_OK;
}

status_t kill_thread(thread_id thread) {
    std::shared_ptr<Thread> t = find_live(thread);
    if (!t) return B_BAD_THREAD_ID;
    // Only threads we started can be unwound back to their trampoline.
    if (!t->spawned) return B_NOT_ALLOWED;
    t->killed.store(true);
    if (t.get() == tCurrent.thread.get()) throw ThreadKilled{};
    {
        std::lock_guard<std::mutex> g(t->stateMutex);
        if (t->state == ThreadState::Suspended) {
            // It will end in the trampoline without running its function.
            t->state = ThreadState::Running;
            t->stateCv.notify_all();
        }
    }
    wake_from_wait(t.get());
    // A thread inside a call that is not a kill point (one to a server that
    // does not answer) is not waited for without end: it ends at its next
    // kill point, and the application's end waits for it.
    std::unique_lock<std::mutex> lk(t->stateMutex);
    if (!t->stateCv.wait_for(lk, kKillPatience, [&] { return t->state == ThreadState::Ended; })) {
        report_debug("thread \"%s\" did not end within %lld ms of its kill; it ends at its next wait", t->name.c_str(),
                     (long long)kKillPatience.count());
        return B_TIMED_OUT;
    }
    return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t *exitValue) {
    std::shared_ptr<Thread> t = find_any(thread);
    if (!t) return B_BAD_THREAD_ID;
    if (!t->spawned || t.get() == tCurrent.thread.get()) return B_NOT_ALLOWED;
    std::unique_lock<std::mutex> lk(t->stateMutex);
    if (t->state == ThreadState::Suspended) {
        // Waiting for a thread that has not started starts it.
        t->state = ThreadState::Running;
        t->stateCv.notify_all();
    }
    t->stateCv.wait(lk, [&] { return t->state == ThreadState::Ended; });
    if (exitValue) *exitValue = t->exitValue;
    return B_OK;
}

thread_id find_thread(const char *name) {
    if (!name) return current()->id;
    Registry &r = registry();
    std::vector<std::shared_ptr<Thread>> live;
    {
        std::lock_guard<std::mutex> g(r.mutex);
        for (auto &[id, t] : r.threads) live.push_back(t);
    }
    thread_id found = B_NAME_NOT_FOUND;
    for (auto &t : live) {
        std::lock_guard<std::mutex> g(t->stateMutex);
        if (t->name == name && (found < 0 || t->id < found)) found = t->id;
    }
    return found;
}

status_t rename_thread(thread_id thread, const char *name) {
    if (!name) return B_BAD_VALUE;
    std::shared_ptr<Thread> t = find_live(thread);
    if (!t) return B_BAD_THREAD_ID;
    std::lock_guard<std::mutex> g(t->stateMutex);
    t->name = name;
    if (t->name.size() >= B_OS_NAME_LENGTH) t->name.resize(B_OS_NAME_LENGTH - 1);
    // While we hold stateMutex a running thread cannot pass its end.
    if (t->state != ThreadState::Ended) set_os_thread_name(t->handle, t->name);
    return B_OK;
}

status_t set_thread_priority(thread_id thread, int32 priority) {
    if (priority < 1 || priority > 120) return B_BAD_VALUE;
    std::shared_ptr<Thread> t = find_live(thread);
    if (!t) return B_BAD_THREAD_ID;
    std::lock_guard<std::mutex> g(t->stateMutex);
    int32 old = t->priority;
    t->priority = priority;
    return old;
}

status_t get_thread_info(thread_id thread, thread_info *info) {
    if (!info) return B_BAD_VALUE;
    std::shared_ptr<Thread> t = find_live(thread);
    if (!t) return B_BAD_THREAD_ID;
    std::lock_guard<std::mutex> g(t->stateMutex);
    std::memset(info, 0, sizeof *info);
    info->thread = t->id;
    std::memcpy(info->name, t->name.data(), std::min<size_t>(t->name.size(), B_OS_NAME_LENGTH - 1));
    info->priority = t->priority;
    return B_OK;
}

// Time.

status_t snooze(bigtime_t microseconds) {
    Thread *t = current();
    std::unique_lock<std::mutex> lk(t->sleepMutex);
    bigtime_t deadline = platform::deadline_for(B_RELATIVE_TIMEOUT, microseconds);
    platform::kill_point_wait(lk, t->sleepCv, deadline, [] { return false; });
    return B_OK;
}

bigtime_t system_time() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}
