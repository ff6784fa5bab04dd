// The status icon on a private session bus, read as a host reads it: what
// it registers and with whom (a watcher that starts late or again), its
// properties and its menu, the messages a click and an activation deliver,
// the signals that tell of changes, and silence with no watcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/StatusNotifier.h"
#include "desktop/SessionBus.h"
#include "kernel/GLibWorker.h"
#include "support/Files.h"
#include "support/StatusHost.h"
#include "support/Stderr.h"

namespace {

using halcyra_test::ItemProbe;
using halcyra_test::MiniWatcher;
using halcyra_test::PrivateBus;
using halcyra_test::wait_until;
using namespace std::chrono;

using halcyra_test::TempDir;

// Each test starts a private bus daemon and looks at the icon from outside, through probes,
// watchers and clients that connect by the daemon's address. Calls travel over the bus to the
// icon, and the messages they cause come back through a callback into a list guarded by a mutex.
// Replies, signals and deliveries arrive in their own time, so the tests poll for up to two
// seconds before they compare. The fixture needs the bus, the connection and the running worker
// before an icon can start, and it takes them down with the icon first.
enum : uint32 { kShow = 'show', kPause = 'paus', kQuit = 'quit', kActivate = 'actv' };

// A status icon on its own connection and worker, as an application has it,
// with the messages it delivered.
class StatusIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing daemon is a failure and not a skip, so these tests cannot drop out unnoticed.
        if (!halcyra_test::program_exists("dbus-daemon")) GTEST_FAIL() << "dbus-daemon is not installed";
        fBusDaemon = std::make_unique<PrivateBus>(fDir.path);
        ASSERT_TRUE(fBusDaemon->ok()) << "dbus-daemon did not start";
        platform::Result<GDBusConnection *> connected =
            platform::connect_session_bus(fBusDaemon->address(), seconds(2));
        ASSERT_TRUE(connected) << connected.Reason();
        // Take hands the connection over to the fixture, which gives up its reference in TearDown.
        fBus = connected.Take();
        fUnique = g_dbus_connection_get_unique_name(fBus);
        ASSERT_TRUE(fWorker.Start());
    }
    // The icon was handed both the worker and the connection, so it goes first, then the worker
    // stops, and the connection is released last. This also runs when an assertion ended SetUp
    // early, hence the check for a null connection.
    void TearDown() override {
        fIcon.reset();
        fWorker.Stop();
        if (fBus) g_object_unref(fBus);
    }

    // Gives back an icon that is configured but not started, so a test can still change it or
    // bring up a watcher before calling Start. The fixture keeps ownership.
    platform::StatusNotifier &MakeIcon() {
        fIcon = std::make_unique<platform::StatusNotifier>(
            fBus, fWorker,
            platform::StatusNotifier::Options{.id = "halcyra", .iconName = "halcyra", .title = "Halcyra"},
            [this](const BMessage &m) {
                // The test's thread reads this list while deliveries may come from another one.
                // Messages are kept in the order of arrival, which the click test relies on.
                std::lock_guard<std::mutex> lock(fMutex);
                fDelivered.push_back(m.what);
            });
        fIcon->SetToolTip("Halcyra \u2014 #102030", "");
        fIcon->SetActivation(BMessage(kActivate));
        // Positions 0, 1 and 2 here become menu ids 1, 2 and 3 on the bus, where 0 is the root of
        // the menu.
        fIcon->SetItems({{"Show", BMessage(kShow)}, {"Pause", BMessage(kPause)}, {"Quit", BMessage(kQuit)}});
        return *fIcon;
    }
    // Returns a copy made under the lock, so callers can compare it at leisure while more messages
    // arrive.
    std::vector<uint32> Delivered() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fDelivered;
    }
    // Waits for at least n messages; a surplus is caught by the exact comparison that the caller
    // makes afterwards.
    bool DeliveredCount(size_t n) {
        return wait_until([&] { return Delivered().size() >= n; }, seconds(2));
    }
    // The bus name and the object path joined, as in ":1.5/StatusNotifierItem". It is what a
    // watcher lists and what a probe takes to find the item.
    std::string Registered() { return fUnique + "/StatusNotifierItem"; }

    TempDir fDir{"halcyra-status"};
    std::unique_ptr<PrivateBus> fBusDaemon;
    GDBusConnection *fBus = nullptr;
    std::string fUnique;
    platform::GLibWorker fWorker{"status icon test"};
    // Members are destroyed in reverse order, so the mutex and the list below would go before the
    // icon whose callback uses them. TearDown resets the icon explicitly to avoid that.
    std::unique_ptr<platform::StatusNotifier> fIcon;
    std::mutex fMutex;
    std::vector<uint32> fDelivered;
};

