// `halcyra --sun auto` against a location service on a private bus given to
// the program as its system bus: a test service speaking GeoClue2's
// interface (the manager's GetClient and DeleteClient, the client's
// DesktopId, DesiredAccuracyLevel, Start, Stop and LocationUpdated, the
// location's Latitude and Longitude). Debian's geoclue (2.6.0) has no
// static source to give it a place, and reads its configuration only from
// /etc/geoclue/geoclue.conf, so this service stands in for it.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/DesktopSession.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/WaitUntil.h"

namespace {

using halcyra_test::DesktopSession;

// Tests run the real binary with its system bus pointed at a private bus, where a fake location
// service may or may not be present. The service runs its own GLib loop on a second thread: GDBus
// checks incoming calls against the XML below and passes them to static handlers, which answer
// according to the behaviour chosen at construction and record what the client asked for. The test
// thread reads those records under the service's public lock, after waiting for the service to own
// its name. The fixture supplies the bus, a settings directory and a fixed clock, and the tests
// compare exit status, output, the stored file and the recorded calls.
const char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
    <method name="DeleteClient"><arg name="client" type="o" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="DesiredAccuracyLevel" type="u" access="readwrite"/>
    <property name="Location" type="o" access="read"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
  </interface>
</node>)";

// GetClient hands out this one path to whoever asks, so the counters below make sense for a single
// client at a time.
constexpr char kClientPath[] = "/org/freedesktop/GeoClue2/Client/1";
constexpr char kLocationPath[] = "/org/freedesktop/GeoClue2/Client/1/Location/1";

// The test service: owns org.freedesktop.GeoClue2 on the bus at an address,
// on a thread of its own, and records what its client asked for.
class FakeGeoClue {
public:
    // Answer accepts Start and then signals a location; RefuseStart replies to Start with an
    // AccessDenied error; NeverLocate accepts Start and stays silent, which leaves the client to
    // its own time limit.
    enum class Behaviour { Answer, RefuseStart, NeverLocate };

    FakeGeoClue(const std::string &address, Behaviour behaviour, double latitude, double longitude)
        : fBehaviour(behaviour), fLatitude(latitude), fLongitude(longitude) {
        // A context of its own keeps the service off the process's default context, which nobody
        // iterates while a test blocks on the program.
        fContext = g_main_context_new();
        fLoop = g_main_loop_new(fContext, FALSE);
        // The thread starts in the constructor's body, not in the initializer list: fReady and
        // fFailed are declared after fThread, and Run uses them, so they must exist first. The
        // address is captured by value because the thread may outlive the caller's string.
        fThread = std::thread([this, address] { Run(address); });
    }
    ~FakeGeoClue() {
        // Run holds the context from its push to its pop, so while it serves, this quit is queued
        // as a source and dispatched by the loop itself. A quit posted after fReady is set but
        // before the loop is entered is therefore not lost.
        g_main_context_invoke(
            fContext,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop *>(loop));
                return G_SOURCE_REMOVE;
            },
            fLoop);
        // The join comes before the unrefs because Run uses the loop and the context up to its
        // last line.
        fThread.join();
        g_main_loop_unref(fLoop);
        g_main_context_unref(fContext);
    }
    bool WaitReady() {
        // Either flag ends the wait, so a failed start is reported at once instead of after 5 s;
        // the second test of fReady then tells success from failure or a timeout.
        return halcyra_test::wait_until([&] { return fReady.load() || fFailed.load(); }, std::chrono::seconds(5)) &&
               fReady.load();
    }

    // Guards the records below: the handlers write them on the service thread while the test reads
    // them on its own.
    std::mutex lock;
    std::string desktopId;
    guint32 accuracy = 0;
    int started = 0, stopped = 0, deleted = 0;

