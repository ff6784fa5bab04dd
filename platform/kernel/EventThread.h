// A thread of the platform's own that sleeps in poll() on the file
// descriptors of its owner (an X connection, a Wayland display) and on a
// wake-up of its own, and calls its owner's hooks around each poll. What the
// X root, the layer shell and the Wayland presenter take their events on.
//
// Each round: prepare fills the descriptors to wait on and the timeout
// (-1: none), then the thread polls them and its wake-up, then dispatch sees
// the descriptors with their revents. Either hook returning false ends the
// thread; so does Stop. Wake makes the poll of the round return at once (a
// wake-up between two rounds is kept for the next one). The hooks run on the
// thread only, with no lock of the thread's held. The thread starts with
// every signal blocked and named as given (at most 15 bytes show).
//
//     EventThread events("layer-shell");
//     events.Start({.prepare = [&](EventThread::Poll &p) {
//                       p.fds.push_back({fd, POLLIN, 0});
//                       return true;
//                   },
//                   .dispatch = [&](const EventThread::Poll &p) { return take(p.fds[0].revents); }});
//     events.Wake();   // from any thread: the owner has work for it
//     events.Stop();   // from any thread but the event thread: ends and joins
#pragma once
#include <poll.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class EventThread {
public:
    struct Poll {
        std::vector<pollfd> fds;
        int timeoutMs = -1;
        bool woken = false;  // for dispatch: the wake-up was among what ended the poll
    };
    // Every member has an initializer, so that a designated list naming only
    // some of them draws no -Wmissing-field-initializers.
    struct Hooks {
        std::function<bool(Poll &)> prepare = {};
        std::function<bool(const Poll &)> dispatch = {};
        // When the thread ends for any reason but Stop (a hook said false, or
        // poll failed), on the thread, last.
        std::function<void()> ended = {};
    };

    explicit EventThread(std::string name);
    ~EventThread();  // Stop
    EventThread(const EventThread &) = delete;
    EventThread &operator=(const EventThread &) = delete;

    // Starts the thread; false (and errno) when its wake-up or the thread
    // cannot be made, or it was started already.
    bool Start(Hooks hooks);
    bool Running() const;
    bool OnThread() const;
    // From any thread, the event thread included; async-signal-safe.
    void Wake();
    // Ends the thread after the round it is in and joins it. Not from the
    // event thread itself (there, return false from a hook).
    void Stop();

private:
    struct State;
    std::unique_ptr<State> fState;
};

}  // namespace platform
