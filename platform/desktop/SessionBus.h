// The user's session bus, found the way GIO finds it, and never started.
#pragma once

#include <chrono>
#include <string>

#include "Result.h"

typedef struct _GDBusConnection GDBusConnection;  // GIO's

namespace platform {

// The address of the session bus GIO would use: $DBUS_SESSION_BUS_ADDRESS
// when set, else unix:path=$XDG_RUNTIME_DIR/bus when that socket exists.
// Its autolaunch: entries are left out, since they would start a bus of
// our own that outlives us. A failure says why when no bus is left.
Result<std::string> session_bus_address();

// A connection of our own to the bus at `address` (hello said), given up on
// after `wait`, or what went wrong. The connection does not end the process
// when it closes; the caller unrefs it.
Result<GDBusConnection *> connect_session_bus(const std::string &address, std::chrono::milliseconds wait);

// GIO's shared connection to the session bus (the one g_bus_get gives, which
// libraries such as dconf talk through), found or made within `wait`, or
// what went wrong; only when session_bus_address() names a bus that
// answers, since GIO would otherwise start one of its own. It is kept from
// ending the process when it closes: GIO would raise SIGTERM then. The
// caller unrefs it.
Result<GDBusConnection *> shared_session_bus(std::chrono::milliseconds wait);

// Connects to `address` and says hello, giving up after `wait`, or says what
// went wrong.
Result<void> session_bus_answers(const std::string &address, std::chrono::milliseconds wait);

}  // namespace platform
