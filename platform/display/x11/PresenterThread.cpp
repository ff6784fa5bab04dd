/*
 * Runs one thread for the Xlib work of a display and lets other threads hand it requests. Start
 * waits until setup has answered, then Loop alternates between X events and batches of queued
 * requests until a stop or a lost connection. The queue and the stop flag change under one mutex,
 * so Post either refuses a request or leaves it where the thread will run or drop it. Stop must
 * come from another thread to join.
 */
#include "display/x11/PresenterThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "Report.h"

namespace platform {

PresenterThread::~PresenterThread() { Stop(); }

Result<void> PresenterThread::Start(std::function<Result<Display *>()> setup, std::function<void(XEvent &)> handle,
                                    std::function<void()> ended) {
    fWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWakeFd < 0) return Failure{std::string("eventfd failed: ") + std::strerror(errno)};
    // Setup's failure, or nothing when the display is open.
    auto opened = std::make_shared<std::promise<Result<void>>>();
    std::future<Result<void>> result = opened->get_future();
    fThread =
        std::thread([this, setup = std::move(setup), handle = std::move(handle), ended = std::move(ended), opened] {
            // Set before setup, so that a Call made from setup runs directly instead of waiting
            // for a loop that has not begun.
            fThreadId.store(std::this_thread::get_id());
            Result<Display *> made = setup();
            Display *display = made.Take();
            if (!display) fThreadId.store(std::thread::id());
            opened->set_value(display ? Result<void>() : Failure{made.Reason()});
            if (!display) return;
            Loop(display, handle);
            {
                // Covers requests posted after the last batch was taken: clearing them breaks
                // their promises, or their callers would wait forever.
                std::lock_guard<std::mutex> lock(fQueueMutex);
                fStopping = true;
                fQueue.clear();
            }
            // Called without the lock and with the thread's id still set, so a Stop from here
            // returns instead of joining itself.
            if (ended) ended();
            // A thread made later may get the same id.
            fThreadId.store(std::thread::id());
        });
    Result<void> started = result.get();
    if (!started) {
        fThread.join();
        std::lock_guard<std::mutex> lock(fQueueMutex);
        close(fWakeFd);
        fWakeFd = -1;
        fStopping = true;
    }
    return started;
}

void PresenterThread::WakeLocked() {
    if (fWakeFd < 0) return;
    uint64_t one = 1;
    // EAGAIN: the count is at its maximum, so the thread wakes anyway.
    if (write(fWakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        report_trouble("cannot wake the presenter thread: %s", std::strerror(errno));
}

void PresenterThread::Drain() {
    uint64_t value;
    // EAGAIN: nobody woke us (the X connection did).
    if (read(fWakeFd, &value, sizeof value) < 0 && errno != EAGAIN && errno != EINTR)
        report_trouble("cannot read the presenter thread's wake-up: %s", std::strerror(errno));
}

bool PresenterThread::Post(Task fn) {
    std::lock_guard<std::mutex> lock(fQueueMutex);
    if (fStopping || fLost.load()) return false;
    fQueue.push_back(std::move(fn));
    WakeLocked();
    return true;
}

bool PresenterThread::Call(Task fn) {
    if (OnThread()) {
        if (fLost.load()) return false;
        fn();
        return true;
    }
    // The request is the promise's only owner: dropped unrun (the connection
    // lost, a shutdown), it breaks the promise, which ends the wait too.
    auto done = std::make_shared<std::promise<void>>();
    // wait() returns both for a finished request and for a broken promise; this flag tells them
    // apart, and is set before the promise so the waiter sees it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::future<void> future = done->get_future();
    bool posted = Post([fn = std::move(fn), done = std::move(done), ran]() {
        fn();
        ran->store(true);
        done->set_value();
    });
    if (!posted) return false;
    future.wait();
    return ran->load();
}

void PresenterThread::Loop(Display *display, const std::function<void(XEvent &)> &handle) {
    int xfd = ConnectionNumber(display);
    for (;;) {
        while (!fLost.load() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        if (fLost.load()) break;

        std::deque<Task> batch;
        bool stop;
        {
            std::lock_guard<std::mutex> lock(fQueueMutex);
            // Swapping lets the requests run without the lock, so they may post more, which go to
            // the next round. A batch taken with the stop flag set is the last, and still runs.
            batch.swap(fQueue);
            stop = fStopping;
        }
        for (auto &fn : batch) {
            if (fLost.load()) break;
            fn();
        }
        batch.clear();  // breaks the promises of requests left unrun
        if (fLost.load()) break;
        if (stop) break;

        // Xlib may have read events into its own queue while requests ran; poll would not report
        // those. This also sends buffered output before sleeping.
        if (XEventsQueued(display, QueuedAfterFlush) > 0) continue;
        if (fLost.load()) break;
        {
            std::lock_guard<std::mutex> lock(fQueueMutex);
            if (!fQueue.empty() || fStopping) continue;
        }
        // A request posted after the check above has left a count in the eventfd, so poll returns
        // at once. The descriptor is read without the lock because Stop closes it only after the
        // join.
        pollfd fds[2] = {{xfd, POLLIN, 0}, {fWakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                report_trouble("the presenter thread cannot wait for events: %s", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (fds[1].revents & POLLIN) Drain();
    }
}

void PresenterThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        fStopping = true;
        WakeLocked();
    }
    // From a request or an event handler: the loop ends when it returns.
    if (OnThread()) return;
    if (fThread.joinable()) fThread.join();
    std::lock_guard<std::mutex> lock(fQueueMutex);
    if (fWakeFd >= 0) close(fWakeFd);
    fWakeFd = -1;
}

}  // namespace platform