private:
    void Run(const std::string &address) {
        // GDBus delivers calls for a registered object on the context that is the thread's default
        // at registration, so this must precede the registrations; otherwise the handlers would
        // wait on a loop nobody runs.
        g_main_context_push_thread_default(fContext);
        GError *error = nullptr;
        // A message bus connection says Hello during setup, without which the bus would not accept
        // the name request below.
        GDBusConnection *bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (bus && node) {
            fBus = bus;
            static const GDBusInterfaceVTable vtable = {Method, GetProperty, SetProperty, {}};
            // The indexes follow the order of the interfaces in the XML: 0 the manager, 1 the
            // client, 2 the location. Reordering the XML means changing them here.
            g_dbus_connection_register_object(bus, "/org/freedesktop/GeoClue2/Manager", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_connection_register_object(bus, kClientPath, node->interfaces[1], &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(bus, kLocationPath, node->interfaces[2], &vtable, this, nullptr, nullptr);
            // The name is requested after the objects are registered, so a client that sees the
            // name also finds the objects. Calls arriving before the loop runs wait in the
            // context.
            GVariant *r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            if (r) {
                g_variant_unref(r);
                fReady = true;
            }
        }
        // Reached with fReady unset when the connection, the XML or the name request gave nothing;
        // the loop is then skipped and the thread ends by itself.
        if (!fReady) fFailed = true;
        if (error) g_error_free(error);
        if (fReady) g_main_loop_run(fLoop);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            // Closing the connection makes the bus drop the name, which lets a later step of the
            // same test run with no service present.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(fContext);
    }

    // Has no branch for unknown names, since GDBus itself rejects methods the XML does not
    // declare.
    static void Method(GDBusConnection *bus, const char *, const char *, const char *, const char *method,
                       GVariant *params, GDBusMethodInvocation *call, gpointer data) {
        auto *self = static_cast<FakeGeoClue *>(data);
        std::string m = method;
        if (m == "GetClient") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kClientPath));
        } else if (m == "DeleteClient") {
            std::lock_guard<std::mutex> l(self->lock);
            self->deleted++;
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (m == "Stop") {
            std::lock_guard<std::mutex> l(self->lock);
            self->stopped++;
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (m == "Start") {
            {
                std::lock_guard<std::mutex> l(self->lock);
                // Counted before the behaviour is looked at, so a refused Start counts too. The
                // inner scope frees the lock before the reply is sent.
                self->started++;
            }
            if (self->fBehaviour == Behaviour::RefuseStart) {
                g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "'halcyra' disallowed, no agent for UID 1000");
                return;
            }
            // The reply goes out before the signal on the same connection, so the client sees
            // Start succeed first and the location after it.
            g_dbus_method_invocation_return_value(call, nullptr);
            if (self->fBehaviour == Behaviour::Answer)
                g_dbus_connection_emit_signal(bus, nullptr, kClientPath, "org.freedesktop.GeoClue2.Client",
                                              "LocationUpdated", g_variant_new("(oo)", "/", kLocationPath), nullptr);
        }
        (void)params;
    }
    static GVariant *GetProperty(GDBusConnection *, const char *, const char *, const char *, const char *name,
                                 GError **, gpointer data) {
        auto *self = static_cast<FakeGeoClue *>(data);
        std::string n = name;
        std::lock_guard<std::mutex> l(self->lock);
        if (n == "Latitude") return g_variant_new_double(self->fLatitude);
        if (n == "Longitude") return g_variant_new_double(self->fLongitude);
        if (n == "Accuracy") return g_variant_new_double(10000);
        if (n == "DesktopId") return g_variant_new_string(self->desktopId.c_str());
        if (n == "DesiredAccuracyLevel") return g_variant_new_uint32(self->accuracy);
        // Stays "/" even after a location was signalled: the location's path is given only as the
        // second argument of LocationUpdated.
        if (n == "Location") return g_variant_new_object_path("/");
        return nullptr;
    }
    static gboolean SetProperty(GDBusConnection *, const char *, const char *, const char *, const char *name,
                                GVariant *value, GError **, gpointer data) {
        auto *self = static_cast<FakeGeoClue *>(data);
        std::string n = name;
        std::lock_guard<std::mutex> l(self->lock);
        // GDBus has already matched the value's type to the XML, so reading it as a string, or as
        // a uint32 below, fits.
        if (n == "DesktopId") self->desktopId = g_variant_get_string(value, nullptr);
        if (n == "DesiredAccuracyLevel") self->accuracy = g_variant_get_uint32(value);
        return TRUE;
    }

    // These three are set before the thread starts and not changed afterwards, which is why Method
    // may read the behaviour without the lock.
    Behaviour fBehaviour;
    double fLatitude, fLongitude;
    GMainContext *fContext = nullptr;
    GMainLoop *fLoop = nullptr;
    GDBusConnection *fBus = nullptr;
    std::thread fThread;
    // Atomic because WaitReady polls them from the test thread without taking the lock.
    std::atomic<bool> fReady{false}, fFailed{false};
};

// libfaketime comes before the sanitizer's runtime in a sanitizer build.
std::string asan_options() {
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Options already in the environment are kept in front: "a=1" gives
    // "ASAN_OPTIONS=a=1:verify_asan_link_order=0", and an unset variable gives the last part
    // alone.
    return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

class SunAuto : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DesktopSession::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
        if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
        // Without the standard services, the only GeoClue a test can meet is the fake it starts
        // itself.
        session = std::make_unique<DesktopSession>(
            DesktopSession::Options{.display = false, .standardServices = false, .env = {}});
        ASSERT_TRUE(session->ok()) << session->error();
        // The program reports a missing settings directory instead of storing, as the last test
        // shows, so it has to exist beforehand.
        std::filesystem::create_directories(session->ConfigDir());
    }
    halcyra_test::CommandResult sun_auto() {
        // The fixed date and zone make the printed sunrise and sunset repeatable. The monotonic
        // clock is left real, so that the program's 10 s wait can really elapse.
        return halcyra_test::run_command(
            {HALCYRA_BINARY, "--sun", "auto"},
            session->Env({"DBUS_SYSTEM_BUS_ADDRESS=" + session->BusAddress(), "TZ=Europe/Amsterdam",
                          "LD_PRELOAD=" + halcyra_test::faketime_library(), "FAKETIME=2026-12-21 12:00:00",
                          "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1", asan_options()}),
            false, std::chrono::seconds(20));
    }
    std::string stored() const { return halcyra_test::read_file(session->ConfigDir() + "/Halcyra sun"); }
    std::unique_ptr<DesktopSession> session;
};

