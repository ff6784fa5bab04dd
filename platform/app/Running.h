// Whether an application runs for this user, whatever display it is on.
//
// While it runs, an application holds a shared lock on a file named after
// its signature in the user's runtime directory ($XDG_RUNTIME_DIR when it is
// the user's own private directory; else the state directory,
// $XDG_STATE_HOME/halcyra). Several instances (one per display) hold it
// together; the lock goes with the process, however it ends. A command that
// must not run beside the application (one that would undo what the
// application keeps up) asks whether any instance holds it: that needs
// neither a display nor a bus.
#pragma once
#include <string>

#include "Result.h"

namespace platform {

// The lock file of SIGNATURE's instances; "" when there is no directory for it.
std::string running_lock_path(const char *signature);

// Takes the shared lock for the rest of the process (once; later calls do
// nothing). A lock that cannot be taken is said under HALCYRA_DEBUG only:
// the application runs all the same.
void hold_running_lock(const char *signature);

// Whether an instance of SIGNATURE holds the lock now (this process's own
// lock counts too); a failure when that cannot be told.
Result<bool> application_running(const char *signature);

}  // namespace platform
