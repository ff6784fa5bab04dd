#include "kernel/GLibWorker.h"

#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

struct GLibWorker::State {
    std::string name;
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    Hooks hooks;
    std::thread thread;
    std::atomic<std::thread::id> id{};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;

    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void Run() {
        id.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        g_main_context_push_thread_default(context);
        if (hooks.setup) hooks.setup();
        g_main_loop_run(loop);
        if (hooks.teardown) hooks.teardown();
        // Calls still out report back (answered, failed or cancelled).
        if (hooks.busy) {
            const gint64 end = g_get_monotonic_time() + (gint64)hooks.drainFor.count() * 1000;
            while (hooks.busy() && g_get_monotonic_time() < end)
                if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (hooks.drained) {
            hooks.drained();
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        g_main_context_pop_thread_default(context);
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        cv.notify_all();
    }
};

namespace {

// A job on its way to the thread. GLib's own locks hand it over, but the
// thread sanitizer cannot see them (GLib is not built with it): the handover
// is said once more with an atomic, so that what the poster wrote is seen as
// written before the thread reads it.
struct Job {
    std::shared_ptr<void> keep;  // the state, while the source exists
    std::function<void()> run;
    std::atomic<bool> posted{false};

    Job *Taken() {
        (void)posted.load(std::memory_order_acquire);
        return this;
    }
};

void attach(GMainContext *context, GSource *source, std::shared_ptr<void> keep, std::function<void()> job) {
    Job *posted = new Job{std::move(keep), std::move(job)};
    posted->posted.store(true, std::memory_order_release);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            static_cast<Job *>(p)->Taken()->run();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer p) { delete static_cast<Job *>(p)->Taken(); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

GLibWorker::GLibWorker(std::string name) : fState(std::make_shared<State>()) { fState->name = std::move(name); }

GLibWorker::~GLibWorker() { Stop(); }

GMainContext *GLibWorker::Context() const { return fState->context; }

bool GLibWorker::Start(Hooks hooks) {
    if (fState->thread.joinable() || fState->stopping.load()) return false;
    fState->hooks = std::move(hooks);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::shared_ptr<State> state = fState;
    try {
        fState->thread = std::thread([state] { state->Run(); });
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

bool GLibWorker::Start() { return Start(Hooks{}); }

bool GLibWorker::Running() const { return fState->thread.joinable(); }

bool GLibWorker::OnThread() const { return fState->id.load() == std::this_thread::get_id(); }

void GLibWorker::Post(std::function<void()> job) {
    if (fState->stopping.load()) return;
    attach(fState->context, g_idle_source_new(), fState, std::move(job));
}

void GLibWorker::After(std::chrono::milliseconds after, std::function<void()> job) {
    if (fState->stopping.load()) return;
    attach(fState->context, g_timeout_source_new((guint)std::max<long long>(0, after.count())), fState, std::move(job));
}

bool GLibWorker::Stop(std::chrono::milliseconds bound) {
    State &s = *fState;
    if (!s.thread.joinable()) return true;
    s.stopping = true;
    // Quit from inside the loop: a quit before the loop runs would be lost.
    GMainLoop *loop = s.loop;
    attach(s.context, g_idle_source_new(), fState, [loop] { g_main_loop_quit(loop); });
    bool ended;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        ended = s.cv.wait_for(lock, bound, [&] { return s.ended; });
    }
    if (ended)
        s.thread.join();
    else
        s.thread.detach();  // the thread keeps the state alive
    return ended;
}

}  // namespace platform
