// BApplication: the loop on the calling thread, its hooks, signals as quit
// requests, and the end of the windows, the display and the desktop.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "Window.h"
#include "desktop/Desktop.h"
#include "display/Presenter.h"
#include "kernel/KernelInternal.h"
#include "support/Bounded.h"
#include "support/OwnThreads.h"
#include "support/WaitUntil.h"

namespace {

// The least a display must do for windows that are never shown.
class FakePresenter : public platform::Presenter {
public:
    // The counts live in the fixture, not here, because the object is handed over as a unique_ptr
    // and a test must be able to read them whether or not it still exists.
    explicit FakePresenter(std::atomic<int> *shutdowns) : fShutdowns(shutdowns) {}
    const char *Name() const override { return "fake"; }
    color_space ColorSpace() override { return B_RGB32; }
    // BRect edges are inclusive, so this is a screen of 640 by 480 pixels.
    BRect Frame() override { return BRect(0, 0, 639, 479); }
    void OpenWindow(BWindow *, const platform::WindowSpec &, platform::Surface *) override {}
    void CloseWindow(BWindow *) override {}
    void ShowWindow(BWindow *) override {}
    void HideWindow(BWindow *) override {}
    void SetTitle(BWindow *, const std::string &) override {}
    void MoveWindow(BWindow *, BPoint) override {}
    void ResizeWindow(BWindow *, int32, int32) override {}
    void ActivateWindow(BWindow *) override {}
    void Present(BWindow *, BRect) override {}
    void Flush(BWindow *) override {}
    platform::PointerState Pointer() override { return {}; }
    void Shutdown() override { (*fShutdowns)++; }

private:
    std::atomic<int> *fShutdowns;
};

// Replacing Shutdown leaves the rest of MemoryDesktop as it is, so a test can count the calls
// without touching the real desktop.
class CountingDesktop : public platform::MemoryDesktop {
public:
    explicit CountingDesktop(std::atomic<int> *shutdowns) : fShutdowns(shutdowns) {}
    void Shutdown() override { (*fShutdowns)++; }

private:
    std::atomic<int> *fShutdowns;
};

// Records the hooks in the order they run.
class TestApp : public BApplication {
public:
    TestApp() : BApplication("application/x-vnd.test-app") {}
    // The note comes before the callback, so "ready" stays first in the list even when onReady
    // itself causes further events.
    void ReadyToRun() override {
        Note("ready");
        if (onReady) onReady();
    }
    void AboutRequested() override { Note("about"); }
    // A 'stop' message calls Quit() directly and so ends the loop without asking QuitRequested; no
    // "quit?" is noted for it. Other messages are noted by their "n" field, or as -1 when they
    // carry none.
    void MessageReceived(BMessage *m) override {
        if (m->what == 'stop') {
            Note("stop");
            Quit();
            return;
        }
        Note("message " + std::to_string(m->GetInt32("n", -1)));
    }
    // Answers are used up from the front, one for each request. With none left the answer is yes,
    // so a test that sets no answers ends at its first quit request.
    bool QuitRequested() override {
        Note("quit?");
        return quitAnswers.empty() ? true : Take();
    }
    // The three vectors grow together, so one index describes one event: its text, the thread it
    // ran on, and whether the application was locked then. There is no lock in here, so calls must
    // not overlap.
    void Note(const std::string &s) {
        events.push_back(s);
        threads.push_back(find_thread(nullptr));
        locked.push_back(IsLocked());
    }
    // The list must not be empty; QuitRequested checks that before it calls.
    bool Take() {
        bool b = quitAnswers.front();
        quitAnswers.erase(quitAnswers.begin());
        return b;
    }
    std::function<void()> onReady;
    std::vector<bool> quitAnswers;
    std::vector<std::string> events;
    std::vector<thread_id> threads;
    std::vector<bool> locked;
};

// Fresh back ends are installed for each test and removed in TearDown. That runs before the
// counters below are destroyed, so the back ends' pointers to them stay good until then.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install_presenter(std::make_unique<FakePresenter>(&presenterShutdowns));
        platform::install_desktop(std::make_unique<CountingDesktop>(&desktopShutdowns));
    }
    void TearDown() override {
        platform::install_presenter(nullptr);
        platform::install_desktop(nullptr);
    }
    std::atomic<int> presenterShutdowns{0};
    std::atomic<int> desktopShutdowns{0};
};

