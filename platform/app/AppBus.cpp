#include "app/AppBus.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Report.h"
#include "desktop/SessionBus.h"
#include "kernel/GLibWorker.h"

namespace platform {

namespace {

// How long a start waits for a bus that does not answer: the program runs
// without one after that.
constexpr std::chrono::milliseconds kConnectWait{1000};

struct Bus {
    GDBusConnection *connection = nullptr;
    std::unique_ptr<GLibWorker> worker;
    std::vector<std::function<void()>> hooks;
};

std::mutex gMutex;
Bus gBus;

}  // namespace

AppBus application_bus() {
    std::lock_guard<std::mutex> lock(gMutex);
    return AppBus{gBus.connection, gBus.worker.get()};
}

bool open_application_bus() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gBus.connection) return true;
    }
    Result<std::string> address = session_bus_address();
    Result<GDBusConnection *> connected =
        address ? connect_session_bus(*address, kConnectWait) : Result<GDBusConnection *>(Failure{address.Reason()});
    if (!connected) {
        report_debug("running without the session bus: %s", connected.Reason().c_str());
        return false;
    }
    GDBusConnection *connection = connected.Take();
    auto worker = std::make_unique<GLibWorker>("session bus");
    GLibWorker::Hooks hooks;
    // The close hooks, taken as they run, so that none runs twice.
    hooks.teardown = [] {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            taken.swap(gBus.hooks);
        }
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
    };
    hooks.drainFor = std::chrono::milliseconds(200);
    const bool started = worker->Start(std::move(hooks));
    if (!started) {
        report_trouble("cannot start the session bus's thread; running without the session bus");
        g_object_unref(connection);
        return false;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    gBus.connection = connection;
    gBus.worker = std::move(worker);
    report_debug("on the session bus at %s as %s", address->c_str(), g_dbus_connection_get_unique_name(connection));
    return true;
}

void on_application_bus_close(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gBus.connection) gBus.hooks.push_back(std::move(hook));
}

void close_application_bus() {
    Bus bus;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gBus.connection) return;
        bus.connection = gBus.connection;
        bus.worker = std::move(gBus.worker);
        gBus.connection = nullptr;
        // The hooks stay until the worker's teardown takes them.
    }
    // The hooks run on the worker as it stops; one that stopped in time has
    // let go of the connection.
    if (!bus.worker->Stop()) {
        report_debug("the session bus's thread did not end in time; its connection is left to the process's end");
        (void)bus.worker.release();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gBus.hooks.clear();
    }
    // What the hooks sent (a name given back, signals) goes out before the
    // connection closes; both are bounded by GDBus's own timeout.
    g_dbus_connection_flush_sync(bus.connection, nullptr, nullptr);
    g_dbus_connection_close_sync(bus.connection, nullptr, nullptr);
    g_object_unref(bus.connection);
}

}  // namespace platform
