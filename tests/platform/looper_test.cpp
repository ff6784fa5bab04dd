// Messages, handlers and loopers.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Looper.h"
#include "Point.h"
#include "Rect.h"
#include "support/Bounded.h"
#include "support/WaitUntil.h"

namespace {

// Waits until cond holds, giving up after a long time.
bool eventually(const std::function<bool()> &cond) {
    // kPatience counts microseconds and is turned into milliseconds here.
    return halcyra_test::wait_until(cond, std::chrono::milliseconds(halcyra_test::kPatience / 1000));
}

// Records what reached it, on which thread, and whether the looper was locked.
struct Seen {
    // -1 stands for a message that carried no "i".
    int32 value;
    thread_id thread;
    // IsLocked answers for the thread that asks, so this tells whether the handling thread itself
    // held the lock.
    bool locked;
    bool current;
};

class Recorder : public BHandler {
public:
    explicit Recorder(const char *name = "recorder") : BHandler(name) {}
    // Runs on the looper's thread while the test may be reading from its own, so both go through
    // the mutex.
    void MessageReceived(BMessage *m) override {
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(
            {m->GetInt32("i", -1), find_thread(nullptr), Looper()->IsLocked(), Looper()->CurrentMessage() == m});
    }
    // Returns a copy made under the mutex, so the caller can walk through it while more messages
    // arrive.
    std::vector<Seen> Get() {
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<Seen> seen;
};

// A looper that records its own messages and signals a semaphore on 'done'
// and when it is destroyed.
class TestLooper : public BLooper {
public:
    // The semaphore belongs to the test and must be deleted after the looper, because the
    // destructor still releases it. allowQuit is the answer QuitRequested will give.
    explicit TestLooper(sem_id signal, bool allowQuit = true)
        : BLooper("test looper"), fSignal(signal), fAllowQuit(allowQuit) {
        AddHandler(&recorder);
    }
    // The flag is stored before the semaphore is released. A test woken by the semaphore can
    // therefore rely on the flag being true.
    ~TestLooper() override {
        destroyed->store(true);
        release_sem(fSignal);
    }
    void MessageReceived(BMessage *m) override {
        // 'done' marks a place in the queue: messages are handled in order, so once its release is
        // seen, those posted before it have been dealt with. It is not recorded and does not
        // disturb the counts.
        if (m->what == 'done') {
            release_sem(fSignal);
            return;
        }
        // A direct call, not a second post, so the recorder sees the same message on the same
        // thread while it is still the current one.
        recorder.MessageReceived(m);
    }
    bool QuitRequested() override {
        quitAsked++;
        return fAllowQuit;
    }
    Recorder recorder;
    std::atomic<int> quitAsked{0};
    // Points at the looper's own flag by default. A test that looks at it after the looper is
    // deleted must first point it at a flag that lives longer.
    std::atomic<bool> *destroyed = &fDestroyedStore;

private:
    sem_id fSignal;
    bool fAllowQuit;
    std::atomic<bool> fDestroyedStore{false};
};

TEST(Message, FindReportsMissingWrongTypeAndIndex) {
    BMessage m('colo');
    ASSERT_EQ(m.AddInt32("color", 7), B_OK);
    ASSERT_EQ(m.AddInt32("color", 9), B_OK);
    ASSERT_EQ(m.AddString("name", "red"), B_OK);
    // A name holds values of one type only. "color" already has two int32 values, so a bool is
    // refused.
    EXPECT_EQ(m.AddBool("color", true), B_BAD_TYPE);
    struct Case {
        const char *name;
        int32 index;
        status_t expected;
        int32 value;
    };
    // -5 marks a value that was not written. "color" has indexes 0 and 1, so 2 and -1 are both out
    // of range, while a wrong name and a wrong type have errors of their own.
    const Case cases[] = {
        {"color", 0, B_OK, 7},
        {"color", 1, B_OK, 9},
        {"color", 2, B_BAD_INDEX, -5},
        {"color", -1, B_BAD_INDEX, -5},
        {"colors", 0, B_NAME_NOT_FOUND, -5},
        {"name", 0, B_BAD_TYPE, -5},
    };
    for (const Case &c : cases) {
        int32 v = -5;  // untouched on failure
        EXPECT_EQ(m.FindInt32(c.name, c.index, &v), c.expected) << c.name << " " << c.index;
        EXPECT_EQ(v, c.value) << c.name << " " << c.index;
    }
    int32 v = -5;
    EXPECT_EQ(m.FindInt32("missing", &v), B_NAME_NOT_FOUND);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(m.GetInt32("missing", 3), 3);
    // With several values under a name, the first is returned: 7 and not 9.
    EXPECT_EQ(m.GetInt32("color", 3), 7);
}

TEST(Message, TypedFieldsRoundTrip) {
    BMessage m(B_MOUSE_DOWN);
    // The number is too large for 32 bits, so a field cut short would show. The fractions used
    // below are exact in binary, which is why they can be compared with EXPECT_EQ.
    m.AddInt64("when", 1234567890123LL);
    m.AddPoint("where", BPoint(3.5f, -2));
    m.AddRect("frame", BRect(1, 2, 3, 4));
    m.AddBool("active", true);
    m.AddFloat("f", 0.25f);
    m.AddDouble("d", 0.125);
    m.AddInt8("i8", -8);
    m.AddInt16("i16", -16);
    int x = 0;
    m.AddPointer("p", &x);
    int64 when = 0;
    BPoint where;
    BRect frame;
    bool active = false;
    float f = 0;
    double d = 0;
    int8 i8 = 0;
    int16 i16 = 0;
    void *p = nullptr;
    EXPECT_EQ(m.FindInt64("when", &when), B_OK);
    EXPECT_EQ(when, 1234567890123LL);
    EXPECT_EQ(m.FindPoint("where", &where), B_OK);
    EXPECT_EQ(where, BPoint(3.5f, -2));
    EXPECT_EQ(m.FindRect("frame", &frame), B_OK);
    EXPECT_EQ(frame, BRect(1, 2, 3, 4));
    EXPECT_EQ(m.FindBool("active", &active), B_OK);
    EXPECT_TRUE(active);
    EXPECT_EQ(m.FindFloat("f", &f), B_OK);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(m.FindDouble("d", &d), B_OK);
    EXPECT_EQ(d, 0.125);
    EXPECT_EQ(m.FindInt8("i8", &i8), B_OK);
    EXPECT_EQ(i8, -8);
    EXPECT_EQ(m.FindInt16("i16", &i16), B_OK);
    EXPECT_EQ(i16, -16);
    EXPECT_EQ(m.FindPointer("p", &p), B_OK);
    EXPECT_EQ(p, &x);
    // Nine names were added above with one value each.
    EXPECT_EQ(m.CountFields(), 9);
    EXPECT_EQ(m.RemoveName("p"), B_OK);
    EXPECT_EQ(m.RemoveName("p"), B_NAME_NOT_FOUND);
    EXPECT_FALSE(m.HasField("p"));
    m.MakeEmpty();
    EXPECT_TRUE(m.IsEmpty());
}

TEST(Message, CopiesAreIndependent) {
    BMessage a('lang');
    a.AddInt32("lang", 1);
    a.AddString("s", "un");
    // One copy is made by the constructor and one by assignment, since either could wrongly share
    // its fields with the original.
    BMessage b(a);
    BMessage c;
    c = a;
    // The old value is removed first because adding to an existing name appends, and index 0 would
    // still give 1.
    a.RemoveName("lang");
    a.AddInt32("lang", 2);
    std::string s;
    for (BMessage *m : {&b, &c}) {
        EXPECT_EQ(m->what, (uint32)'lang');
        EXPECT_EQ(m->GetInt32("lang", -1), 1);
        EXPECT_EQ(m->FindString("s", &s), B_OK);
        EXPECT_EQ(s, "un");
    }
    EXPECT_EQ(a.GetInt32("lang", -1), 2);
}

TEST(Looper, HandlesMessagesInOrderOnItsOwnThreadWithTheLockHeld) {
    sem_id done = create_sem(0, "done");
    auto *looper = new TestLooper(done);
    thread_id t = looper->Run();
    ASSERT_GT(t, 0);
    EXPECT_EQ(looper->Thread(), t);
    thread_info info;
    ASSERT_EQ(get_thread_info(t, &info), B_OK);
    EXPECT_STREQ(info.name, "test looper");
    for (int32 i = 0; i < 200; ++i) {
        BMessage m('test');
        m.AddInt32("i", i);
        ASSERT_EQ(looper->PostMessage(&m), B_OK);
    }
    looper->PostMessage('done');
    // 'done' was posted last, so getting the semaphore means that all 200 messages have been
    // handled.
    ASSERT_TRUE(halcyra_test::Acquired(done));
    std::vector<Seen> seen = looper->recorder.Get();
    ASSERT_EQ(seen.size(), 200u);
    for (int32 i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i].value, i);
        EXPECT_EQ(seen[i].thread, t);
        EXPECT_TRUE(seen[i].locked);
        EXPECT_TRUE(seen[i].current);
    }
    // Quit must be called with the lock held. It deletes the looper, whose destructor releases
    // done, so the semaphore goes last.
    looper->Lock();
    looper->Quit();
    delete_sem(done);
}

