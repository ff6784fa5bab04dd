// The application's session bus: one connection with a name of its own on a
// real private bus, its worker running the jobs and the close hooks, and a
// session without a bus giving no connection at once.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppBus.h"
#include "kernel/GLibWorker.h"
#include "support/DesktopSession.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"

using halcyra_test::DesktopSession;
using halcyra_test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// The order of steps matters: the private bus runs and its address is in the environment before
// the open, the name is owned before the close, and the daemon outlives the close so that it can
// still be asked about the name.
TEST(AppBus, OneConnectionOnTheSessionBusClosedAfterItsHooks) {
    if (!DesktopSession::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    DesktopSession session(DesktopSession::Options{.display = false, .standardServices = false, .env = {}});
    ASSERT_TRUE(session.ok()) << session.error();
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", session.BusAddress());

    ASSERT_TRUE(platform::open_application_bus());
    platform::AppBus bus = platform::application_bus();
    ASSERT_TRUE(bus);
    ASSERT_NE(bus.worker, nullptr);
    EXPECT_TRUE(bus.worker->Running());
    // A message bus gives each connection a unique name such as ":1.0", and well-known names
    // cannot start with a colon, so the first character shows that the bus has registered this
    // connection.
    const std::string unique = g_dbus_connection_get_unique_name(bus.connection);
    EXPECT_EQ(unique[0], ':') << unique;
    EXPECT_TRUE(platform::open_application_bus()) << "a second open keeps the first connection";
    EXPECT_EQ(platform::application_bus().connection, bus.connection);

    // The name a close hook gives back is gone from the bus once the close
    // returns: the hooks ran on the worker, before the connection closed.
    std::atomic<bool> owned{false};
    // The job writes to owned by reference, so the test must stay in scope until it has run. The
    // call gives up after 2000 ms, well inside the 5 s wait below.
    bus.worker->Post([&, c = bus.connection] {
        GVariant *r =
            g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.halcyra.AppBusTest", 0u), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // A failed call gives null, which must not be unreferenced. The comparison after it looks
        // only at the pointer's value, not at the released reply.
        if (r) g_variant_unref(r);
        owned = r != nullptr;
    });
    ASSERT_TRUE(halcyra_test::wait_until([&] { return owned.load(); }, 5s));
    std::vector<std::string> order;
    // Starts true and is combined with each hook's answer, so one hook off the worker leaves it
    // false whatever the other finds.
    std::atomic<bool> hooksOnWorker{true};
    platform::on_application_bus_close([&, w = bus.worker] {
        hooksOnWorker = hooksOnWorker && w->OnThread();
        order.push_back("first");
    });
    // Given last, so it runs first, while the connection can still carry the ReleaseName call.
    platform::on_application_bus_close([&, w = bus.worker, c = bus.connection] {
        hooksOnWorker = hooksOnWorker && w->OnThread();
        order.push_back("second");
        GVariant *r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", "org.halcyra.AppBusTest"), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    });
    platform::close_application_bus();
    // The local bus still holds the old pointers after the close, so the state is asked for
    // afresh.
    EXPECT_FALSE(platform::application_bus());
    EXPECT_TRUE(hooksOnWorker);
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"})) << "the hooks run last given, first run";

    std::string out;
    // gdbus is a process with its own connection, so the answer comes from the daemon and not from
    // this program's state.
    EXPECT_EQ(session.Run(
                  {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.halcyra.AppBusTest"},
                  {}, &out),
              0);
    EXPECT_NE(out.find("false"), std::string::npos) << out;
    platform::close_application_bus();  // nothing open: nothing done
}

TEST(AppBus, NoBusGivesNoConnectionAtOnce) {
    struct Case {
        const char *name;
        const char *address;
        const char *runtime;
    } const cases[] = {
        {"no address and no runtime directory", nullptr, nullptr},
        {"an address where nothing listens", "unix:path=/nonexistent/halcyra-bus", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        // With no address set, GLib looks for a socket named bus in the runtime directory, so a
        // real session could be found if only the address were cleared.
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::open_application_bus());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_FALSE(platform::application_bus());
        bool ran = false;
        // The hook refers to a local of this loop turn; if it were kept for a later close, it
        // would write to a variable that is gone.
        platform::on_application_bus_close([&] { ran = true; });
        platform::close_application_bus();
        EXPECT_FALSE(ran) << "a hook given with no bus is dropped";
    }
}

}  // namespace