TEST_F(StatusIconTest, RegistersByPathAndReadsAsAHostExpects) {
    // Here the watcher is on the bus before the icon starts; the opposite order has a test of its
    // own.
    MiniWatcher watcher(fBusDaemon->address());
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(MakeIcon().Start());
    ASSERT_TRUE(wait_until([&] { return !watcher.Items().empty(); }, seconds(2))) << "the icon never registered";
    EXPECT_EQ(watcher.Items(), std::vector<std::string>{Registered()});

    ItemProbe probe(fBusDaemon->address(), Registered());
    ASSERT_TRUE(probe.ok());
    struct Case {
        const char *name;
        const char *iface;
        const char *path;  // "" for the item
        const char *want;  // GVariant's text
    };
    // The expected texts carry types where the value alone would not show them: an empty array is
    // printed as @a(iiay) [], and an object path and an unsigned number have their type in front.
    const Case cases[] = {
        {"Category", "org.kde.StatusNotifierItem", "", "'ApplicationStatus'"},
        {"Id", "org.kde.StatusNotifierItem", "", "'halcyra'"},
        {"Title", "org.kde.StatusNotifierItem", "", "'Halcyra'"},
        {"Status", "org.kde.StatusNotifierItem", "", "'Active'"},
        {"IconName", "org.kde.StatusNotifierItem", "", "'halcyra'"},
        {"IconPixmap", "org.kde.StatusNotifierItem", "", "@a(iiay) []"},
        {"ItemIsMenu", "org.kde.StatusNotifierItem", "", "false"},
        {"Menu", "org.kde.StatusNotifierItem", "", "objectpath '/MenuBar'"},
        {"ToolTip", "org.kde.StatusNotifierItem", "", "('halcyra', @a(iiay) [], 'Halcyra \u2014 #102030', '')"},
        {"Version", "com.canonical.dbusmenu", "/MenuBar", "uint32 3"},
        {"TextDirection", "com.canonical.dbusmenu", "/MenuBar", "'ltr'"},
        {"Status", "com.canonical.dbusmenu", "/MenuBar", "'normal'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probe.PropertyText(c.name, c.iface, c.path), c.want) << c.iface << "." << c.name;

    std::vector<std::string> want = {"1 Show", "2 Pause", "3 Quit"};
    EXPECT_EQ(probe.MenuItems(), want);
    EXPECT_TRUE(probe.AboutToShow());
}

TEST_F(StatusIconTest, MenuLayoutPartsAndPropertiesAsAsked) {
    platform::StatusNotifier &icon = MakeIcon();
    // Replaces the three items from MakeIcon before the start, so the layouts below hold ids 1 and
    // 2 only and 3 is an unknown id.
    icon.SetItems({{"Show_me", BMessage(kShow)}, {"Quit", BMessage(kQuit)}});
    ASSERT_TRUE(icon.Start());
    // No watcher runs in this test. The probe reaches the item directly by its bus name and path,
    // which works without registration.
    ItemProbe probe(fBusDaemon->address(), Registered());
    ASSERT_TRUE(wait_until([&] { return !probe.MenuItems().empty(); }, seconds(2)));
    struct Case {
        GVariant *args;    // GetLayout's
        const char *want;  // the layout, or "error"
    };
    const gchar *labelOnly[] = {"label", nullptr};
    // An empty list of names asks for every property, as the first layout below shows.
    const gchar *none[] = {nullptr};
    // The arguments are the parent's id, the depth and the wanted properties. Depth -1 takes the
    // whole subtree, 0 the node without its children and 1 its direct children. The root has no
    // label, so asking for labels alone leaves its own properties empty.
    const Case cases[] = {
        // An underscore of the label's own is doubled (a single one marks the access key).
        {g_variant_new("(ii^as)", 0, -1, none),
         "(0, {'children-display': <'submenu'>}, [<(1, {'label': <'Show__me'>, 'enabled': <true>, 'visible': "
         "<true>, 'type': <'standard'>}, @av [])>, <(2, {'label': <'Quit'>, 'enabled': <true>, 'visible': <true>, "
         "'type': <'standard'>}, @av [])>])"},
        {g_variant_new("(ii^as)", 0, 0, none), "(0, {'children-display': <'submenu'>}, @av [])"},
        {g_variant_new("(ii^as)", 0, 1, labelOnly),
         "(0, @a{sv} {}, [<(1, {'label': <'Show__me'>}, @av [])>, <(2, {'label': <'Quit'>}, @av [])>])"},
        {g_variant_new("(ii^as)", 2, -1, labelOnly), "(2, {'label': <'Quit'>}, @av [])"},
        {g_variant_new("(ii^as)", 3, -1, none), "error"},
        {g_variant_new("(ii^as)", -1, -1, none), "error"},
    };
    GDBusConnection *client = halcyra_test::connect_bus(fBusDaemon->address());
    ASSERT_NE(client, nullptr);
    for (const Case &c : cases) {
        // Printed before the call, because g_variant_new returned a floating reference that the
        // call may consume.
        gchar *asked = g_variant_print(c.args, FALSE);
        std::string error;
        GVariant *r =
            halcyra_test::call_bus(client, fUnique, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", c.args, &error);
        std::string got = "error";
        if (r) {
            // The reply is a pair of revision and layout; only the layout is compared, so the
            // expected texts do not depend on the revision.
            GVariant *layout = g_variant_get_child_value(r, 1);
            gchar *text = g_variant_print(layout, TRUE);
            got = text;
            g_free(text);
            g_variant_unref(layout);
            g_variant_unref(r);
        }
        EXPECT_EQ(got, c.want) << "GetLayout" << asked << (error.empty() ? "" : ": " + error);
        g_free(asked);
    }

    // Properties of a group, as hosts ask after ItemsPropertiesUpdated.
    const gint32 ids[] = {2, 1, 9};
    // Ids 2, 1 and 9 are asked for. The answer keeps that order and leaves out the unknown 9
    // without an error, whereas GetLayout refuses an unknown parent.
    GVariant *r = halcyra_test::call_bus(
        client, fUnique, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
        g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)), labelOnly));
    ASSERT_NE(r, nullptr);
    gchar *text = g_variant_print(r, FALSE);
    EXPECT_STREQ(text, "([(2, {'label': <'Quit'>}), (1, {'label': <'Show__me'>})],)");
    g_free(text);
    g_variant_unref(r);
    g_object_unref(client);
}