TEST(Looper, PostMessageCopiesTheMessage) {
    sem_id done = create_sem(0, "done");
    auto *looper = new TestLooper(done);
    looper->Run();
    BMessage m('test');
    m.AddInt32("i", 1);
    looper->PostMessage(&m);
    // The looper may handle the message before or after this change. Either way it must see 1,
    // which only a copy made by PostMessage ensures.
    m.RemoveName("i");
    m.AddInt32("i", 2);
    looper->PostMessage('done');
    ASSERT_TRUE(halcyra_test::Acquired(done));
    std::vector<Seen> seen = looper->recorder.Get();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 1);
    EXPECT_EQ(looper->PostMessage(nullptr), B_BAD_VALUE);
    // This handler was added to no looper, so a message cannot be posted to it through this one.
    Recorder stranger;
    EXPECT_EQ(looper->PostMessage(&m, &stranger), B_MISMATCHED_VALUES);
    looper->Lock();
    looper->Quit();
    delete_sem(done);
}

TEST(Looper, LockIsRecursiveAndExcludesOtherThreads) {
    BLooper *looper = new BLooper("lockable");
    thread_id self = find_thread(nullptr);
    EXPECT_TRUE(looper->IsLocked());  // by its constructor, until it runs
    EXPECT_EQ(looper->CountLocks(), 1);
    looper->Unlock();
    EXPECT_FALSE(looper->IsLocked());
    // With nobody holding the lock, B_ERROR comes back in place of a thread id.
    EXPECT_EQ(looper->LockingThread(), B_ERROR);
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());
    EXPECT_TRUE(looper->IsLocked());
    EXPECT_EQ(looper->CountLocks(), 2);
    EXPECT_EQ(looper->LockingThread(), self);
    EXPECT_EQ(looper->LockWithTimeout(0), B_OK);  // the owner gets it at once
    EXPECT_EQ(looper->CountLocks(), 3);
    // Each successful LockWithTimeout counts as a level as well, so this one brings the count from
    // 3 back to 2.
    looper->Unlock();

    struct Other {
        BLooper *looper;
        // B_ERROR means that the other thread has no answer yet, and the test waits for it to
        // change.
        std::atomic<status_t> timed{B_ERROR};
        std::atomic<bool> locked{false};
        std::atomic<bool> sawNotLocked{false};
    } other{looper};
    thread_id t = spawn_thread(
        [](void *d) -> int32 {
            auto *o = static_cast<Other *>(d);
            o->sawNotLocked = !o->looper->IsLocked();
            // This thread tries first with a limit of 20 ms, which must run out, and then without
            // a limit, so it is already waiting when the owner lets go.
            o->timed = o->looper->LockWithTimeout(20000);
            o->looper->Lock();
            o->locked = true;
            o->looper->Unlock();
            return 0;
        },
        "other locker", B_NORMAL_PRIORITY, &other);
    resume_thread(t);
    ASSERT_TRUE(eventually([&] { return other.timed.load() != B_ERROR; }));
    EXPECT_EQ(other.timed.load(), B_TIMED_OUT);
    EXPECT_TRUE(other.sawNotLocked.load());
    // The count goes from 2 to 1, which must not let the other thread in; only the next Unlock,
    // from 1 to 0, may do that.
    looper->Unlock();
    snooze(20000);
    EXPECT_FALSE(other.locked.load());  // one level is still held
    EXPECT_EQ(looper->CountLocks(), 1);
    looper->Unlock();
    ASSERT_TRUE(halcyra_test::Ended(t));
    EXPECT_TRUE(other.locked.load());
    // A negative timeout is refused even though the lock is free at this point.
    EXPECT_EQ(looper->LockWithTimeout(-1), B_BAD_VALUE);
    looper->Unlock();  // not held: ignored
    EXPECT_EQ(looper->CountLocks(), 0);
    looper->Lock();
    looper->Quit();  // never run: deleted at once
}

