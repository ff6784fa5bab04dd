// BHandler and BLooper.
//
// A looper's queue holds copies of the posted messages with the handler each
// is for. Handlers carry a unique token; a message is delivered only when its
// handler is still one of the looper's with the same token, so messages for a
// removed or destroyed handler are dropped.
#include "Looper.h"

#include <algorithm>
#include <atomic>

#include "Report.h"
#include "kernel/KernelInternal.h"

namespace {

std::atomic<uint64> gNextHandlerToken{1};

// Waits for the looper's thread to end; a wait the kernel refuses leaves a
// thread running that its looper no longer knows of, which is reported.
void wait_for_loop(const char *name, thread_id thread) {
    if (status_t err = wait_for_thread(thread, nullptr); err != B_OK)
        report_trouble("cannot wait for the thread of looper \"%s\": %s", name, platform::status_text(err));
}

}  // namespace

// BHandler

BHandler::BHandler(const char *name) : fName(name ? name : ""), fToken(gNextHandlerToken++) {}

BHandler::~BHandler() {
    if (fLooper && fLooper != this) fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage *) {}

BLooper *BHandler::Looper() const { return fLooper; }

const char *BHandler::Name() const { return fName.c_str(); }

// BLooper

struct BLooper::Impl {
    struct Entry {
        std::unique_ptr<BMessage> message;
        BHandler *target = nullptr;
        uint64 token = 0;
    };

    int32 priority = B_NORMAL_PRIORITY;
    std::atomic<thread_id> thread{-1};

    // Queue, handlers and the quit state, guarded by queueMutex.
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<Entry> queue;
    std::vector<BHandler *> handlers;
    bool quitting = false;
    bool deleteWhenDone = false;  // Quit was called on the looper's own thread
    bool spawned = false;         // the thread was made by Run

    // The looper's lock.
    mutable std::mutex lockMutex;
    std::condition_variable lockCv;
    thread_id owner = -1;
    int32 count = 0;
    // A looper is locked by the thread that makes it until it runs.
    thread_id constructor = -1;
    bool constructionLock = false;

    BMessage *current = nullptr;  // the message being dispatched

    // Gives up the lock level taken by the constructor, whichever thread
    // starts the loop.
    void ReleaseConstructionLock() {
        std::lock_guard<std::mutex> g(lockMutex);
        if (!constructionLock) return;
        constructionLock = false;
        if (owner == constructor && count > 0 && --count == 0) {
            owner = -1;
            lockCv.notify_all();
        }
    }

    // Gives up every level of the lock held by the calling thread.
    void ReleaseAllLocks(thread_id self) {
        std::lock_guard<std::mutex> g(lockMutex);
        if (owner != self) return;
        owner = -1;
        count = 0;
        constructionLock = false;
        lockCv.notify_all();
    }
};

struct LooperAccess {
    // The body of a looper's own thread.
    static int32 ThreadBody(void *data) {
        auto *looper = static_cast<BLooper *>(data);
        looper->Loop();
        bool deleteNow;
        {
            std::lock_guard<std::mutex> g(looper->fImpl->queueMutex);
            deleteNow = looper->fImpl->deleteWhenDone;
        }
        if (deleteNow) delete looper;
        return 0;
    }
};

BLooper::BLooper(const char *name, int32 priority) : BHandler(name), fImpl(std::make_unique<Impl>()) {
    fImpl->priority = priority;
    fLooper = this;
    thread_id self = find_thread(nullptr);
    fImpl->owner = self;
    fImpl->count = 1;
    fImpl->constructor = self;
    fImpl->constructionLock = true;
}

BLooper::~BLooper() {
    thread_id self = find_thread(nullptr);
    thread_id t = fImpl->thread.load();
    if (fImpl->spawned && t >= 0 && t != self) {
        RequestLoopEnd();
        fImpl->ReleaseAllLocks(self);
        wait_for_loop(Name(), t);
    }
    std::lock_guard<std::mutex> g(fImpl->queueMutex);
    for (BHandler *h : fImpl->handlers) h->fLooper = nullptr;
    fImpl->handlers.clear();
    fImpl->queue.clear();
    fLooper = nullptr;
}

thread_id BLooper::Run() {
    {
        std::lock_guard<std::mutex> g(fImpl->queueMutex);
        if (fImpl->spawned) return fImpl->thread.load();
    }
    const char *name = Name()[0] ? Name() : "looper";
    thread_id t = spawn_thread(LooperAccess::ThreadBody, name, fImpl->priority, this);
    if (t < 0) return t;
    {
        std::lock_guard<std::mutex> g(fImpl->queueMutex);
        fImpl->spawned = true;
    }
    fImpl->thread.store(t);
    fImpl->ReleaseConstructionLock();
    // Once resumed the loop may end and delete the looper at any time. A
    // thread just spawned is suspended, so it can only be refused when the
    // kernel is out of order; the looper then never runs.
    if (status_t err = resume_thread(t); err != B_OK) {
        report_trouble("cannot start the thread of looper \"%s\": %s", name, platform::status_text(err));
        return err;
    }
    return t;
}

void BLooper::RequestLoopEnd() {
    std::lock_guard<std::mutex> g(fImpl->queueMutex);
    fImpl->quitting = true;
    fImpl->queueCv.notify_all();
}

void BLooper::Quit() {
    thread_id self = find_thread(nullptr);
    bool spawned;
    {
        std::lock_guard<std::mutex> g(fImpl->queueMutex);
        spawned = fImpl->spawned;
    }
    thread_id t = fImpl->thread.load();
    if (!spawned) {
        // Never run: nothing to end but the object.
        delete this;
        return;
    }
    if (t == self) {
        std::lock_guard<std::mutex> g(fImpl->queueMutex);
        fImpl->quitting = true;
        fImpl->deleteWhenDone = true;
        fImpl->queueCv.notify_all();
        return;
    }
    RequestLoopEnd();
    fImpl->ReleaseAllLocks(self);
    wait_for_loop(Name(), t);
    delete this;
}

