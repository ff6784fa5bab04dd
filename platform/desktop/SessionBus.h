// The user's session bus, found the way GIO finds it, and never started.
#pragma once

#include <chrono>
#include <string>

typedef struct _GDBusConnection GDBusConnection;  // GIO's

namespace platform {

// The address of the session bus GIO would use: $DBUS_SESSION_BUS_ADDRESS
// when set, else unix:path=$XDG_RUNTIME_DIR/bus when that socket exists.
// Its autolaunch: entries are left out, since they would start a bus of
// our own that outlives us. Empty, with *why saying so, when no bus is left.
std::string session_bus_address(std::string *why);

// A connection of our own to the bus at `address` (hello said), given up on
// after `wait`; NULL with *why saying what went wrong. The connection does
// not end the process when it closes; the caller unrefs it.
GDBusConnection *connect_session_bus(const std::string &address, std::chrono::milliseconds wait, std::string *why);

// Connects to `address` and says hello, giving up after `wait`; on failure
// *why says what went wrong.
bool session_bus_answers(const std::string &address, std::chrono::milliseconds wait, std::string *why);

}  // namespace platform
