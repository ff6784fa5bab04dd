// The application's session bus: one connection of its own, made as the
// application starts (once the display is its own) and closed after its
// windows are gone, and the GLib worker thread its services run on. Every
// part of the platform that talks to the session on behalf of the running
// application (the service that owns its bus name, a status icon) uses
// this connection, never one of its own.
//
//     platform::AppBus bus = platform::application_bus();
//     if (bus) bus.worker->Post([c = bus.connection] { export_objects(c); });
//     platform::on_application_bus_close([] { unexport_objects(); });
//
// The connection is thread-safe, but what is exported or subscribed on it
// dispatches on the thread that made it: do that inside a job Posted to the
// worker. Both pointers stay valid until close_application_bus, which runs
// the close hooks on the worker before the connection goes.
#pragma once
#include <functional>

typedef struct _GDBusConnection GDBusConnection;  // GIO's

namespace platform {

class GLibWorker;

struct AppBus {
    GDBusConnection *connection = nullptr;  // the application's, never unref'd by a user
    GLibWorker *worker = nullptr;           // runs the connection's dispatch
    explicit operator bool() const { return connection != nullptr; }
};

// The application's bus; empty when there is no session bus (none in the
// environment, or it did not answer), before it was opened and after it was
// closed.
AppBus application_bus();

// Connects to the session bus (bounded) and starts the worker. BApplication's
// constructor calls it once the launch is its own; a session without a bus is
// said only under HALCYRA_DEBUG=1. True when there is a bus. Calling it again
// while open changes nothing.
bool open_application_bus();

// Runs `hook` on the worker when the bus closes, before the connection is
// flushed and closed (unexport objects, give names back). Hooks run in the
// reverse order of their registration. A hook given while no bus is open is
// dropped.
void on_application_bus_close(std::function<void()> hook);

// Runs the close hooks on the worker, flushes and closes the connection, and
// stops the worker, all within a bound. BApplication::Run calls it after the
// windows are gone; calling it with no bus open does nothing.
void close_application_bus();

}  // namespace platform