// Nothing else can lock a new looper before it runs; Run gives the
// constructor's lock back.
TEST(Looper, LockedByItsMakerUntilItRuns) {
    sem_id done = create_sem(0, "done");
    auto *looper = new TestLooper(done);
    EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));
    struct Other {
        BLooper *looper;
        std::atomic<status_t> before{B_ERROR};
        // Holds the other thread between its two tries, so that the second one cannot start before
        // Run has been called.
        sem_id go;
        std::atomic<status_t> after{B_ERROR};
    } other{looper, B_ERROR, create_sem(0, "go"), B_ERROR};
    thread_id t = spawn_thread(
        [](void *d) -> int32 {
            auto *o = static_cast<Other *>(d);
            o->before = o->looper->LockWithTimeout(20000);
            acquire_sem(o->go);
            // The limit of 10 seconds keeps a lock that was not given back from hanging the test,
            // and it is long enough for a slow machine.
            o->after = o->looper->LockWithTimeout(10000000);
            if (o->after == B_OK) o->looper->Unlock();
            return 0;
        },
        "early locker", B_NORMAL_PRIORITY, &other);
    resume_thread(t);
    ASSERT_TRUE(eventually([&] { return other.before.load() != B_ERROR; }));
    EXPECT_EQ(other.before.load(), B_TIMED_OUT);
    looper->Run();
    EXPECT_FALSE(looper->IsLocked());
    release_sem(other.go);
    ASSERT_TRUE(halcyra_test::Ended(t));
    EXPECT_EQ(other.after.load(), B_OK);
    looper->Lock();
    looper->Quit();
    delete_sem(other.go);
    delete_sem(done);
}

