// The GLib worker thread: jobs in order on its own context, signals blocked,
// the teardown and the drain on the thread, a bounded stop.
#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/GLibWorker.h"
#include "support/OwnThreads.h"
#include "support/WaitUntil.h"

using platform::GLibWorker;
using namespace std::chrono_literals;

namespace {

TEST(GLibWorker, RunsJobsInOrderOnItsThreadWithItsContextAsDefault) {
    GLibWorker worker("test worker");
    std::thread::id setupOn;
    GMainContext *defaultThere = nullptr;
    bool signalsBlocked = false;
    ASSERT_TRUE(worker.Start({.setup = [&] {
        setupOn = std::this_thread::get_id();
        defaultThere = g_main_context_get_thread_default();
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        signalsBlocked = sigismember(&mask, SIGTERM) && sigismember(&mask, SIGINT);
    }}));
    EXPECT_FALSE(worker.Start()) << "a second start";
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> onThread{true};
    for (int i = 0; i < 50; i++)
        worker.Post([&, i] {
            onThread = onThread && worker.OnThread();
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    ASSERT_TRUE(halcyra_test::wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 50;
    }));
    for (int i = 0; i < 50; i++) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onThread);
    EXPECT_FALSE(worker.OnThread());
    EXPECT_NE(setupOn, std::this_thread::get_id());
    EXPECT_EQ(defaultThere, worker.Context());
    EXPECT_TRUE(signalsBlocked);
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.Running());
}

TEST(GLibWorker, AfterWaitsItsTime) {
    GLibWorker worker("test worker");
    ASSERT_TRUE(worker.Start());
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::time_point at;
    worker.After(60ms, [&] {
        at = std::chrono::steady_clock::now();
        ran = true;
    });
    ASSERT_TRUE(halcyra_test::wait_until([&] { return ran.load(); }));
    EXPECT_GE(at - start, 60ms);
}

// A stop posted before the loop runs still ends it; the teardown runs on the
// thread, then the calls still out are given their drain time, then the
// drained hook, whose own work is dispatched too.
TEST(GLibWorker, StopRunsTeardownAndDrainsCallsStillOut) {
    GLibWorker worker("test worker");
    std::atomic<int> out{1};
    std::atomic<bool> tornDownOnThread{false}, drainedAfterReply{false}, lastDispatched{false};
    // The setup holds the thread a while, so that the stop below is posted
    // before the loop runs.
    ASSERT_TRUE(worker.Start({.setup = [&] { std::this_thread::sleep_for(20ms); },
                              .teardown =
                                  [&] {
                                      tornDownOnThread = worker.OnThread();
                                      // A reply that comes in after the loop ended.
                                      GSource *source = g_timeout_source_new(30);
                                      g_source_set_callback(
                                          source,
                                          [](gpointer p) -> gboolean {
                                              static_cast<std::atomic<int> *>(p)->store(0);
                                              return G_SOURCE_REMOVE;
                                          },
                                          &out, nullptr);
                                      g_source_attach(source, g_main_context_get_thread_default());
                                      g_source_unref(source);
                                  },
                              .busy = [&] { return out.load() > 0; },
                              .drainFor = 2000ms,
                              .drained =
                                  [&] {
                                      drainedAfterReply = worker.OnThread() && out.load() == 0;
                                      // What letting go brings is dispatched before the end.
                                      GSource *source = g_idle_source_new();
                                      g_source_set_callback(
                                          source,
                                          [](gpointer p) -> gboolean {
                                              static_cast<std::atomic<bool> *>(p)->store(true);
                                              return G_SOURCE_REMOVE;
                                          },
                                          &lastDispatched, nullptr);
                                      g_source_attach(source, g_main_context_get_thread_default());
                                      g_source_unref(source);
                                  }}));
    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(tornDownOnThread);
    EXPECT_EQ(out.load(), 0) << "the reply after the teardown was not waited for";
    EXPECT_TRUE(drainedAfterReply) << "the drained hook ran before the drain was over, or off the thread";
    EXPECT_TRUE(lastDispatched) << "what the drained hook brought was not dispatched";
    std::atomic<bool> ran{false};
    worker.Post([&] { ran = true; });  // dropped: the worker has stopped
    EXPECT_FALSE(ran);
}

// A thread stuck in a job is left behind after the bound, not waited for.
TEST(GLibWorker, StopGivesUpOnAStuckThreadWithinItsBound) {
    auto *worker = new GLibWorker("test worker");
    // Not on this test's stack: the thread left behind may still read it
    // after the test has returned.
    static std::atomic<bool> release{false};
    ASSERT_TRUE(worker->Start());
    worker->Post([] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker->Stop(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    delete worker;  // the detached thread keeps what it runs on
    release = true;
    // The thread left behind ends once its job returns, before the next test.
    EXPECT_TRUE(halcyra_test::wait_until([] { return halcyra_test::own_threads("test worker").empty(); }))
        << "the thread left behind did not end once its job returned";
}

TEST(GLibWorker, NeverStartedStopsAtOnce) {
    GLibWorker worker("test worker");
    EXPECT_TRUE(worker.Stop(1ms));
    EXPECT_FALSE(worker.Running());
}

}  // namespace
