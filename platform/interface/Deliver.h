// Inside the interface kit: the message of a click, a key or a pick.
#pragma once
#include "Invoker.h"

class BControl;

namespace platform {

// invoker->Invoke(message). The user sees nothing happen when the message
// cannot be delivered (its target is gone or quitting), so that is reported,
// naming what was invoked (what: "button \"OK\""). An invoker without a
// message has nothing to send, which is no trouble. Returns Invoke's result.
status_t invoke_and_report(BInvoker *invoker, BMessage *message, const char *what);

// The same for a control's own message, named by its label.
status_t invoke_control(BControl *control);

}  // namespace platform
