// The presenter's thread and its queue of requests.
//
// One thread owns the Display and makes every Xlib call. Other threads queue
// requests (Post) or run one and wait for it (Call), and wake the thread
// through an eventfd; idle, it sleeps in poll() on the X connection and the
// eventfd. Between batches of requests it hands every X event to the handler.
#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Result.h"

namespace platform {

class PresenterThread {
public:
    using Task = std::function<void()>;

    ~PresenterThread();

    // Starts the thread, which runs setup first (setup opens the display and
    // returns it, or why it cannot) and answers here. With a display, the
    // thread goes on serving requests and handing events to handle until
    // Stop or the loss of the connection (MarkLost), then calls ended and
    // ends. A failure (setup's, or the thread's own) means the thread has
    // ended.
    Result<void> Start(std::function<Result<Display *>()> setup, std::function<void(XEvent &)> handle,
                       std::function<void()> ended);

    // Queues a request; false (and fn dropped) when stopping or lost.
    bool Post(Task fn);
    // Runs fn on the thread and waits; false when it could not run. On the
    // thread itself, runs it at once.
    bool Call(Task fn);
    // Stops and joins the thread; requests still queued are dropped unrun.
    // Idempotent.
    void Stop();

    // The connection is gone: no more Xlib calls, every request returns.
    void MarkLost() { fLost.store(true); }
    bool Lost() const { return fLost.load(); }
    bool OnThread() const { return std::this_thread::get_id() == fThreadId.load(); }

private:
    void Loop(Display *display, const std::function<void(XEvent &)> &handle);
    void WakeLocked();  // under fQueueMutex
    void Drain();       // reads the eventfd's count

    std::thread fThread;
    std::atomic<std::thread::id> fThreadId{};
    std::mutex fQueueMutex;
    std::deque<Task> fQueue;
    bool fStopping = false;  // under fQueueMutex
    int fWakeFd = -1;        // under fQueueMutex once the thread runs
    std::atomic<bool> fLost{false};
};

}  // namespace platform