// Posts a message to the application after a while, from another thread.
thread_id post_later(BMessage message, bigtime_t delay) {
    // Carries the arguments to the thread on the heap, since post_later returns before the thread
    // has used them.
    struct Data {
        BMessage message;
        bigtime_t delay;
    };
    thread_id t = spawn_thread(
        [](void *p) -> int32 {
            // The thread takes over the Data and frees it on return. The delay is in microseconds,
            // and be_app must still be there when it has passed.
            std::unique_ptr<Data> d(static_cast<Data *>(p));
            snooze(d->delay);
            be_app->PostMessage(&d->message);
            return 0;
        },
        "poster", B_NORMAL_PRIORITY, new Data{message, delay});
    resume_thread(t);
    return t;
}

// Message 1 and the about request are queued before Run, yet "ready" comes first. Message 2 and
// the quit request, posted from inside ReadyToRun, line up behind those two.
TEST_F(ApplicationTest, ReadyToRunComesFirstThenMessagesInOrder) {
    TestApp app;
    EXPECT_EQ(be_app, &app);
    EXPECT_STREQ(app.Signature(), "application/x-vnd.test-app");
    BMessage one('numb');
    one.AddInt32("n", 1);
    app.PostMessage(&one);
    app.PostMessage(B_ABOUT_REQUESTED);
    app.onReady = [&] {
        BMessage two('numb');
        two.AddInt32("n", 2);
        app.PostMessage(&two);
        app.PostMessage(B_QUIT_REQUESTED);
    };
    app.Run();
    const std::vector<std::string> expected = {"ready", "message 1", "about", "message 2", "quit?"};
    EXPECT_EQ(app.events, expected);
    for (size_t i = 0; i < app.events.size(); ++i) {
        EXPECT_EQ(app.threads[i], find_thread(nullptr)) << app.events[i];  // the calling thread
        EXPECT_TRUE(app.locked[i]) << app.events[i];
    }
    // Read before TearDown removes the back ends, so the single calls counted here were made by
    // the time Run returned.
    EXPECT_EQ(presenterShutdowns.load(), 1);
    EXPECT_EQ(desktopShutdowns.load(), 1);
}

// The first request takes the answer false and the loop goes on; the second takes true and ends
// it. Had the refusal ended the loop, only one "quit?" would be noted.
TEST_F(ApplicationTest, RefusedQuitKeepsTheLoopRunning) {
    TestApp app;
    app.quitAnswers = {false, true};
    app.onReady = [&] {
        app.PostMessage(B_QUIT_REQUESTED);
        app.PostMessage(B_QUIT_REQUESTED);
    };
    app.Run();
    const std::vector<std::string> expected = {"ready", "quit?", "quit?"};
    EXPECT_EQ(app.events, expected);
}

TEST_F(ApplicationTest, SignalsBecomeOneQuitRequest) {
    struct Case {
        const char *what;
        int signal;
        bool beforeRun;
    };
    const Case cases[] = {
        {"SIGTERM in the loop", SIGTERM, false},
        {"SIGINT in the loop", SIGINT, false},
        {"SIGTERM during start-up", SIGTERM, true},
    };
    for (const Case &c : cases) {
        TestApp app;
        // Refuse, so that a second request would show; 'stop' ends the loop.
        app.quitAnswers = {false, false, false};
        app.onReady = [&] {
            if (!c.beforeRun) kill(getpid(), c.signal);
            post_later(BMessage('stop'), 200000);  // time for a second request to show
        };
        if (c.beforeRun) {
            // The signal is read and queued before the loop runs: the
            // watcher wakes, passes it on and waits again.
            std::vector<halcyra_test::OwnThread> before;
            ASSERT_TRUE(halcyra_test::wait_until([&] {
                before = halcyra_test::own_threads("signal watcher");
                return before.size() == 1 && before[0].state == 'S';
            })) << c.what;
            kill(getpid(), c.signal);
            ASSERT_TRUE(halcyra_test::wait_until([&] {
                const std::vector<halcyra_test::OwnThread> now = halcyra_test::own_threads("signal watcher");
                return now.size() == 1 && now[0].state == 'S' && now[0].voluntary > before[0].voluntary;
            })) << c.what;
        }
        app.Run();
        const std::vector<std::string> expected = {"ready", "quit?", "stop"};
        EXPECT_EQ(app.events, expected) << c.what;
    }
}

