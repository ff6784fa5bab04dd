// What the interface kit and the displays need of the application kit.
#pragma once
#include <functional>
#include <vector>

#include "SupportDefs.h"

class BWindow;

namespace platform {
// Every BWindow registers itself while it exists; the application deletes
// the windows still registered after its loop has ended.
void register_window(BWindow *window);
// A window that has begun to quit leaves the registry (unregister_window)
// but is counted until its destructor calls window_destroyed; the
// application's end waits for those, so that no window thread outlives it.
void window_quitting(BWindow *window);
void window_destroyed(BWindow *window);
// Waits until no quitting window is left, at most timeout microseconds;
// returns how many are still quitting (0 when all are gone).
int32 wait_for_quitting_windows(bigtime_t timeout);
std::vector<BWindow *> registered_windows();
// Locks a window only while it is still registered, so that a window that
// quits (and deletes itself) on its own thread meanwhile is never touched.
// A window that has never run is still held by the thread that made it;
// unless that is the caller it is not waited for. True when locked.
bool lock_registered_window(BWindow *window);
}  // namespace platform

class BMessage;
// A message whose sender waits for its reply: answer is called once, with the
// first reply sent for the message or any copy of it, or with B_NO_REPLY when
// the last copy is deleted unanswered (Message.h). It may be called on any
// thread: whichever sent the reply or let the last copy go.
void platform_wait_for_reply(BMessage *message, std::function<void(const BMessage &)> answer);
