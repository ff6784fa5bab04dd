// The event thread: rounds of prepare, poll and dispatch on the owner's
// descriptors, woken from outside, ended by Stop or by a hook.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/EventThread.h"
#include "support/WaitUntil.h"

using platform::EventThread;
using namespace std::chrono_literals;

namespace {

// Drives real threads through hooks that run on them, while the test thread looks on through
// atomics and wait_until. The hooks capture locals by reference, so each test declares its
// counters and pipe before its EventThread: locals die in reverse order, and the thread object
// goes before what its hooks use. Pipe supplies a descriptor to poll, with both ends non-blocking,
// and closes them when it leaves scope.
struct Pipe {
    int fds[2] = {-1, -1};
    // EXPECT, since gtest's ASSERT macros return and cannot be used in a constructor. After a
    // failure both ends stay -1, and closing those does no harm.
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(EventThread, DispatchesWhatItsDescriptorsBringAndSleepsOtherwise) {
    Pipe pipe;
    std::atomic<int> rounds{0}, bytes{0};
    std::atomic<bool> blocked{false};
    EventThread events("test events");
    ASSERT_TRUE(events.Start({.prepare =
                                  [&](EventThread::Poll &p) {
                                      // With a null new set pthread_sigmask changes nothing and
                                      // just reads the calling thread's mask, so this must run in
                                      // a hook to see the event thread's.
                                      sigset_t mask;
                                      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                                      blocked = sigismember(&mask, SIGTERM);
                                      p.fds.push_back({pipe.fds[0], POLLIN, 0});
                                      return true;
                                  },
                              .dispatch =
                                  [&](const EventThread::Poll &p) {
                                      // Counted before the bytes: once the test sees 3 bytes, this
                                      // round is already in the count it saves as `after`.
                                      rounds++;
                                      if (p.fds[0].revents & POLLIN) {
                                          // The read empties the pipe of its three bytes. Left
                                          // there, they would make each later poll return at once.
                                          char c[16];
                                          ssize_t n = read(pipe.fds[0], c, sizeof c);
                                          if (n > 0) bytes += (int)n;
                                      }
                                      return true;
                                  }}));
    ASSERT_EQ(write(pipe.fds[1], "abc", 3), 3);
    ASSERT_TRUE(halcyra_test::wait_until([&] { return bytes.load() == 3; }));
    const int after = rounds.load();
    std::this_thread::sleep_for(50ms);  // time for a spinning thread to show
    EXPECT_EQ(rounds.load(), after) << "rounds without anything to do";
    EXPECT_TRUE(blocked);
    events.Stop();
    EXPECT_FALSE(events.Running());
}

TEST(EventThread, WakeEndsThePollAndSaysSo) {
    std::atomic<int> woken{0};
    EventThread events("test events");
    ASSERT_TRUE(events.Start({.prepare = [](EventThread::Poll &) { return true; },
                              .dispatch =
                                  [&](const EventThread::Poll &p) {
                                      if (p.woken) woken++;
                                      return true;
                                  }}));
    events.Wake();
    // The second wake is sent after the first was counted, so the two cannot merge into one round.
    ASSERT_TRUE(halcyra_test::wait_until([&] { return woken.load() >= 1; }));
    // A wake before the thread polls again is kept, not lost.
    events.Wake();
    ASSERT_TRUE(halcyra_test::wait_until([&] { return woken.load() >= 2; }));
}

TEST(EventThread, TimeoutAndAHookThatEndsTheThread) {
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false}, endedOnThread{false};
    EventThread events("test events");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(events.Start({.prepare =
                                  [&](EventThread::Poll &p) {
                                      p.timeoutMs = 10;
                                      return true;
                                  },
                              .dispatch = [&](const EventThread::Poll &) { return ++rounds < 5; },
                              .ended =
                                  [&] {
                                      // Stored before `ended`, which the test waits for, so the
                                      // value is settled when it is read.
                                      endedOnThread = events.OnThread();
                                      ended = true;
                                  }}));
    ASSERT_TRUE(halcyra_test::wait_until([&] { return ended.load(); }));
    EXPECT_EQ(rounds.load(), 5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(endedOnThread);
    events.Stop();  // joins the ended thread
}

TEST(EventThread, StopEndsAThreadInAnEndlessPoll) {
    std::atomic<bool> endedCalled{false};
    // On the heap so that the destructor runs inside the test, after Stop has already ended the
    // thread.
    auto events = std::make_unique<EventThread>("test events");
    ASSERT_TRUE(events->Start({.prepare = [](EventThread::Poll &) { return true; },
                               .dispatch = [](const EventThread::Poll &) { return true; },
                               .ended = [&] { endedCalled = true; }}));
    events->Stop();
    EXPECT_FALSE(events->Running());
    EXPECT_FALSE(endedCalled) << "a stop asked for is not an end of its own";
    events.reset();
}

}  // namespace