bool BLooper::QuitRequested() { return true; }

status_t BLooper::PostMessage(uint32 what) {
    BMessage message(what);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage *message, BHandler *target) {
    if (!message) return B_BAD_VALUE;
    if (!target) target = this;
    auto copy = std::make_unique<BMessage>(*message);
    std::lock_guard<std::mutex> g(fImpl->queueMutex);
    if (target->fLooper != this) return B_MISMATCHED_VALUES;
    if (fImpl->quitting) return B_BAD_PORT_ID;
    fImpl->queue.push_back({std::move(copy), target, target->fToken});
    fImpl->queueCv.notify_all();
    return B_OK;
}

void BLooper::DispatchMessage(BMessage *message, BHandler *target) {
    if (!target) target = this;
    if (message->what == B_QUIT_REQUESTED && target == this) {
        if (QuitRequested()) Quit();
        return;
    }
    target->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage *message) { BHandler::MessageReceived(message); }

void BLooper::AddHandler(BHandler *handler) {
    if (!handler || handler == this) return;
    std::lock_guard<std::mutex> g(fImpl->queueMutex);
    if (handler->fLooper) return;  // belongs to a looper already
    handler->fLooper = this;
    fImpl->handlers.push_back(handler);
}

bool BLooper::RemoveHandler(BHandler *handler) {
    if (!handler || handler == this) return false;
    std::lock_guard<std::mutex> g(fImpl->queueMutex);
    if (handler->fLooper != this) return false;
    auto &hs = fImpl->handlers;
    hs.erase(std::remove(hs.begin(), hs.end(), handler), hs.end());
    handler->fLooper = nullptr;
    auto &q = fImpl->queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const Impl::Entry &e) { return e.target == handler; }), q.end());
    return true;
}

bool BLooper::Lock() {
    thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> lk(fImpl->lockMutex);
    if (fImpl->owner == self) {
        ++fImpl->count;
        return true;
    }
    fImpl->lockCv.wait(lk, [&] { return fImpl->owner < 0; });
    fImpl->owner = self;
    fImpl->count = 1;
    return true;
}

status_t BLooper::LockWithTimeout(bigtime_t timeout) {
    if (timeout < 0) return B_BAD_VALUE;
    thread_id self = find_thread(nullptr);
    bigtime_t deadline = platform::deadline_for(B_RELATIVE_TIMEOUT, timeout);
    std::unique_lock<std::mutex> lk(fImpl->lockMutex);
    bool got = platform::kill_point_wait(lk, fImpl->lockCv, deadline,
                                         [&] { return fImpl->owner < 0 || fImpl->owner == self; });
    if (!got) return B_TIMED_OUT;
    if (fImpl->owner == self) {
        ++fImpl->count;
    } else {
        fImpl->owner = self;
        fImpl->count = 1;
    }
    return B_OK;
}

void BLooper::Unlock() {
    thread_id self = find_thread(nullptr);
    std::lock_guard<std::mutex> g(fImpl->lockMutex);
    if (fImpl->owner != self) return;
    if (--fImpl->count == 0) {
        fImpl->owner = -1;
        fImpl->constructionLock = false;
        fImpl->lockCv.notify_all();
    }
}

bool BLooper::IsLocked() const {
    thread_id self = find_thread(nullptr);
    std::lock_guard<std::mutex> g(fImpl->lockMutex);
    return fImpl->owner == self;
}

thread_id BLooper::LockingThread() const {
    std::lock_guard<std::mutex> g(fImpl->lockMutex);
    return fImpl->owner < 0 ? B_ERROR : fImpl->owner;
}

int32 BLooper::CountLocks() const {
    std::lock_guard<std::mutex> g(fImpl->lockMutex);
    return fImpl->count;
}

thread_id BLooper::Thread() const { return fImpl->thread.load(); }

BMessage *BLooper::CurrentMessage() const { return fImpl->current; }

void BLooper::Loop() {
    fImpl->thread.store(find_thread(nullptr));
    fImpl->ReleaseConstructionLock();

    // Holds the looper's lock for one step and gives it back even when the
    // thread is killed inside a handler.
    struct Locked {
        BLooper *l;
        explicit Locked(BLooper *looper) : l(looper) { l->Lock(); }
        ~Locked() {
            l->fImpl->current = nullptr;
            l->Unlock();
        }
    };

    {
        Locked locked(this);
        LoopStarted();
    }
    for (;;) {
        Impl::Entry entry;
        {
            std::unique_lock<std::mutex> lk(fImpl->queueMutex);
            platform::kill_point_wait(lk, fImpl->queueCv, B_INFINITE_TIMEOUT,
                                      [&] { return fImpl->quitting || !fImpl->queue.empty(); });
            if (fImpl->quitting) break;
            entry = std::move(fImpl->queue.front());
            fImpl->queue.pop_front();
        }
        Locked locked(this);
        bool deliver;
        {
            std::lock_guard<std::mutex> g(fImpl->queueMutex);
            auto &hs = fImpl->handlers;
            deliver = entry.target == this || (std::find(hs.begin(), hs.end(), entry.target) != hs.end() &&
                                               entry.target->fToken == entry.token);
        }
        if (deliver) {
            fImpl->current = entry.message.get();
            DispatchMessage(entry.message.get(), entry.target);
        }
    }
    LoopEnded();
}
