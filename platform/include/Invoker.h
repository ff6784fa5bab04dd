// BInvoker: a message and a target to send copies of it to.
//
// Invoke posts a copy of the message to the target's looper, addressed to
// the target; it is handled later on that looper's thread, never inline.
#pragma once
#include "Message.h"

class BHandler;
class BLooper;

class BInvoker {
public:
    BInvoker();
    BInvoker(BMessage *message, const BHandler *handler, const BLooper *looper = nullptr);
    virtual ~BInvoker();

    virtual status_t SetMessage(BMessage *message);  // takes ownership
    BMessage *Message() const;
    uint32 Command() const;

    // handler: the target (its looper receives the message); with handler
    // NULL, looper's preferred handler (the looper itself).
    virtual status_t SetTarget(const BHandler *handler, const BLooper *looper = nullptr);
    BHandler *Target(BLooper **looper = nullptr) const;

    virtual status_t Invoke(BMessage *message = nullptr);

private:
    BMessage *fMessage = nullptr;
    BHandler *fTarget = nullptr;
    BLooper *fLooper = nullptr;
};
