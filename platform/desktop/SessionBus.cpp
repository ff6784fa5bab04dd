/*
 * Finds the address of the user's D-Bus session bus and opens GIO connections to it. The address
 * comes from the environment, read again on each call. GIO's shared connection is handed out only
 * after a private, throwaway connection to the same address has succeeded. The calls that connect
 * block, so a watchdog thread cancels them once their time is up, and a failure carries its reason
 * back to the caller.
 */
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
    // For example, "autolaunch:;unix:path=/tmp/b" gives "unix:path=/tmp/b". Empty pieces, as from
    // a doubled semicolon, are dropped too, and the result is empty when nothing else remains.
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

// Runs call(cancellable) on this thread, cancelled once `wait` has passed.
template <class F>
auto cancelled_after(std::chrono::milliseconds wait, F call) {
    GCancellable *cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        // The predicate covers a call that ends before this thread first takes the lock: done is
        // already true then, and nothing is cancelled.
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, wait, [&] { return done; })) g_cancellable_cancel(cancel);
    });
    auto result = call(cancel);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    // The watchdog uses this frame's locals by reference, so it must have ended before the
    // cancellable is released.
    watchdog.join();
    g_object_unref(cancel);
    return result;
}

}  // namespace

Result<std::string> session_bus_address() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        std::string usable = without_autolaunch(address);
        // A variable that is set decides the matter: with nothing but autolaunch entries in it
        // this fails, and $XDG_RUNTIME_DIR/bus is not tried.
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
            // Characters with a meaning in a D-Bus address, such as a comma or semicolon in the
            // directory's name, would otherwise break up the path.
            gchar *escaped = g_dbus_address_escape_value(path.c_str());
            std::string found = std::string("unix:path=") + escaped;
            g_free(escaped);
            return found;
        }
    }
    return Failure{"there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set, no $XDG_RUNTIME_DIR/bus)"};
}

Result<GDBusConnection *> connect_session_bus(const std::string &address, std::chrono::milliseconds wait) {
    GError *error = nullptr;
    GDBusConnection *bus = cancelled_after(wait, [&](GCancellable *cancel) {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel, &error);
    });
    if (!bus) {
        // The message is copied into the failure before the GError that owns it is freed.
        Failure failure{"the session bus at " + address + " does not answer (" +
                        (error ? error->message : "no reason given") + ")"};
        if (error) g_error_free(error);
        return failure;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

Result<GDBusConnection *> shared_session_bus(std::chrono::milliseconds wait) {
    Result<std::string> address = session_bus_address();
    if (!address) return Failure{address.Reason()};
    // GIO goes on to an autolaunch: entry of the address when the bus
    // before it does not answer.
    if (Result<void> answers = session_bus_answers(*address, wait); !answers) return Failure{answers.Reason()};
    GError *error = nullptr;
    GDBusConnection *bus =
        cancelled_after(wait, [&](GCancellable *cancel) { return g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error); });
    if (!bus) {
        Failure failure{"the session bus at " + *address + " does not answer (" +
                        (error ? error->message : "no reason given") + ")"};
        if (error) g_error_free(error);
        return failure;
    }
    // The object may already be in use elsewhere in the process, and this setting then holds for
    // those users too.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

Result<void> session_bus_answers(const std::string &address, std::chrono::milliseconds wait) {
    Result<GDBusConnection *> connected = connect_session_bus(address, wait);
    if (!connected) return Failure{connected.Reason()};
    GDBusConnection *bus = connected.Take();
    // This connection is the probe's own, so closing it leaves GIO's shared one alone.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return {};
}

}  // namespace platform
