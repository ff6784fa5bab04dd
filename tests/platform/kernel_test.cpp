// Threads, semaphores and kill points.
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "Looper.h"
#include "OS.h"
#include "kernel/KernelInternal.h"
#include "support/Bounded.h"
#include "support/OwnThreads.h"
#include "support/WaitUntil.h"

namespace {

// Runs a std::function on a kit thread.
struct Job {
    std::function<void()> body;
    // spawn_thread takes a plain function and a pointer, so the Job travels as its address and is
    // not copied. It must outlive the thread, and several threads may run the same Job at once.
    static int32 Entry(void *data) {
        static_cast<Job *>(data)->body();
        return 0;
    }
};

// A spawned thread is suspended until it is resumed, so both steps are needed. The checks are
// EXPECT and not ASSERT because ASSERT returns without a value, which a function with a result
// cannot do.
thread_id start(Job &job, const char *name = "test job", int32 priority = B_NORMAL_PRIORITY) {
    thread_id t = spawn_thread(Job::Entry, name, priority, &job);
    EXPECT_GT(t, 0);
    EXPECT_EQ(resume_thread(t), B_OK);
    return t;
}

// Waits until cond holds, giving up after a long time.
bool eventually(const std::function<bool()> &cond) {
    // kPatience is in microseconds, as where it is added to system_time below, while wait_until is
    // given milliseconds.
    return halcyra_test::wait_until(cond, std::chrono::milliseconds(halcyra_test::kPatience / 1000));
}

// Reads the name the operating system holds for each thread of this process. A set keeps equal
// names once, so a lookup gives 0 or 1 however many threads share a name. Without /proc the result
// is empty.
std::set<std::string> task_names() {
    std::set<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        // A thread can end between the directory read and this open; its name then cannot be read
        // and is left out.
        if (std::getline(in, line)) names.insert(line);
    }
    closedir(d);
    return names;
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesOneWaiter) {
    sem_id sem = create_sem(0, "gate");
    std::atomic<int> passed{0};
    // Both waiters run this one job, so they share passed, which is atomic for that reason.
    Job waiter{[&] {
        acquire_sem(sem);
        passed++;
    }};
    thread_id a = start(waiter);
    thread_id b = start(waiter);
    int32 count = 0;
    // A negative count is the number of blocked waiters. Waiting for -2 makes sure both are inside
    // acquire_sem before the release; otherwise a late one might simply not have arrived yet.
    ASSERT_TRUE(eventually([&] { return get_sem_count(sem, &count) == B_OK && count == -2; }));

    Job releaser{[&] { release_sem(sem); }};
    ASSERT_TRUE(halcyra_test::Ended(start(releaser)));
    ASSERT_TRUE(eventually([&] { return passed.load() == 1; }));
    snooze(20000);                // time for a second waiter to come through wrongly
    EXPECT_EQ(passed.load(), 1);  // one release, one waiter through

    // The second unit lets the remaining waiter through, so that both threads can end before the
    // semaphore is deleted.
    release_sem(sem);
    ASSERT_TRUE(halcyra_test::Ended(a));
    ASSERT_TRUE(halcyra_test::Ended(b));
    EXPECT_EQ(passed.load(), 2);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, CountsAddUp) {
    sem_id sem = create_sem(2, "counter");
    int32 count = -1;
    // The count starts at 2 and goes up by 3 and then by 1, which gives 6. Taking 4 and then 1
    // leaves 1.
    EXPECT_EQ(release_sem_etc(sem, 3, 0), B_OK);
    EXPECT_EQ(release_sem(sem), B_OK);
    ASSERT_EQ(get_sem_count(sem, &count), B_OK);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(acquire_sem_etc(sem, 4, 0, 0), B_OK);
    EXPECT_EQ(acquire_sem(sem), B_OK);
    ASSERT_EQ(get_sem_count(sem, &count), B_OK);
    EXPECT_EQ(count, 1);
    // A relative timeout of zero means not waiting at all. Two units are asked for and one is
    // there, so the call fails and must not take the one.
    EXPECT_EQ(acquire_sem_etc(sem, 2, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    ASSERT_EQ(get_sem_count(sem, &count), B_OK);
    EXPECT_EQ(count, 1);  // a failed acquire takes nothing
    // The unit left over by the failed call can still be taken; the next try finds zero.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    EXPECT_EQ(acquire_sem_etc(sem, 0, 0, 0), B_BAD_VALUE);
    EXPECT_EQ(release_sem_etc(sem, -1, 0), B_BAD_VALUE);
    EXPECT_EQ(create_sem(-1, "negative"), B_BAD_VALUE);
    delete_sem(sem);
}

TEST(Semaphore, AcquireTimesOut) {
    struct Case {
        const char *what;
        uint32 flags;
        // The timeout is a function so that an absolute deadline is worked out when its row runs.
        // Worked out with the table, "absolute in 30 ms" would already have passed during the 30
        // ms wait of the row before it.
        bigtime_t (*timeout)();
        status_t expected;
        bigtime_t minWait;
    };
    // A wait of zero reports B_WOULD_BLOCK, while a deadline in the past reports B_TIMED_OUT,
    // although neither has to wait.
    const Case cases[] = {
        {"relative zero", B_RELATIVE_TIMEOUT, [] { return bigtime_t(0); }, B_WOULD_BLOCK, 0},
        {"relative 30 ms", B_RELATIVE_TIMEOUT, [] { return bigtime_t(30000); }, B_TIMED_OUT, 30000},
        {"absolute in 30 ms", B_ABSOLUTE_TIMEOUT, [] { return system_time() + 30000; }, B_TIMED_OUT, 30000},
        {"absolute in the past", B_ABSOLUTE_TIMEOUT, [] { return system_time() - 1000; }, B_TIMED_OUT, 0},
    };
    sem_id sem = create_sem(0, "never");
    for (const Case &c : cases) {
        // The clock is read before the timeout is computed, so the measured time cannot come out
        // shorter than the wait. There is no upper limit, since a busy machine may wake the thread
        // late.
        bigtime_t before = system_time();
        EXPECT_EQ(acquire_sem_etc(sem, 1, c.flags, c.timeout()), c.expected) << c.what;
        EXPECT_GE(system_time() - before, c.minWait) << c.what;
    }
    delete_sem(sem);
}

TEST(Semaphore, DeletingWakesWaitersWithBadId) {
    sem_id sem = create_sem(0, "doomed");
    std::atomic<status_t> result{B_OK};
    Job waiter{[&] { result = acquire_sem(sem); }};
    thread_id t = start(waiter);
    int32 count = 0;
    // A count of -1 shows that the waiter is blocked. Deleting earlier could let it call with an
    // id already gone, which gives the same error without any waking.
    ASSERT_TRUE(eventually([&] { return get_sem_count(sem, &count) == B_OK && count == -1; }));
    EXPECT_EQ(delete_sem(sem), B_OK);
    ASSERT_TRUE(halcyra_test::Ended(t));
    EXPECT_EQ(result.load(), B_BAD_SEM_ID);
}

TEST(Kernel, BadIdsAreRefused) {
    // gone and ended were real ids once, so the table covers ids that have expired as well as
    // numbers that were made up.
    sem_id gone = create_sem(0, "gone");
    delete_sem(gone);
    Job quick{[] {}};
    thread_id ended = start(quick);
    ASSERT_TRUE(halcyra_test::Ended(ended));
    thread_info info;
    int32 count;
    struct Case {
        const char *call;
        std::function<status_t()> run;
        status_t expected;
    };
    const Case cases[] = {
        {"acquire_sem", [&] { return acquire_sem(gone); }, B_BAD_SEM_ID},
        {"acquire_sem_etc", [&] { return acquire_sem_etc(-3, 1, B_RELATIVE_TIMEOUT, 10); }, B_BAD_SEM_ID},
        {"release_sem", [&] { return release_sem(123456789); }, B_BAD_SEM_ID},
        {"delete_sem twice", [&] { return delete_sem(gone); }, B_BAD_SEM_ID},
        {"get_sem_count", [&] { return get_sem_count(gone, &count); }, B_BAD_SEM_ID},
        {"resume_thread", [&] { return resume_thread(-7); }, B_BAD_THREAD_ID},
        {"resume ended thread", [&] { return resume_thread(ended); }, B_BAD_THREAD_ID},
        {"kill_thread", [&] { return kill_thread(987654321); }, B_BAD_THREAD_ID},
        {"kill ended thread", [&] { return kill_thread(ended); }, B_BAD_THREAD_ID},
        {"wait_for_thread", [&] { return wait_for_thread(-1, nullptr); }, B_BAD_THREAD_ID},
        {"get_thread_info", [&] { return get_thread_info(ended, &info); }, B_BAD_THREAD_ID},
        {"rename_thread", [&] { return rename_thread(0, "x"); }, B_BAD_THREAD_ID},
        {"set_thread_priority", [&] { return set_thread_priority(-2, 10); }, B_BAD_THREAD_ID},
        {"spawn without function", [&] { return spawn_thread(nullptr, "x", 10, nullptr); }, B_BAD_VALUE},
        {"kill a thread the kit did not start", [&] { return kill_thread(find_thread(nullptr)); }, B_NOT_ALLOWED},
    };
    // The last row is a case of its own: the calling thread has a valid id from find_thread, but
    // the kit did not start it, so the kill is refused with B_NOT_ALLOWED and not as a bad id.
    for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
}

TEST(Thread, StartsSuspendedAndGivesItsExitValue) {
    std::atomic<bool> ran{false};
    // The thread function is a lambda that captures nothing, as it must convert to a plain
    // function pointer; what it needs comes through this struct. The struct is on the stack, so
    // the wait below must finish before the test returns.
    struct Data {
        std::atomic<bool> *ran;
    } data{&ran};
    thread_id t = spawn_thread(
        [](void *d) -> int32 {
            static_cast<Data *>(d)->ran->store(true);
            return 42;
        },
        "suspended", B_NORMAL_PRIORITY, &data);
    ASSERT_GT(t, 0);
    snooze(20000);  // time for a thread started at once to have run
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(resume_thread(t), B_OK);
    // It starts at a value other than 42, so the check shows that wait_for_thread filled it in.
    status_t exitValue = 0;
    EXPECT_EQ(wait_for_thread(t, &exitValue), B_OK);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(exitValue, 42);
}

TEST(Thread, IdsNamesAndPriorities) {
    thread_id mainId = find_thread(nullptr);
    EXPECT_GT(mainId, 0);
    EXPECT_EQ(find_thread(nullptr), mainId);

    // The semaphore keeps the thread alive while its info is read; the information of an ended
    // thread cannot be had.
    sem_id hold = create_sem(0, "hold");
    std::atomic<thread_id> seen{-1};
    Job job{[&] {
        seen = find_thread(nullptr);
        acquire_sem(hold);
    }};
    thread_id t = start(job, "Mouse Poller", B_DISPLAY_PRIORITY);
    // This also checks that the id a thread sees for itself is the one spawn_thread returned.
    ASSERT_TRUE(eventually([&] { return seen.load() == t; }));
    thread_info info;
    ASSERT_EQ(get_thread_info(t, &info), B_OK);
    EXPECT_EQ(info.thread, t);
    EXPECT_STREQ(info.name, "Mouse Poller");
    EXPECT_EQ(info.priority, B_DISPLAY_PRIORITY);
    EXPECT_EQ(find_thread("Mouse Poller"), t);
    // On success the call returns the priority the thread had before, not B_OK.
    EXPECT_EQ(set_thread_priority(t, B_NORMAL_PRIORITY), B_DISPLAY_PRIORITY);
    ASSERT_EQ(get_thread_info(t, &info), B_OK);
    EXPECT_EQ(info.priority, B_NORMAL_PRIORITY);
    release_sem(hold);
    ASSERT_TRUE(halcyra_test::Ended(t));
    delete_sem(hold);
}

TEST(Thread, NamesShowAsOperatingSystemThreadNames) {
    struct Case {
        const char *name;
        const char *comm;
    };
    // Linux keeps 15 characters of a thread name, so "A rather long thread name" is cut to "A
    // rather long t".
    const Case cases[] = {
        {"Color Changer", "Color Changer"},
        {"Bitmap Drawer", "Bitmap Drawer"},
        {"Mouse Poller", "Mouse Poller"},
        {"A rather long thread name", "A rather long t"},
    };
    sem_id hold = create_sem(0, "hold");
    Job job{[&] { acquire_sem(hold); }};
    std::vector<thread_id> threads;
    for (const Case &c : cases) threads.push_back(start(job, c.name));
    // The names are read without a wait, so a thread must already carry its name when start
    // returns.
    std::set<std::string> names = task_names();
    for (const Case &c : cases) EXPECT_EQ(names.count(c.comm), 1u) << c.name;
    // One unit for each thread, so all of them leave acquire_sem and end.
    release_sem_etc(hold, (int32)threads.size(), 0);
    for (thread_id t : threads) EXPECT_TRUE(halcyra_test::Ended(t));
    delete_sem(hold);
}

// A thread killed while blocked ends there: nothing after the blocking call
// runs, and its stack unwinds.
TEST(Kill, EndsABlockedThreadAtOnceAndUnwindsIt) {
    sem_id never = create_sem(0, "never");
    BLooper *looper = new BLooper("held");
    // The looper is not run, so this thread keeps its lock throughout, and that is what
    // LockWithTimeout in the last row blocks on.
    looper->Lock();
    struct Case {
        const char *call;
        std::function<void()> block;
    };
    // Each timed call would last 60000000 microseconds, a minute, so a thread that ends quickly
    // can only have been ended by the kill.
    const Case cases[] = {
        {"acquire_sem", [&] { acquire_sem(never); }},
        {"acquire_sem_etc with a timeout", [&] { acquire_sem_etc(never, 1, B_RELATIVE_TIMEOUT, 60000000); }},
        {"snooze", [] { snooze(60000000); }},
        {"LockWithTimeout", [&] { looper->LockWithTimeout(60000000); }},
    };
    for (const Case &c : cases) {
        std::atomic<bool> blocking{false}, after{false}, destroyed{false};
        std::atomic<pid_t> tid{0};
        // Its destructor is the proof of unwinding: the flag is set only if the killed thread's
        // stack is taken down in order.
        struct Guard {
            std::atomic<bool> *flag;
            ~Guard() { flag->store(true); }
        };
        Job job{[&] {
            Guard g{&destroyed};
            // tid is stored before blocking is set, so whoever sees blocking can rely on tid.
            tid = halcyra_test::own_tid();
            // Set just before the call, so on its own it does not show that the thread is inside.
            // The check for the sleeping state 'S' closes that gap.
            blocking = true;
            c.block();
            after = true;
        }};
        thread_id t = start(job, "victim");
        ASSERT_TRUE(eventually([&] { return blocking.load(); })) << c.call;
        // Asleep inside the call, where the kill has to reach it.
        ASSERT_TRUE(eventually([&] { return halcyra_test::task_state(tid.load()) == 'S'; })) << c.call;
        bigtime_t before = system_time();
        EXPECT_EQ(kill_thread(t), B_OK) << c.call;
        // Far below the minute the call would have blocked for.
        EXPECT_LT(system_time() - before, 10000000) << c.call;
        // The flags are read without a wait, so kill_thread may return B_OK only once the thread
        // has unwound. The thread also uses these locals, which go away at the end of this round.
        EXPECT_FALSE(after.load()) << c.call;
        EXPECT_TRUE(destroyed.load()) << c.call;
        thread_info info;
        EXPECT_EQ(get_thread_info(t, &info), B_BAD_THREAD_ID) << c.call;
    }
    looper->Unlock();
    delete looper;
    delete_sem(never);
}

// A thread killed inside a call that is not a kill point (a read of a pipe
// nobody writes to, as a call to a server that does not answer) is not
// waited for without end: kill_thread gives up on it, and it ends at its
// next kill point once the call returns.
TEST(Kill, AThreadInsideACallThatIsNotAKillPointEndsAtItsNextOne) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> reading{false}, returned{false}, after{false};
    Job job{[&] {
        reading = true;
        char c;
        // The read blocks until the byte is written below, and returned becomes true only if that
        // byte really came.
        returned = read(fds[0], &c, 1) == 1;
        // This is the kill point where the pending kill takes effect. If the kill were forgotten,
        // the thread would sleep here for a minute and still be counted below.
        snooze(60000000);
        after = true;
    }};
    thread_id t = start(job, "in a call");
    ASSERT_TRUE(eventually([&] { return reading.load(); }));
    bigtime_t before = system_time();
    // B_TIMED_OUT does not cancel the kill; it only says that the thread had not ended when the
    // call stopped waiting.
    EXPECT_EQ(kill_thread(t), B_TIMED_OUT);
    EXPECT_LT(system_time() - before, halcyra_test::kPatience);
    // Still inside the call.
    EXPECT_EQ(platform::wait_for_killed_threads(system_time() + 20000), 1);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(platform::wait_for_killed_threads(system_time() + halcyra_test::kPatience), 0);
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(after.load());
    thread_info info;
    EXPECT_EQ(get_thread_info(t, &info), B_BAD_THREAD_ID);
    // The descriptors are closed only after the thread is gone, since it reads from them.
    close(fds[0]);
    close(fds[1]);
}

TEST(Kill, SuspendedThreadNeverRuns) {
    std::atomic<bool> ran{false};
    thread_id t = spawn_thread(
        [](void *d) -> int32 {
            static_cast<std::atomic<bool> *>(d)->store(true);
            return 0;
        },
        "never started", B_NORMAL_PRIORITY, &ran);
    // There is no running thread to reach a kill point here; the kill must still succeed, and
    // afterwards the id is no longer known, so it cannot be resumed.
    EXPECT_EQ(kill_thread(t), B_OK);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(resume_thread(t), B_BAD_THREAD_ID);
}

TEST(Kill, KillingOneselfEndsAtOnce) {
    std::atomic<bool> after{false}, destroyed{false};
    struct Guard {
        std::atomic<bool> *flag;
        ~Guard() { flag->store(true); }
    };
    Job job{[&] {
        Guard g{&destroyed};
        // The call does not return to its caller: the thread unwinds from here, which runs Guard's
        // destructor and skips the next line.
        kill_thread(find_thread(nullptr));
        after = true;
    }};
    thread_id t = start(job, "suicide");
    status_t exitValue = B_OK;
    // The thread may be over before this wait begins, and the wait must still succeed and give its
    // exit value. B_INTERRUPTED tells a killed thread from one that returned, for which Job gives
    // 0.
    EXPECT_EQ(wait_for_thread(t, &exitValue), B_OK);
    EXPECT_FALSE(after.load());
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(exitValue, B_INTERRUPTED);
}

// The program's pattern: a worker holds a semaphore around its protected
// step and sleeps outside it; the killer takes the semaphore first, so the
// kill can only land while the worker is outside its step.
TEST(Kill, WhileHoldingTheWorkersSemaphoreNeverLandsMidStep) {
    for (int round = 0; round < 200; ++round) {
        sem_id guard = create_sem(1, "step guard");
        // The two counters stand at the start and end of the step. A kill between them would leave
        // first one higher than second. If the worker has not yet run at all, both are 0 and still
        // equal.
        std::atomic<int> first{0}, second{0};
        std::atomic<bool> inStep{false};
        Job worker{[&] {
            for (;;) {
                acquire_sem(guard);
                inStep = true;
                first++;
                // The fence keeps the compiler from treating the loop as empty, so the step takes
                // some time and a misplaced kill has a chance to hit it.
                for (int spin = 0; spin < 200; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
                second++;
                inStep = false;
                release_sem(guard);
                // Every third round sleeps for zero and the others for 50 microseconds, which
                // varies how long the worker is outside its step.
                snooze(round % 3 == 0 ? 0 : 50);
            }
        }};
        thread_id t = start(worker, "worker");
        // The delay runs through 0, 100 and so on up to 600 microseconds as round goes up.
        snooze(round % 7 * 100);  // the kill comes at another point of the worker's loop each round
        // Once this thread has the only unit, the worker cannot be between its acquire and
        // release. It is on its way to, or inside, snooze or acquire_sem, and both of these are
        // kill points.
        acquire_sem(guard);
        EXPECT_EQ(kill_thread(t), B_OK);
        EXPECT_FALSE(inStep.load()) << "round " << round;
        EXPECT_EQ(first.load(), second.load()) << "round " << round;
        release_sem(guard);
        delete_sem(guard);
    }
}

}  // namespace