TEST_F(StatusIconTest, ClicksAndActivationDeliverTheirMessages) {
    ASSERT_TRUE(MakeIcon().Start());
    ItemProbe probe(fBusDaemon->address(), Registered());
    ASSERT_TRUE(wait_until([&] { return probe.MenuItems().size() == 3; }, seconds(2)));

    struct Case {
        int id;
        const char *event;
        bool accepted;
        std::vector<uint32> delivered;  // all so far
    };
    // The lists add up from row to row: after "clicked" on 3 and then on 1 they hold kQuit, kShow.
    // A hover is accepted but adds nothing, and the unknown id 7 is refused.
    const Case cases[] = {
        {3, "clicked", true, {kQuit}},
        {1, "clicked", true, {kQuit, kShow}},
        {2, "hovered", true, {kQuit, kShow}},  // nothing to do
        {2, "clicked", true, {kQuit, kShow, kPause}},
        {7, "clicked", false, {kQuit, kShow, kPause}},
    };
    for (const Case &c : cases) {
        std::string error;
        // The reply to the click and the delivery of its message are separate events, so a good
        // reply does not yet mean that the message is in the list.
        EXPECT_EQ(probe.Click(c.id, &error, c.event), c.accepted) << c.id << " " << c.event << ": " << error;
        // A message that should not have come shows in the next case's list.
        wait_until([&] { return Delivered() == c.delivered; }, seconds(2));
        EXPECT_EQ(Delivered(), c.delivered) << c.id << " " << c.event;
    }
    EXPECT_TRUE(probe.Activate());
    ASSERT_TRUE(DeliveredCount(4));
    EXPECT_EQ(Delivered(), (std::vector<uint32>{kQuit, kShow, kPause, kActivate}));

    // Once stopped, the item is gone and nothing more is delivered.
    fIcon->Stop();
    std::string error;
    // The probe still has its own connection, so these calls fail because the item no longer
    // answers, and the count stays at four.
    EXPECT_FALSE(probe.Click(1, &error));
    EXPECT_FALSE(probe.Activate());
    EXPECT_EQ(Delivered().size(), 4u);
}

