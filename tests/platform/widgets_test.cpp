// Invokers and the controls of the interface kit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Invoker.h"
#include "Looper.h"
#include "OS.h"

namespace {

// A handler that records what reaches it and on which thread.
struct Recorder : BHandler {
    std::mutex m;
    std::condition_variable cv;
    std::vector<BMessage> got;
    std::vector<thread_id> threads;
    void MessageReceived(BMessage *message) override {
        std::lock_guard<std::mutex> g(m);
        got.push_back(*message);
        threads.push_back(find_thread(nullptr));
        cv.notify_all();
    }
    bool WaitFor(size_t n, int ms = 2000) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
};

struct RunningLooper {
    BLooper *looper = new BLooper("invoke target");
    RunningLooper() { looper->Run(); }
    ~RunningLooper() {
        looper->Lock();
        looper->Quit();
    }
};

}  // namespace

TEST(Invoker, DeliversACopyLaterOnTheTargetsThread) {
    RunningLooper run;
    Recorder target;
    run.looper->Lock();
    run.looper->AddHandler(&target);
    BMessage *message = new BMessage('ncol');
    message->AddInt32("colors", 3);
    BInvoker invoker(message, &target);
    // While this thread holds the looper's lock the target cannot run: the
    // message waits in the queue instead of being handled inside Invoke.
    EXPECT_EQ(invoker.Invoke(), B_OK);
    EXPECT_EQ(target.Count(), 0u);
    // The invoker keeps its own message; the queued one is a copy.
    message->what = 'xxxx';
    run.looper->Unlock();
    ASSERT_TRUE(target.WaitFor(1));
    EXPECT_EQ(target.got[0].what, uint32('ncol'));
    EXPECT_EQ(target.got[0].GetInt32("colors", 0), 3);
    EXPECT_EQ(target.threads[0], run.looper->Thread());
    EXPECT_NE(target.threads[0], find_thread(nullptr));
    EXPECT_EQ(invoker.Message(), message);
    EXPECT_EQ(invoker.Command(), uint32('xxxx'));
    run.looper->Lock();
    run.looper->RemoveHandler(&target);
    run.looper->Unlock();
}

TEST(Invoker, TargetsAndTheirFailures) {
    RunningLooper run;
    Recorder inLooper, stray;
    run.looper->Lock();
    run.looper->AddHandler(&inLooper);
    run.looper->Unlock();

    struct Case {
        const char *what;
        bool withMessage;
        BHandler *handler;
        BLooper *looper;
        status_t result;
    } cases[] = {
        {"no target", true, nullptr, nullptr, B_BAD_HANDLER},
        {"no message", false, &inLooper, nullptr, B_BAD_VALUE},
        {"handler outside any looper", true, &stray, nullptr, B_BAD_HANDLER},
        {"handler in its looper", true, &inLooper, nullptr, B_OK},
        {"the looper itself", true, nullptr, run.looper, B_OK},
    };
    for (const Case &c : cases) {
        BInvoker invoker(c.withMessage ? new BMessage('save') : nullptr, c.handler, c.looper);
        EXPECT_EQ(invoker.Invoke(), c.result) << c.what;
    }
    ASSERT_TRUE(inLooper.WaitFor(1));
    snooze(20000);
    EXPECT_EQ(inLooper.Count(), 1u);
    EXPECT_EQ(stray.Count(), 0u);

    // A handler that belongs to another looper is refused as a target there.
    BLooper other("other");
    BInvoker invoker(new BMessage('save'), nullptr);
    EXPECT_EQ(invoker.SetTarget(&inLooper, &other), B_MISMATCHED_VALUES);
    EXPECT_EQ(invoker.Target(), nullptr);
    EXPECT_EQ(invoker.Invoke(), B_BAD_HANDLER);

    run.looper->Lock();
    run.looper->RemoveHandler(&inLooper);
    run.looper->Unlock();
}
