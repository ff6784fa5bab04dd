/*
 * Runs an owner's hooks around poll() on a dedicated thread, with an eventfd added to the owner's
 * descriptors so other threads can interrupt the wait. Start creates the eventfd and the thread,
 * and Run loops until a hook returns false, poll fails or the stop flag is seen. Stop sets that
 * flag, then uses Wake to end a poll that might otherwise never return.
 */
#include "kernel/EventThread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

struct EventThread::State {
    std::string name;
    Hooks hooks;
    int wake = -1;
    std::atomic<bool> stop{false};
    std::atomic<std::thread::id> id{};
    std::thread thread;

    ~State() {
        if (wake >= 0) close(wake);
    }

    void Run() {
        id.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        Poll round;
        std::vector<pollfd> all;
        while (!stop.load()) {
            round.fds.clear();
            round.timeoutMs = -1;
            round.woken = false;
            if (!hooks.prepare(round)) break;
            all.assign(round.fds.begin(), round.fds.end());
            // Goes last so that indexes match round.fds: with two owner descriptors, all[2] is the
            // wake-up.
            all.push_back({wake, POLLIN, 0});
            int n = poll(all.data(), all.size(), round.timeoutMs);
            if (n < 0 && errno != EINTR) break;
            // After a timeout or EINTR, dispatch still runs, with every revents zero.
            for (size_t i = 0; i < round.fds.size(); i++) round.fds[i].revents = n > 0 ? all[i].revents : 0;
            if (n > 0 && (all.back().revents & POLLIN)) {
                // Reading resets the counter, so several wakes collapse into one round; left
                // unread, it would end every later poll at once.
                uint64_t count;
                (void)!read(wake, &count, sizeof count);
                round.woken = true;
            }
            if (!hooks.dispatch(round)) break;
        }
        if (!stop.load() && hooks.ended) hooks.ended();
    }
};

EventThread::EventThread(std::string name) : fState(std::make_unique<State>()) { fState->name = std::move(name); }

EventThread::~EventThread() { Stop(); }

bool EventThread::Start(Hooks hooks) {
    State &s = *fState;
    if (s.thread.joinable()) return false;
    if (s.wake < 0) s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) return false;
    s.hooks = std::move(hooks);
    s.stop = false;
    sigset_t all, old;
    // A new thread inherits its creator's mask, so signals are blocked before creation and
    // restored on both paths.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error &e) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = e.code().value();
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// Stays true after a hook ends the thread, until Stop joins it.
bool EventThread::Running() const { return fState->thread.joinable(); }

bool EventThread::OnThread() const { return fState->id.load() == std::this_thread::get_id(); }

void EventThread::Wake() {
    if (fState->wake < 0) return;
    uint64_t one = 1;
    (void)!write(fState->wake, &one, sizeof one);  // an eventfd at its limit is awake already
}

void EventThread::Stop() {
    State &s = *fState;
    if (!s.thread.joinable()) return;
    s.stop = true;
    Wake();
    s.thread.join();
}

}  // namespace platform