TEST_F(StatusIconTest, ChangesAreSignalledToTheHosts) {
    platform::StatusNotifier &icon = MakeIcon();
    ASSERT_TRUE(icon.Start());
    ItemProbe probe(fBusDaemon->address(), Registered());
    uint32_t before = 0;
    // Also stores the layout's revision in before, to be compared once a label has changed.
    ASSERT_TRUE(wait_until([&] { return probe.MenuItems(&before).size() == 3; }, seconds(2)));

    // The tooltip follows the colour; the same one again says nothing.
    icon.SetToolTip("Halcyra \u2014 #405060", "");
    ASSERT_TRUE(wait_until([&] { return probe.SawSignal("NewToolTip"); }, seconds(2)));
    // The signal says only that something changed; a host then reads the property again, as is
    // done here.
    EXPECT_EQ(probe.PropertyText("ToolTip"), "('halcyra', @a(iiay) [], 'Halcyra \u2014 #405060', '')");
    icon.SetTitle("Halcyra 2");
    ASSERT_TRUE(wait_until([&] { return probe.SawSignal("NewTitle"); }, seconds(2)));
    EXPECT_EQ(probe.PropertyText("Title"), "'Halcyra 2'");

    // Pause becomes Resume: the item's properties and the layout's revision.
    probe.ForgetSignals();
    // Set again ahead of the label on purpose. If it were signalled, that would come before
    // LayoutUpdated, so waiting for the latter is enough to rule it out.
    icon.SetToolTip("Halcyra \u2014 #405060", "");
    // Position 1 is menu id 2, the id that the signal below carries.
    icon.SetItem(1, "Resume");
    ASSERT_TRUE(wait_until([&] { return probe.SawSignal("LayoutUpdated"); }, seconds(2)));
    uint32_t after = 0;
    EXPECT_EQ(probe.MenuItems(&after), (std::vector<std::string>{"1 Show", "2 Resume", "3 Quit"}));
    // A growing revision is how a host can tell that the layout it holds is out of date.
    EXPECT_GT(after, before);
    std::vector<std::string> seen = probe.Signals();
    // The changed properties are announced first and the new layout last. The 0 in LayoutUpdated
    // is the root, so the whole menu is meant.
    EXPECT_EQ(seen.front(), "ItemsPropertiesUpdated([(2, {'label': <'Resume'>})], [])") << testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), "LayoutUpdated(" + std::to_string(after) + ", 0)") << testing::PrintToString(seen);
    for (const std::string &s : seen) EXPECT_NE(s.rfind("NewToolTip", 0), 0u) << "the same tooltip was signalled";

    // A new language relabels every item.
    probe.ForgetSignals();
    // Only the labels differ; the ids stay 1 to 3, in the same order.
    icon.SetItems({{"Afficher", BMessage(kShow)}, {"Reprendre", BMessage(kPause)}, {"Quitter", BMessage(kQuit)}});
    ASSERT_TRUE(wait_until([&] { return probe.SawSignal("LayoutUpdated"); }, seconds(2)));
    EXPECT_EQ(probe.MenuItems(), (std::vector<std::string>{"1 Afficher", "2 Reprendre", "3 Quitter"}));
}

