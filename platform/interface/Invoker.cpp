// BInvoker: a message and a target; Invoke posts a copy to the target's
// looper, so the target handles it later on that looper's own thread.
#include "Invoker.h"

#include "Handler.h"
#include "Looper.h"
#include "Report.h"
#include "interface/Deliver.h"
#include "kernel/KernelInternal.h"

BInvoker::BInvoker() = default;

BInvoker::BInvoker(BMessage *message, const BHandler *handler, const BLooper *looper) : fMessage(message) {
    SetTarget(handler, looper);
}

BInvoker::~BInvoker() { delete fMessage; }

status_t BInvoker::SetMessage(BMessage *message) {
    if (message == fMessage) return B_OK;
    delete fMessage;
    fMessage = message;
    return B_OK;
}

BMessage *BInvoker::Message() const { return fMessage; }

uint32 BInvoker::Command() const { return fMessage ? fMessage->what : 0; }

status_t BInvoker::SetTarget(const BHandler *handler, const BLooper *looper) {
    fTarget = const_cast<BHandler *>(handler);
    fLooper = handler ? nullptr : const_cast<BLooper *>(looper);
    if (handler && looper && handler->Looper() && handler->Looper() != looper) {
        // A handler that belongs to another looper cannot be reached there.
        fTarget = nullptr;
        return B_MISMATCHED_VALUES;
    }
    return B_OK;
}

namespace {
// The looper a handler is reached through; a looper is its own.
BLooper *looper_of(BHandler *handler) {
    if (!handler) return nullptr;
    if (BLooper *l = handler->Looper()) return l;
    return dynamic_cast<BLooper *>(handler);
}
}  // namespace

BHandler *BInvoker::Target(BLooper **looper) const {
    BLooper *l = fTarget ? looper_of(fTarget) : fLooper;
    if (looper) *looper = l;
    return fTarget ? fTarget : fLooper;
}

status_t BInvoker::Invoke(BMessage *message) {
    BMessage *m = message ? message : fMessage;
    if (!m) return B_BAD_VALUE;
    // The handler's looper is looked up now: a target may join its looper
    // after it was set.
    BLooper *looper = fTarget ? looper_of(fTarget) : fLooper;
    if (!looper) return B_BAD_HANDLER;
    // PostMessage queues a copy; the handler runs later on looper's thread.
    return looper->PostMessage(m, fTarget);
}

status_t platform::invoke_and_report(BInvoker *invoker, BMessage *message, const char *what) {
    if (!invoker) return B_BAD_VALUE;
    if (!message && !invoker->Message()) return B_BAD_VALUE;
    status_t err = invoker->Invoke(message);
    if (err != B_OK) report_trouble("%s: its message cannot be delivered: %s", what, status_text(err));
    return err;
}
