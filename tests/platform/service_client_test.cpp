// The calls that reach a service on the session bus (call_service,
// get_service_properties), against a small peer on a private bus: its
// answer's out values and properties, and each kind of failure with the
// code a caller tells it by and the reason it says.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Service.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/StatusHost.h"

namespace {

using halcyra_test::PrivateBus;
using halcyra_test::ScopedEnv;

// Gives each test its own dbus-daemon and a small GDBus peer on it, then calls that peer through
// call_service and get_service_properties. Those functions take no bus address, so the fixture
// points DBUS_SESSION_BUS_ADDRESS at the private bus. The peer answers on a worker thread while
// the test's thread waits in the call. The bus must be up before the address is set and the peer
// connects, and TearDown undoes this in reverse.
constexpr char kName[] = "org.halcyra.Peer";
constexpr char kPath[] = "/org/halcyra/Peer";
constexpr char kInterface[] = "org.halcyra.Peer";
// In microseconds, so two seconds.
constexpr bigtime_t kWait = 2000000;

using halcyra_test::TempDir;

// Echo gives back its string and int32; Refuse fails with a D-Bus error;
// Hold never answers; the one property is Color.
class Peer {
public:
    // A constructor has no result to return, so each step that fails returns early and leaves fOk
    // false. Check ok() before relying on the peer.
    explicit Peer(const std::string &address) : fWorker("service peer") {
        fBus = halcyra_test::connect_bus(address);
        if (!fBus || !fWorker.Start()) return;
        std::mutex m;
        std::condition_variable cv;
        bool registered = false;
        fWorker.Post([&] {
            static const char xml[] =
                "<node><interface name='org.halcyra.Peer'>"
                "<method name='Echo'><arg type='s' direction='in'/><arg type='i' direction='in'/>"
                "<arg type='s' direction='out'/><arg type='i' direction='out'/></method>"
                "<method name='Refuse'/><method name='Hold'/>"
                "<property name='Color' type='s' access='read'/>"
                "</interface></node>";
            // Static, so the description is parsed once and shared by the Peer that each test
            // makes.
            static GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                   GVariant *params, GDBusMethodInvocation *invocation, gpointer data) {
                    // GDBus takes plain C callbacks, which cannot capture; the Peer comes in as
                    // the user data given at registration.
                    auto *self = static_cast<Peer *>(data);
                    // Echo's in and out arguments have the same signature, a string and an int32,
                    // so the parameter tuple serves unchanged as the answer.
                    if (g_strcmp0(method, "Echo") == 0)
                        g_dbus_method_invocation_return_value(invocation, params);
                    else if (g_strcmp0(method, "Refuse") == 0)
                        g_dbus_method_invocation_return_dbus_error(invocation, "org.halcyra.Peer.Error.Refused",
                                                                   "the peer takes no such call");
                    else
                        self->fHeld.push_back(invocation);  // answered by the destructor
                },
                [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GError **,
                   gpointer) -> GVariant * { return g_variant_new_string("#102030"); },
                nullptr,
                {}};
            // GDBus runs the handlers in the main context of the thread that registers the object.
            // Registering from the worker keeps them off the test's thread, which is blocked while
            // it waits for their answer. The id is 0 on failure.
            fObject =
                g_dbus_connection_register_object(fBus, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
            std::lock_guard<std::mutex> lock(m);
            registered = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return registered; })) return;
        lock.unlock();
        // The name is requested only after the object is registered, so whoever can reach the name
        // also finds the object behind it.
        GVariant *owned =
            halcyra_test::call_bus(fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */));
        if (!owned) return;
        guint32 answer = 0;
        g_variant_get(owned, "(u)", &answer);
        g_variant_unref(owned);
        // Both are needed: owning the name without an object would make calls fail for the wrong
        // reason.
        fOk = fObject != 0 && answer == 1;  // the primary owner
    }
    ~Peer() {
        if (fWorker.Running()) {
            fWorker.Post([this] {
                // Returning a value also gives up the invocation, so each held one is finished
                // here exactly once. Hold has no out arguments, hence the null value. It runs on
                // the worker because fHeld is filled there.
                for (GDBusMethodInvocation *i : fHeld) g_dbus_method_invocation_return_value(i, nullptr);
                if (fObject) g_dbus_connection_unregister_object(fBus, fObject);
            });
            fWorker.Stop();
        }
        // Null when the connection failed in the constructor.
        if (fBus) {
            g_dbus_connection_close_sync(fBus, nullptr, nullptr);
            g_object_unref(fBus);
        }
    }
    bool ok() const { return fOk; }

private:
    platform::GLibWorker fWorker;
    GDBusConnection *fBus = nullptr;
    guint fObject = 0;
    std::vector<GDBusMethodInvocation *> fHeld;  // on the worker's thread
    bool fOk = false;
};