TEST_F(StatusIconTest, AWatcherThatComesLaterOrAgainGetsTheItem) {
    // Capturing starts before the icon does and is read after the icon is gone, so output from its
    // start, its waiting and its end would all be seen.
    halcyra_test::StderrCapture err;
    ASSERT_TRUE(MakeIcon().Start());
    // No watcher yet: the icon waits, quietly.
    GDBusConnection *client = halcyra_test::connect_bus(fBusDaemon->address());
    ASSERT_NE(client, nullptr);
    ItemProbe probe(fBusDaemon->address(), Registered());
    // Once the menu answers, the item is known to be up, so the empty registration list below is
    // not just a matter of asking too early.
    ASSERT_TRUE(wait_until([&] { return probe.MenuItems().size() == 3; }, seconds(2)));
    EXPECT_TRUE(halcyra_test::registered_items(client).empty());

    // The watcher is destroyed at the end of each pass. The first pass is therefore a watcher that
    // comes late, the second one that went away and came back.
    for (int start = 0; start < 2; start++) {
        MiniWatcher watcher(fBusDaemon->address());
        ASSERT_TRUE(watcher.ok()) << "start " << start;
        EXPECT_TRUE(wait_until([&] { return watcher.Items() == std::vector<std::string>{Registered()}; }, seconds(2)))
            << "start " << start << ": " << testing::PrintToString(watcher.Items());
        EXPECT_EQ(halcyra_test::registered_items(client), std::vector<std::string>{Registered()});
    }
    g_object_unref(client);
    fIcon.reset();
    EXPECT_EQ(err.Take(), "");
}

TEST_F(StatusIconTest, WithNoWatcherNothingIsRegisteredAndNothingSaid) {
    halcyra_test::StderrCapture err;
    {
        platform::StatusNotifier &icon = MakeIcon();
        ASSERT_TRUE(icon.Start());
        ItemProbe probe(fBusDaemon->address(), Registered());
        ASSERT_TRUE(wait_until([&] { return probe.MenuItems().size() == 3; }, seconds(2)));
        icon.SetToolTip("Halcyra \u2014 #000000", "");
        icon.SetItem(1, "Resume");
        // Changes are signalled on the bus even though no watcher has listed the item.
        EXPECT_TRUE(wait_until([&] { return probe.SawSignal("LayoutUpdated"); }, seconds(2)));
        fIcon.reset();
    }
    GDBusConnection *client = halcyra_test::connect_bus(fBusDaemon->address());
    ASSERT_NE(client, nullptr);
    // Asks the bus daemon itself whether anyone owns the watcher's name, which confirms that the
    // icon really ran without one.
    GVariant *owner =
        halcyra_test::call_bus(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    ASSERT_NE(owner, nullptr);
    // Starts as TRUE, so the check passes only if the reply really said no.
    gboolean has = TRUE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    EXPECT_FALSE(has);
    g_object_unref(client);
    EXPECT_EQ(err.Take(), "");
}

TEST_F(StatusIconTest, StartsOnceAndOnlyOnARunningWorker) {
    // This worker is never started, which is the reason for the refusal below. It is declared
    // before the icon that refers to it and so outlives it.
    platform::GLibWorker idle("idle worker");
    platform::StatusNotifier early(fBus, idle, {.id = "x", .iconName = "x", .title = "x"}, [](const BMessage &) {});
    EXPECT_FALSE(early.Start());
    platform::StatusNotifier &icon = MakeIcon();
    EXPECT_TRUE(icon.Start());
    // A second start of a running icon is refused and not repeated.
    EXPECT_FALSE(icon.Start());
}

}  // namespace