TEST_F(SunAuto, ThePlaceComesFromTheLocationServiceAtACitysAccuracy) {
    FakeGeoClue geoclue(session->BusAddress(), FakeGeoClue::Behaviour::Answer, 52.3676, 4.9041);
    ASSERT_TRUE(geoclue.WaitReady());
    const auto r = sun_auto();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "sun auto stored (52.3676,4.9041): today there the sun rises at 08:48 and sets at 16:28\n");
    // The file keeps both the word auto and the place found, so there is a last place to fall back
    // on when a later lookup fails.
    EXPECT_EQ(stored(), "auto 52.3676,4.9041\n");
    // The client's end reaches the service after the program is gone.
    EXPECT_TRUE(halcyra_test::wait_until([&] {
        std::lock_guard<std::mutex> l(geoclue.lock);
        return geoclue.stopped == 1 && geoclue.deleted == 1;
    }));
    // Taken only after the wait, whose predicate locks the same non-recursive mutex. Being
    // declared after geoclue, it is also released before the destructor joins the service thread.
    std::lock_guard<std::mutex> l(geoclue.lock);
    EXPECT_EQ(geoclue.desktopId, "halcyra");
    EXPECT_EQ(geoclue.accuracy, 4u) << "GClueAccuracyLevel CITY";
    EXPECT_EQ(geoclue.started, 1);
}

// A refusal, no service at all, and a service that never gives a place
// (within the 10 s) are one line each: the last place stays, status 1.
TEST_F(SunAuto, WithoutAnAnswerTheLastPlaceStays) {
    // The file begins as a plain place without auto. The first failed run must turn it into "auto
    // -33.8688,151.2093": the choice is stored although no new place came, and the later runs must
    // leave it so.
    ASSERT_TRUE(halcyra_test::write_file(session->ConfigDir() + "/Halcyra sun", "-33.8688,151.2093\n"));
    const std::string kept = "the last place, -33.8688,151.2093, stays\n";
    {
        FakeGeoClue geoclue(session->BusAddress(), FakeGeoClue::Behaviour::RefuseStart, 0, 0);
        ASSERT_TRUE(geoclue.WaitReady());
        const auto r = sun_auto();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The service's own error text is expected word for word inside the program's line,
        // followed by the place that is kept.
        EXPECT_EQ(r.err,
                  "halcyra: --sun auto: the location service (GeoClue) refused Start: 'halcyra' disallowed, no agent "
                  "for UID 1000: " +
                      kept);
        EXPECT_EQ(stored(), "auto -33.8688,151.2093\n");
    }
    {
        // The fake from the block above has been destroyed by now, so nothing owns the service's
        // name.
        const auto r = sun_auto();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "halcyra: --sun auto: there is no location service (GeoClue) on the system bus: " + kept);
        EXPECT_EQ(stored(), "auto -33.8688,151.2093\n");
    }
    {
        FakeGeoClue geoclue(session->BusAddress(), FakeGeoClue::Behaviour::NeverLocate, 0, 0);
        ASSERT_TRUE(geoclue.WaitReady());
        // Timed by the test's own steady clock. The bounds allow for a timer slightly under 10 s
        // and for up to 5 s of start and clean-up; a program that gave up early would fall below
        // 9.5.
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = sun_auto();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "halcyra: --sun auto: the location service (GeoClue) gave no place within 10 s: " + kept);
        EXPECT_EQ(stored(), "auto -33.8688,151.2093\n");
        EXPECT_GE(waited, 9.5);
        EXPECT_LT(waited, 15.0);
        // Giving up must still release the client: one Stop and one DeleteClient, just as after a
        // successful answer.
        EXPECT_TRUE(halcyra_test::wait_until([&] {
            std::lock_guard<std::mutex> l(geoclue.lock);
            return geoclue.stopped == 1 && geoclue.deleted == 1;
        })) << "the client is stopped and deleted after the wait";
    }
}

// No place and nowhere to store the choice: both reasons on one line.
TEST_F(SunAuto, WithoutAPlaceOrASettingsDirectoryBothAreSaid) {
    std::filesystem::remove_all(session->ConfigDir());
    const auto r = sun_auto();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "halcyra: --sun auto: there is no location service (GeoClue) on the system bus; and it cannot be "
              "stored: the settings directory was not found\n");
    // The failed run must not have created the directory either.
    EXPECT_FALSE(std::filesystem::exists(session->ConfigDir()));
}

}  // namespace
