#include "desktop/SessionBus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The entries of a D-Bus address list other than autolaunch: ones.
std::string without_autolaunch(const char *address) {
    std::string usable;
    gchar **entries = g_strsplit(address, ";", -1);
    for (gchar **e = entries; *e; e++) {
        if (!**e || g_str_has_prefix(*e, "autolaunch:")) continue;
        if (!usable.empty()) usable += ";";
        usable += *e;
    }
    g_strfreev(entries);
    return usable;
}

}  // namespace

Result<std::string> session_bus_address() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        std::string usable = without_autolaunch(address);
        if (usable.empty())
            return Failure{std::string("the session bus address names no bus that is running (") + address + ")"};
        return usable;
    }
    // The bus a session manager starts for the user; a relative
    // $XDG_RUNTIME_DIR is not one to use.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string path = std::string(runtime) + "/bus";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar *escaped = g_dbus_address_escape_value(path.c_str());
            std::string found = std::string("unix:path=") + escaped;
            g_free(escaped);
            return found;
        }
    }
    return Failure{"there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set, no $XDG_RUNTIME_DIR/bus)"};
}

Result<GDBusConnection *> connect_session_bus(const std::string &address, std::chrono::milliseconds wait) {
    GCancellable *cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, wait, [&] { return done; })) g_cancellable_cancel(cancel);
    });
    GError *error = nullptr;
    GDBusConnection *bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancel, &error);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    g_object_unref(cancel);
    if (!bus) {
        Failure failure{"the session bus at " + address + " does not answer (" +
                        (error ? error->message : "no reason given") + ")"};
        if (error) g_error_free(error);
        return failure;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

Result<void> session_bus_answers(const std::string &address, std::chrono::milliseconds wait) {
    Result<GDBusConnection *> connected = connect_session_bus(address, wait);
    if (!connected) return Failure{connected.Reason()};
    GDBusConnection *bus = connected.Take();
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return {};
}

}  // namespace platform
