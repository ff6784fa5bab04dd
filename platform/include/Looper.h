// BLooper: a thread with an ordered message queue and a recursive lock.
//
// A new looper is locked by the thread that constructed it; Run (or, for the
// application, the start of its loop) gives that lock back, so nothing else
// can lock it before it runs.
//
// The looper's thread holds the lock while it dispatches each message, so a
// handler's MessageReceived runs with the looper locked. Other threads lock
// the looper around their calls into its handlers.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include "Handler.h"
#include "OS.h"

class BLooper : public BHandler {
public:
    explicit BLooper(const char *name = nullptr, int32 priority = B_NORMAL_PRIORITY);
    virtual ~BLooper();

    // Starts the looper's thread; returns its id. (BApplication runs its loop
    // on the calling thread instead, in Run.)
    virtual thread_id Run();
    // Ends the loop. Called on the looper's own thread (with the lock held),
    // it leaves the loop and the thread ends after the current message;
    // from another thread (which must hold the lock) it asks the loop to end
    // and waits for the thread. The looper object itself is deleted by Quit
    // unless it is a BApplication.
    virtual void Quit();
    virtual bool QuitRequested();  // base: true

    // Post a message (copied) or a bare code; target defaults to the looper.
    status_t PostMessage(uint32 what);
    status_t PostMessage(BMessage *message, BHandler *target = nullptr);

    virtual void DispatchMessage(BMessage *message, BHandler *target);
    virtual void MessageReceived(BMessage *message);

    void AddHandler(BHandler *handler);
    bool RemoveHandler(BHandler *handler);

    bool Lock();
    // Waits at most timeout microseconds; B_OK, B_TIMED_OUT or B_BAD_VALUE.
    // A kill point of the calling thread, like acquire_sem_etc.
    status_t LockWithTimeout(bigtime_t timeout);
    void Unlock();
    bool IsLocked() const;  // by the calling thread
    thread_id LockingThread() const;
    int32 CountLocks() const;

    thread_id Thread() const;
    BMessage *CurrentMessage() const;

protected:
    // Runs the loop on the calling thread until Quit; used by Run and by
    // BApplication::Run. Calls LoopStarted once, with the lock held, before
    // the first message.
    void Loop();
    virtual void LoopStarted() {}
    // Called on the looper's thread after the loop has ended, before the
    // thread exits.
    virtual void LoopEnded() {}
    // Asks the loop to end after the current message, without deleting the
    // looper or waiting for its thread.
    void RequestLoopEnd();

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
    friend struct LooperAccess;
};
