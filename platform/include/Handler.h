// BHandler: an object that receives messages in a looper.
#pragma once
#include <string>
#include "Message.h"

class BLooper;

class BHandler {
public:
    explicit BHandler(const char *name = nullptr);
    virtual ~BHandler();

    virtual void MessageReceived(BMessage *message);  // base: drops the message

    BLooper *Looper() const;
    const char *Name() const;

private:
    friend class BLooper;
    std::string fName;
    BLooper *fLooper = nullptr;
    // Unique per handler object, so that a message queued for a handler that
    // is gone is never delivered to another one made at the same address.
    uint64 fToken = 0;
};
