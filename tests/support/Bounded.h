// Waits with an end, for tests: a test that fails must fail, never hang.
//
//   ASSERT_TRUE(halcyra_test::Acquired(sem));          // at most 10 s
//   ASSERT_TRUE(halcyra_test::Ended(thread, &exit));   // at most 10 s
//
// Including this header also arms a watchdog for every test of the program:
// a test still running after HALCYRA_TEST_WATCHDOG seconds (default 120) is
// named on standard error and the program aborts, so that a wait nobody
// bounded ends the run at once with the test's name instead of at ctest's
// timeout.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "OS.h"

namespace halcyra_test {

// How long a test waits for something that happens at once when all is well
// (a thread that ends, a semaphore released, a window drawn): long enough for
// a loaded machine under the sanitizers, short against ctest's timeout.
constexpr bigtime_t kPatience = 10000000;

// acquire_sem with an end: true when the unit was taken.
inline bool Acquired(sem_id sem, bigtime_t timeout = kPatience) {
    return acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, timeout) == B_OK;
}

// wait_for_thread with an end: true when the thread ended (its exit value in
// exitValue). A thread that is still running is left alone.
inline bool Ended(thread_id thread, status_t *exitValue = nullptr, bigtime_t timeout = kPatience) {
    bigtime_t end = system_time() + timeout;
    thread_info info;
    while (get_thread_info(thread, &info) == B_OK) {
        if (system_time() > end) return false;
        snooze(1000);
    }
    return wait_for_thread(thread, exitValue) == B_OK;
}

// Aborts the test program when one test runs for too long.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    Watchdog() : fLimit(limit_from_environment()), fThread([this] { Watch(); }) {}
    ~Watchdog() override {
        {
            std::lock_guard<std::mutex> g(fMutex);
            fStop = true;
        }
        fCv.notify_all();
        fThread.join();
    }

    void OnTestStart(const ::testing::TestInfo &test) override {
        std::lock_guard<std::mutex> g(fMutex);
        fName = std::string(test.test_suite_name()) + "." + test.name();
        fDeadline = std::chrono::steady_clock::now() + fLimit;
        fArmed = true;
        fCv.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        std::lock_guard<std::mutex> g(fMutex);
        fArmed = false;
        fCv.notify_all();
    }

private:
    static std::chrono::seconds limit_from_environment() {
        const char *value = std::getenv("HALCYRA_TEST_WATCHDOG");
        int seconds = value ? std::atoi(value) : 0;
        return std::chrono::seconds(seconds > 0 ? seconds : 120);
    }

    void Watch() {
        std::unique_lock<std::mutex> lk(fMutex);
        for (;;) {
            if (fStop) return;
            if (!fArmed) {
                fCv.wait(lk);
                continue;
            }
            if (fCv.wait_until(lk, fDeadline) == std::cv_status::timeout && fArmed &&
                std::chrono::steady_clock::now() >= fDeadline) {
                std::fprintf(stderr, "\n%s has run for %lld s: something waits without end; aborting\n", fName.c_str(),
                             (long long)fLimit.count());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::chrono::seconds fLimit;
    std::mutex fMutex;
    std::condition_variable fCv;
    std::string fName;
    std::chrono::steady_clock::time_point fDeadline;
    bool fArmed = false;
    bool fStop = false;
    std::thread fThread;
};

// One watchdog per test program, handed to gtest (which owns it) before
// main runs.
inline const bool kWatchdogArmed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

}  // namespace halcyra_test
