// A thread of the platform's own that runs a GLib main loop on a private
// main context: what the back ends on D-Bus and GSettings and the session's
// service dispatch their signals, replies and timeouts on.
//
// The thread starts with every signal blocked (signals are for the program's
// own threads) and with the context pushed as its thread default, so that
// everything made there (proxies, GSettings objects, calls) reports back on
// it. Stop quits the loop from inside it, runs the owner's teardown on the
// thread, lets calls still out report back for a bounded time, dispatches
// what is left, and joins, within a bound.
//
//     GLibWorker worker("xfconf");
//     worker.Start({.setup = [&] { subscribe(); }, .teardown = [&] { close(); },
//                   .busy = [&] { return callsOut > 0; }});
//     worker.Post([&] { issue_call(); });
//     ...
//     if (!worker.Stop()) leak_what_the_thread_uses();
//
// Every function may be called from any thread but the worker's own, except
// Post and After, which may be called from anywhere, the worker included.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

typedef struct _GMainContext GMainContext;

namespace platform {

class GLibWorker {
public:
    // Every member has an initializer, so that a designated list naming only
    // some of them draws no -Wmissing-field-initializers.
    struct Hooks {
        std::function<void()> setup = {};     // on the thread, before the loop runs
        std::function<void()> teardown = {};  // on the thread, after the loop ended
        // While true after the teardown (and for at most drainFor), the
        // context goes on being dispatched: calls still out report back.
        std::function<bool()> busy = {};
        std::chrono::milliseconds drainFor{500};
        // On the thread, once the drain is over and what was left has been
        // dispatched: lets go of what the calls out needed (a connection);
        // what that brings is dispatched too.
        std::function<void()> drained = {};
    };

    explicit GLibWorker(std::string name);
    // Stops the thread if it runs (as Stop with its default bound).
    ~GLibWorker();
    GLibWorker(const GLibWorker &) = delete;
    GLibWorker &operator=(const GLibWorker &) = delete;

    // The worker's main context; it lives as long as the worker, and longer
    // when a thread that did not stop in time still uses it.
    GMainContext *Context() const;

    // Starts the thread; false when it runs already or could not be made.
    bool Start(Hooks hooks);
    bool Start();
    bool Running() const;
    bool OnThread() const;

    // Runs job on the thread, in order, once the loop runs. Jobs posted after
    // Stop began are dropped.
    void Post(std::function<void()> job);
    // Runs job on the thread once `after` has passed.
    void After(std::chrono::milliseconds after, std::function<void()> job);

    // Ends the thread: true when it ended within `bound` (then joined), false
    // when it did not (then detached: whatever its hooks use must outlive it,
    // to the end of the process). A worker that never started stops at once.
    bool Stop(std::chrono::milliseconds bound = std::chrono::seconds(2));

private:
    struct State;
    std::shared_ptr<State> fState;
};

}  // namespace platform