class ServiceClient : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_FAIL returns from SetUp, and googletest then skips the test body but still calls
        // TearDown, where resetting null pointers does nothing.
        if (!halcyra_test::program_exists("dbus-daemon")) GTEST_FAIL() << "dbus-daemon is not installed";
        fBusDaemon = std::make_unique<PrivateBus>(fDir.path);
        ASSERT_TRUE(fBusDaemon->ok()) << "dbus-daemon did not start";
        fAddress = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", fBusDaemon->address());
        fPeer = std::make_unique<Peer>(fBusDaemon->address());
        ASSERT_TRUE(fPeer->ok()) << "the peer did not take its name";
    }
    void TearDown() override {
        fPeer.reset();
        fAddress.reset();
        fBusDaemon.reset();
    }

    // Declared first and so destroyed last, after the bus that was started in this directory.
    TempDir fDir{"halcyra-service-client"};
    std::unique_ptr<PrivateBus> fBusDaemon;
    std::unique_ptr<ScopedEnv> fAddress;
    std::unique_ptr<Peer> fPeer;
};

TEST_F(ServiceClient, AnAnswerGivesItsOutValuesAndThePropertiesTheirNames) {
    BMessage args;
    // The names "color" and "hour" do not come back: D-Bus method arguments go by position. The
    // answer's values are keyed "0" and "1" in the order they were added here, while properties
    // keep their own names.
    args.AddString("color", "#405060");
    args.AddInt32("hour", 18);
    platform::Result<BMessage> echoed = call_service(kName, kPath, kInterface, "Echo", &args, kWait);
    ASSERT_TRUE(echoed) << echoed.Reason();
    EXPECT_EQ(echoed->what, (uint32)B_REPLY);
    std::string color;
    EXPECT_EQ(echoed->FindString("0", &color), B_OK);
    EXPECT_EQ(color, "#405060");
    EXPECT_EQ(echoed->GetInt32("1", 0), 18);

    platform::Result<BMessage> properties = get_service_properties(kName, kPath, kInterface, kWait);
    ASSERT_TRUE(properties) << properties.Reason();
    std::string shown;
    EXPECT_EQ(properties->FindString("Color", &shown), B_OK);
    EXPECT_EQ(shown, "#102030");
}

// Each failure with its code and, where the code does not say it all, its
// reason.
TEST_F(ServiceClient, EachFailureSaysItsKindAndWhy) {
    BMessage unsendable;
    // Bytes 0xff and 0xfe never occur in UTF-8, which D-Bus requires of strings. The expected
    // reason names the argument by its key.
    unsendable.AddString("key", "\xff\xfe");
    struct Case {
        const char *what;
        const char *name;
        const char *method;
        const BMessage *args;
        bigtime_t timeout;
        status_t code;
        const char *reason;  // NULL: any
    } cases[] = {
        {"no one owns the name", "org.halcyra.Nobody", "Echo", nullptr, kWait, B_NAME_NOT_FOUND, nullptr},
        {"the service refuses", kName, "Refuse", nullptr, kWait, B_ERROR, "the peer takes no such call"},
        {"no answer in time", kName, "Hold", nullptr, 300000, B_TIMED_OUT, nullptr},
        {"an argument D-Bus cannot carry", kName, "Echo", &unsendable, kWait, B_BAD_VALUE,
         "the argument key cannot be sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        platform::Result<BMessage> called = call_service(c.name, kPath, kInterface, c.method, c.args, c.timeout);
        EXPECT_FALSE(called);
        EXPECT_EQ(called.Code(), c.code) << called.Reason();
        EXPECT_FALSE(called.Reason().empty());
        if (c.reason) {
            EXPECT_EQ(called.Reason(), c.reason);
        }
        // Allows twice the row's own timeout: the Hold call, given 300000 microseconds, must be
        // back within 0.6 s, the others within 4 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::microseconds(c.timeout) * 2);
    }
    // The property call must give the same code as the method call for a name without an owner.
    platform::Result<BMessage> nobody = get_service_properties("org.halcyra.Nobody", kPath, kInterface, kWait);
    EXPECT_FALSE(nobody);
    EXPECT_EQ(nobody.Code(), B_NAME_NOT_FOUND);
}

TEST_F(ServiceClient, WithoutASessionBusNoOneIsThere) {
    // Hides the fixture's address for this test while the daemon and the peer keep running, so the
    // failure comes from the missing address and not from a missing service.
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    platform::Result<BMessage> called = call_service(kName, kPath, kInterface, "Echo", nullptr, kWait);
    EXPECT_FALSE(called);
    EXPECT_EQ(called.Code(), B_NAME_NOT_FOUND);
    // The code is the same as for a name nobody owns; only the reason tells the two apart.
    EXPECT_NE(called.Reason().find("there is no session bus"), std::string::npos) << called.Reason();
}

}  // namespace