TEST(Looper, QuitEndsTheThreadAndDeletesTheLooper) {
    struct Case {
        const char *how;
        bool fromOwnThread;
        bool queuedBeforeRun;  // so the looper may be gone as soon as Run starts it
    };
    for (const Case c : {Case{"Quit from another thread", false, false}, Case{"B_QUIT_REQUESTED", true, false},
                         Case{"B_QUIT_REQUESTED queued before Run", true, true}}) {
        sem_id signal = create_sem(0, "signal");
        std::atomic<bool> destroyed{false};
        auto *looper = new TestLooper(signal);
        // The flag is outside the looper because it is read after the looper has been deleted.
        looper->destroyed = &destroyed;
        if (c.queuedBeforeRun) looper->PostMessage(B_QUIT_REQUESTED);
        // From here on only the id may be used in the queued case: the looper can be handled, quit
        // and deleted before Run has even returned.
        thread_id t = looper->Run();
        if (c.queuedBeforeRun) {
            ASSERT_TRUE(halcyra_test::Acquired(signal)) << c.how;
        } else if (c.fromOwnThread) {
            looper->PostMessage(B_QUIT_REQUESTED);
            ASSERT_TRUE(halcyra_test::Acquired(signal)) << c.how;  // released by the destructor
        } else {
            looper->Lock();
            // Unlike the other two ways, nothing waits for the semaphore here, so Quit must return
            // only after the looper has been destroyed.
            looper->Quit();
        }
        EXPECT_TRUE(destroyed.load()) << c.how;
        // The thread may already be over at this point, which must count as ended too.
        EXPECT_TRUE(halcyra_test::Ended(t)) << c.how;
        thread_info info;
        EXPECT_EQ(get_thread_info(t, &info), B_BAD_THREAD_ID) << c.how;
        delete_sem(signal);
    }
}