int gOldHandlerCalls = 0;
void old_handler(int) { gOldHandlerCalls++; }

// The test installs a handler of its own first, so that a real restoration can be told from a mere
// reset to the default action.
TEST_F(ApplicationTest, SignalHandlingIsRestoredAndApplicationsFollowEachOther) {
    gOldHandlerCalls = 0;
    struct sigaction mine {};
    mine.sa_handler = old_handler;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved {};
    sigaction(SIGTERM, &mine, &saved);
    for (int round = 0; round < 3; ++round) {
        {
            // The inner block destroys the application before be_app and the handler are checked.
            // Three rounds show that a later application can take over the signal and give it back
            // again.
            TestApp app;
            struct sigaction during {};
            sigaction(SIGTERM, nullptr, &during);
            EXPECT_NE(during.sa_handler, old_handler);
            app.onReady = [&] { kill(getpid(), SIGTERM); };
            app.Run();
            const std::vector<std::string> expected = {"ready", "quit?"};
            EXPECT_EQ(app.events, expected) << "round " << round;
        }
        EXPECT_EQ(be_app, nullptr);
        struct sigaction after {};
        sigaction(SIGTERM, nullptr, &after);
        EXPECT_EQ(after.sa_handler, old_handler);
    }
    // Three SIGTERMs have been sent by now, one in each round, and none may have reached the old
    // handler. The next one, with no application left, must.
    EXPECT_EQ(gOldHandlerCalls, 0);
    kill(getpid(), SIGTERM);
    EXPECT_EQ(gOldHandlerCalls, 1);
    // Puts back the action from before the test, so that later tests in the process do not inherit
    // old_handler.
    sigaction(SIGTERM, &saved, nullptr);
}

class TrackedWindow : public BWindow {
public:
    // With run false the window has no loop of its own. Both kinds must be handled at the
    // application's end.
    TrackedWindow(TestApp *app, bool run) : BWindow(BRect(10, 10, 109, 59), "tracked", B_TITLED_WINDOW, 0), fApp(app) {
        if (run) Run();
    }
    // Uses the application, so the window has to be deleted while the TestApp still exists.
    ~TrackedWindow() override { fApp->Note("window deleted"); }

private:
    TestApp *fApp;
};

TEST_F(ApplicationTest, WindowsLeftAreDeletedAfterTheLoop) {
    TestApp app;
    app.onReady = [&] {
        new TrackedWindow(&app, true);   // with its own thread running
        new TrackedWindow(&app, false);  // never shown
        app.PostMessage(B_QUIT_REQUESTED);
    };
    app.Run();
    const std::vector<std::string> expected = {"ready", "quit?", "window deleted", "window deleted"};
    EXPECT_EQ(app.events, expected);
    // The deletions are included here: the window that had its own thread is also deleted on the
    // thread that called Run.
    for (size_t i = 0; i < app.threads.size(); ++i) EXPECT_EQ(app.threads[i], find_thread(nullptr));
    EXPECT_EQ(app.CountWindows(), 0);
    EXPECT_EQ(presenterShutdowns.load(), 1);
}

// Whether the killed thread of the test below had come out of its call.
std::atomic<bool> gStuckReturned{false};

// A window that notes, when it is deleted, whether that had happened.
class WatchedWindow : public BWindow {
public:
    WatchedWindow() : BWindow(BRect(10, 10, 109, 59), "watched", B_TITLED_WINDOW, 0) { Run(); }
    // The result goes into a static member because the window is gone by the time the test reads
    // it.
    ~WatchedWindow() override { returnedFirst = gStuckReturned.load(); }
    static inline std::atomic<bool> returnedFirst{false};
};

