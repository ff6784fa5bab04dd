// Counting semaphores. Their waits are kill points: a thread killed while
// it waits for a semaphore ends there.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "OS.h"
#include "Report.h"
#include "kernel/KernelInternal.h"

namespace {

struct Sem {
    std::mutex mutex;
    std::condition_variable cv;
    int32 count = 0;
    int32 waiting = 0;  // units asked for by blocked acquirers
    bool deleted = false;
    std::string name;
};

struct SemRegistry {
    std::mutex mutex;
    std::unordered_map<sem_id, std::shared_ptr<Sem>> sems;
    sem_id nextSem = 1;
};

// Never destroyed: threads may still use semaphores while static objects
// are torn down at exit.
SemRegistry &registry() {
    static SemRegistry *r = new SemRegistry;
    return *r;
}

std::shared_ptr<Sem> find_sem(sem_id id) {
    SemRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.sems.find(id);
    return it == r.sems.end() ? nullptr : it->second;
}

}  // namespace

// Callers often keep the id without looking at it, so a semaphore that
// cannot be made is reported here, where the reason is known.
sem_id create_sem(int32 count, const char *name) {
    if (count < 0) {
        report_trouble("cannot create semaphore \"%s\": negative count %d", name ? name : "", (int)count);
        return B_BAD_VALUE;
    }
    auto s = std::make_shared<Sem>();
    s->count = count;
    s->name = name ? name : "";
    SemRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    if (r.nextSem < 0) {
        report_trouble("cannot create semaphore \"%s\": no semaphore ids left", s->name.c_str());
        return B_NO_MORE_SEMS;
    }
    sem_id id = r.nextSem++;
    r.sems[id] = s;
    return id;
}

status_t delete_sem(sem_id sem) {
    std::shared_ptr<Sem> s;
    {
        SemRegistry &r = registry();
        std::lock_guard<std::mutex> g(r.mutex);
        auto it = r.sems.find(sem);
        if (it == r.sems.end()) return B_BAD_SEM_ID;
        s = it->second;
        r.sems.erase(it);
    }
    std::lock_guard<std::mutex> g(s->mutex);
    s->deleted = true;
    s->cv.notify_all();
    return B_OK;
}

status_t acquire_sem(sem_id sem) { return acquire_sem_etc(sem, 1, 0, 0); }

status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout) {
    std::shared_ptr<Sem> s = find_sem(sem);
    if (!s) return B_BAD_SEM_ID;
    if (count < 1) return B_BAD_VALUE;
    const bool relative = (flags & B_RELATIVE_TIMEOUT) != 0;
    const bigtime_t deadline = platform::deadline_for(flags, timeout);

    std::unique_lock<std::mutex> lk(s->mutex);
    if (s->deleted) return B_BAD_SEM_ID;
    struct Waiting {
        Sem &s;
        int32 n;
        Waiting(Sem &sem, int32 count) : s(sem), n(count) { s.waiting += n; }
        ~Waiting() { s.waiting -= n; }
    } waiting(*s, count);
    bool ok = platform::kill_point_wait(lk, s->cv, deadline, [&] { return s->deleted || s->count >= count; });
    if (s->deleted) return B_BAD_SEM_ID;
    if (!ok) return (relative && timeout <= 0) ? B_WOULD_BLOCK : B_TIMED_OUT;
    s->count -= count;
    return B_OK;
}

status_t release_sem(sem_id sem) { return release_sem_etc(sem, 1, 0); }

status_t release_sem_etc(sem_id sem, int32 count, uint32 /*flags*/) {
    std::shared_ptr<Sem> s = find_sem(sem);
    if (!s) return B_BAD_SEM_ID;
    if (count < 0) return B_BAD_VALUE;
    std::lock_guard<std::mutex> g(s->mutex);
    if (s->deleted) return B_BAD_SEM_ID;
    if (s->count > INT32_MAX - count) return B_BAD_VALUE;
    s->count += count;
    if (count > 0) s->cv.notify_all();
    return B_OK;
}

status_t get_sem_count(sem_id sem, int32 *count) {
    if (!count) return B_BAD_VALUE;
    std::shared_ptr<Sem> s = find_sem(sem);
    if (!s) return B_BAD_SEM_ID;
    std::lock_guard<std::mutex> g(s->mutex);
    // As the kernel reports it: the free count, or minus the number of units
    // waited for when none is free.
    *count = (s->count == 0 && s->waiting > 0) ? -s->waiting : s->count;
    return B_OK;
}