TEST(Looper, RefusedQuitRequestKeepsItRunning) {
    sem_id signal = create_sem(0, "signal");
    auto *looper = new TestLooper(signal, false);
    looper->Run();
    looper->PostMessage(B_QUIT_REQUESTED);
    // Queued behind the refused request, so handling it proves that the loop carried on.
    looper->PostMessage('done');
    ASSERT_TRUE(halcyra_test::Acquired(signal));
    EXPECT_EQ(looper->quitAsked.load(), 1);
    BMessage m('test');
    m.AddInt32("i", 5);
    EXPECT_EQ(looper->PostMessage(&m), B_OK);
    looper->PostMessage('done');
    ASSERT_TRUE(halcyra_test::Acquired(signal));
    // Only 'test' is counted. The quit request went to QuitRequested and not to MessageReceived,
    // or there would be two.
    EXPECT_EQ(looper->recorder.Get().size(), 1u);
    looper->Lock();
    // Quit is an order and not a request: it ends the looper although QuitRequested returns false.
    looper->Quit();
    delete_sem(signal);
}

// Messages queued for a handler that leaves the looper are dropped; a new
// handler (even at the same address) never receives them.
TEST(Looper, MessagesForAGoneHandlerAreDropped) {
    struct Case {
        const char *how;
        bool destroy;
    };
    for (const Case c : {Case{"removed", false}, Case{"destroyed", true}}) {
        sem_id done = create_sem(0, "done");
        auto *looper = new TestLooper(done);
        looper->Run();
        // Raw storage lets the second Recorder be built at exactly the address of the first.
        // Destructors have to be called by hand for this reason.
        alignas(Recorder) unsigned char storage[sizeof(Recorder)];
        Recorder *h = new (storage) Recorder("gone");
        looper->AddHandler(h);
        EXPECT_EQ(h->Looper(), looper);
        looper->Lock();  // hold the loop back while the messages queue up
        for (int32 i = 0; i < 3; ++i) {
            BMessage m('test');
            m.AddInt32("i", i);
            // Posting succeeds because the handler still belongs to the looper; it is only later,
            // when the queue is worked off, that the messages are dropped.
            ASSERT_EQ(looper->PostMessage(&m, h), B_OK);
        }
        Recorder *again = h;
        if (c.destroy) {
            // The handler is destroyed while still attached, with three messages waiting for its
            // address. If the looper matched by address alone, the new handler would receive them.
            h->~Recorder();
            again = new (storage) Recorder("new at the same place");
            looper->AddHandler(again);
        } else {
            EXPECT_TRUE(looper->RemoveHandler(h));
            EXPECT_EQ(h->Looper(), nullptr);
            EXPECT_FALSE(looper->RemoveHandler(h));
        }
        // Goes in behind the three messages, so once its signal comes they have been passed over
        // and not just delayed.
        looper->PostMessage('done');
        looper->Unlock();
        ASSERT_TRUE(halcyra_test::Acquired(done));
        // In the first case this is the removed handler itself, in the second the new one in its
        // place.
        EXPECT_TRUE(again->Get().empty()) << c.how;
        looper->Lock();
        // The handler has to leave the looper before its destructor runs by hand. In the first
        // case it is already gone and the call just returns false.
        looper->RemoveHandler(again);
        looper->Unlock();
        again->~Recorder();
        looper->Lock();
        looper->Quit();
        delete_sem(done);
    }
}

TEST(Looper, KilledWhileWaitingForMessages) {
    sem_id signal = create_sem(0, "signal");
    auto *looper = new TestLooper(signal);
    thread_id t = looper->Run();
    looper->PostMessage('done');
    ASSERT_TRUE(halcyra_test::Acquired(signal));  // the loop is running
    // Waiting for messages is a kill point, so the kill reaches an idle loop and returns B_OK.
    EXPECT_EQ(kill_thread(t), B_OK);
    EXPECT_FALSE(looper->IsLocked());
    EXPECT_EQ(looper->LockWithTimeout(0), B_OK);  // the dead loop holds nothing
    looper->Unlock();
    // The looper is deleted directly because it has no thread left to end. Its destructor releases
    // signal, so the semaphore is deleted after it.
    delete looper;
    delete_sem(signal);
}

}  // namespace