// A thread killed inside a call that does not return yet (a call to a server
// that does not answer) may still draw in the windows once it returns: the
// application's end waits for it before it deletes them.
TEST_F(ApplicationTest, TheEndWaitsForAKilledThreadBeforeDeletingTheWindows) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    gStuckReturned = false;
    WatchedWindow::returnedFirst = false;
    struct Stuck {
        int fd;
        std::atomic<bool> reading{false};
    } stuck{fds[0]};
    thread_id victim = spawn_thread(
        [](void *p) -> int32 {
            auto *s = static_cast<Stuck *>(p);
            s->reading = true;
            char c;
            gStuckReturned = read(s->fd, &c, 1) == 1;
            snooze(60000000);  // where the kill ends it
            return 0;
        },
        "stuck", B_NORMAL_PRIORITY, &stuck);
    resume_thread(victim);
    // Killed from another thread; the call returns a moment later.
    thread_id killer = spawn_thread([](void *p) -> int32 { return kill_thread(*static_cast<thread_id *>(p)); },
                                    "killer", B_NORMAL_PRIORITY, &victim);
    int writeEnd = fds[1];
    thread_id writer = spawn_thread(
        [](void *p) -> int32 {
            snooze(300000);  // the thread stays inside its call while the application quits
            return write(*static_cast<int *>(p), "x", 1) == 1 ? 0 : 1;
        },
        "answer", B_NORMAL_PRIORITY, &writeEnd);
    TestApp app;
    app.onReady = [&] {
        new WatchedWindow();
        const std::chrono::milliseconds patience(halcyra_test::kPatience / 1000);
        halcyra_test::wait_until([&] { return stuck.reading.load(); }, patience);
        resume_thread(killer);
        resume_thread(writer);
        // Once the kill has begun the thread counts as killed.
        halcyra_test::wait_until([] { return platform::wait_for_killed_threads(system_time()) > 0; }, patience);
        app.PostMessage(B_QUIT_REQUESTED);
    };
    app.Run();
    EXPECT_TRUE(stuck.reading.load());
    EXPECT_TRUE(WatchedWindow::returnedFirst.load()) << "the window was deleted before the killed thread had ended";
    EXPECT_TRUE(halcyra_test::Ended(victim));
    EXPECT_TRUE(halcyra_test::Ended(killer));
    EXPECT_TRUE(halcyra_test::Ended(writer));
    close(fds[0]);
    close(fds[1]);
}

// A window that another thread has made and not yet shown is still that
// thread's: the application's end neither waits for it nor deletes it.
TEST_F(ApplicationTest, AnUnshownWindowOfAnotherThreadDoesNotHoldUpTheEnd) {
    TestApp app;
    struct Maker {
        TestApp *app;
        // Both semaphores start at 0: "made" tells the loop that the window exists, and "finish"
        // holds the maker back until Run has returned.
        sem_id made, finish;
        BWindow *window = nullptr;
    } maker{&app, create_sem(0, "made"), create_sem(0, "finish")};
    thread_id t = spawn_thread(
        [](void *p) -> int32 {
            auto *m = static_cast<Maker *>(p);
            m->window = new TrackedWindow(m->app, false);
            release_sem(m->made);
            acquire_sem(m->finish);
            m->window->Quit();  // its maker ends it
            return 0;
        },
        "window maker", B_NORMAL_PRIORITY, &maker);
    resume_thread(t);
    app.onReady = [&] {
        // Waiting here makes sure that the other thread's window exists before the quit request is
        // queued.
        EXPECT_TRUE(halcyra_test::Acquired(maker.made));
        app.PostMessage(B_QUIT_REQUESTED);
    };
    app.Run();
    const std::vector<std::string> quitOnly = {"ready", "quit?"};
    // Must be compared before "finish" is released, because the maker then deletes the window and
    // adds an event.
    EXPECT_EQ(app.events, quitOnly);
    release_sem(maker.finish);
    // Once the maker has ended, its note is in the list and nothing else writes to it, so it can
    // be read again.
    ASSERT_TRUE(halcyra_test::Ended(t));
    const std::vector<std::string> deletedByMaker = {"ready", "quit?", "window deleted"};
    EXPECT_EQ(app.events, deletedByMaker);
    delete_sem(maker.made);
    delete_sem(maker.finish);
}

}  // namespace
