// What a status area sees of a status icon, for tests: a private session
// bus, a minimal StatusNotifierWatcher that records who registered, and a
// probe that reads an item and its dbusmenu as a host would (properties,
// the layout, clicks, Activate) and records the signals the item sends.
//
// Header-only; needs GIO. Every call is bounded (2 s).
#pragma once

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/GLibWorker.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// A connection of its own to the bus at address; NULL on failure.
inline GDBusConnection *connect_bus(const std::string &address) {
    GError *error = nullptr;
    // The message-bus flag makes GIO send Hello and obtain a unique name; without it the
    // connection would be treated as a plain peer link and calls to named services would not work.
    GDBusConnection *bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (error) g_error_free(error);
    // With exit-on-close on, GIO raises SIGTERM when the bus goes away, which would end the whole
    // test run.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// A dbus-daemon of its own in dir; stopped with the object.
class PrivateBus {
public:
    // The daemon prints its address as one line on descriptor 1, and the write end of a pipe is
    // handed over for that. The constructor collects the line byte by byte, so the object is
    // usable as soon as it returns. When the pipe or the daemon fails before a byte is printed,
    // fAddress stays empty and ok() is false.
    explicit PrivateBus(const std::string &dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        fPid = spawn_process(
            {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + dir + "/bus"}, {},
            fds[1]);
        // The parent's copy of the write end must go first: while it is open, a daemon that exits
        // early would never produce end-of-file, and the loop below would run for its full 5 s.
        close(fds[1]);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char c;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            // The 50 ms slice lets the loop look at its deadline again even when the daemon prints
            // nothing.
            if (poll(&p, 1, 50) <= 0) continue;
            // A read of 0 bytes is end-of-file, so the daemon's exit ends the loop just as the
            // newline does. The newline itself is not stored.
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            fAddress += c;
        }
        close(fds[0]);
    }
    ~PrivateBus() { stop_process(fPid); }
    bool ok() const { return !fAddress.empty(); }
    const std::string &address() const { return fAddress; }

private:
    pid_t fPid = -1;
    std::string fAddress;
};

// A call with a bound; NULL (and *error) on failure.
inline GVariant *call_bus(GDBusConnection *bus, const std::string &dest, const std::string &path, const char *iface,
                          const char *method, GVariant *args, std::string *error = nullptr) {
    // The reply's type is not checked here, so the format string with which a caller unpacks it
    // has to match the method's signature. Floating args are consumed by the call; the reply
    // belongs to the caller, who unrefs it. *error is written on failure and left as it was on
    // success.
    GError *e = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (e) {
        if (error) *error = e->message;
        g_error_free(e);
    }
    return reply;
}

// The strings of an as.
inline std::vector<std::string> strings_of(GVariant *strv) {
    std::vector<std::string> out;
    if (!strv) return out;
    gsize n = 0;
    // The array is newly allocated, but its strings still belong to strv. They are copied into
    // out, and then g_free releases the array alone; g_strfreev would free memory that the variant
    // owns.
    const gchar **all = g_variant_get_strv(strv, &n);
    for (gsize i = 0; i < n; i++) out.push_back(all[i]);
    g_free(all);
    return out;
}

// The smallest watcher a host runs: owns org.kde.StatusNotifierWatcher,
// takes RegisterStatusNotifierItem as KDE's does (a path names the item on
// the caller's connection) and lists what it took.
class MiniWatcher {
public:
    // The object is exported from a closure on the worker, because GIO delivers method calls in
    // the main context that is the thread default where the registration is made. The constructor
    // waits for that closure, so the name has been asked for before a test goes on.
    explicit MiniWatcher(const std::string &address) : fWorker("mini watcher") {
        fBus = connect_bus(address);
        if (!fBus) return;
        fWorker.Start();
        std::mutex m;
        bool owned = false;
        fWorker.Post([&] {
            static const char xml[] =
                "<node><interface name='org.kde.StatusNotifierWatcher'>"
                "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
                "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
                "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                "<property name='ProtocolVersion' type='i' access='read'/>"
                "</interface></node>";
            // Parsed once and kept for the life of the process, since each watcher's registration
            // uses interfaces[0] out of it.
            static GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
            // The handlers capture nothing, so they convert to the C function pointers GIO wants;
            // the instance reaches them as user data, the `this` given at registration. The setter
            // is null because the XML declares its properties read-only.
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *method,
                   GVariant *params, GDBusMethodInvocation *invocation, gpointer data) {
                    auto *self = static_cast<MiniWatcher *>(data);
                    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                        const gchar *service = nullptr;
                        g_variant_get(params, "(&s)", &service);
                        // From sender :1.5, the service "/org/x/Item" becomes ":1.5/org/x/Item",
                        // while "org.x.Item" becomes "org.x.Item/StatusNotifierItem". Both forms
                        // are what ItemProbe splits again at the first slash.
                        std::string id = service[0] == '/' ? std::string(sender) + service
                                                           : std::string(service) + "/StatusNotifierItem";
                        std::lock_guard<std::mutex> lock(self->fMutex);
                        // Entries are neither merged nor removed: an item that registers twice is
                        // listed twice, and one whose process has ended stays listed.
                        self->fItems.push_back(id);
                    }
                    // Both declared methods return nothing, so a host's registration is answered
                    // here too, without being recorded.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GError **,
                   gpointer data) -> GVariant * {
                    auto *self = static_cast<MiniWatcher *>(data);
                    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
                        std::lock_guard<std::mutex> lock(self->fMutex);
                        GVariantBuilder b;
                        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
                        for (const std::string &i : self->fItems) g_variant_builder_add(&b, "s", i.c_str());
                        return g_variant_builder_end(&b);
                    }
                    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                    // ProtocolVersion is what remains here, as GIO itself rejects properties that
                    // the XML does not declare.
                    return g_variant_new_int32(0);
                },
                nullptr,
                {}};
            // Exported before the name is requested: a client that sees the name appear may call
            // at once, and must find the object there.
            fObject = g_dbus_connection_register_object(fBus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                        this, nullptr, nullptr);
            GVariant *r = g_dbus_connection_call_sync(
                fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            // Reply 1 means this connection is now the primary owner. A failed call leaves 0, and
            // a name held by someone else gives 3 because queueing is off; in both cases ok() is
            // false.
            guint32 result = 0;
            if (r) {
                g_variant_get(r, "(u)", &result);
                g_variant_unref(r);
            }
            std::lock_guard<std::mutex> lock(m);
            owned = result == 1;
            // Set under the same lock as owned, so once the waiting constructor sees fStarted,
            // owned has its final value.
            fStarted = true;
        });
        wait_until([&] {
            std::lock_guard<std::mutex> lock(m);
            return fStarted;
        });
        fOk = owned;
    }
    ~MiniWatcher() {
        // Without a connection the constructor returned before starting the worker, so there is
        // nothing to undo.
        if (fBus) {
            fWorker.Post([this] { g_dbus_connection_unregister_object(fBus, fObject); });
            // Stopped by hand, not left to fWorker's own destructor: fMutex and fItems are
            // declared after fWorker and so are destroyed before it, and a handler still running
            // would use them.
            fWorker.Stop();
            g_dbus_connection_close_sync(fBus, nullptr, nullptr);
            g_object_unref(fBus);
        }
    }
    bool ok() const { return fOk; }
    std::vector<std::string> Items() {
        // Handlers append from the worker, so callers get a copy taken under the lock.
        std::lock_guard<std::mutex> lock(fMutex);
        return fItems;
    }

private:
    platform::GLibWorker fWorker;
    GDBusConnection *fBus = nullptr;
    guint fObject = 0;
    bool fOk = false, fStarted = false;
    std::mutex fMutex;
    std::vector<std::string> fItems;
};

// A host's view of one item, "service/path" as the watcher lists it.
class ItemProbe {
public:
    ItemProbe(const std::string &address, const std::string &registered) : fWorker("item probe") {
        // ":1.5/org/x/Item" gives the service ":1.5" and the path "/org/x/Item". With no slash,
        // the whole string is the service and the default path is used.
        size_t slash = registered.find('/');
        fService = registered.substr(0, slash);
        fPath = slash == std::string::npos ? "/StatusNotifierItem" : registered.substr(slash);
        fBus = connect_bus(address);
        if (!fBus) return;
        fWorker.Start();
        fWorker.Post([this] {
            // Filtered by sender alone: the null arguments match every interface, member and path,
            // so signals of the menu object are recorded along with the item's own.
            fSubscription = g_dbus_connection_signal_subscribe(
                fBus, fService.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *member,
                   GVariant *params, gpointer data) {
                    auto *self = static_cast<ItemProbe *>(data);
                    gchar *args = g_variant_print(params, FALSE);
                    std::lock_guard<std::mutex> lock(self->fMutex);
                    // The arguments print as a tuple without type annotations, so a NewStatus
                    // signal is kept as "NewStatus('Active',)".
                    self->fSignals.push_back(std::string(member) + args);
                    g_free(args);
                },
                this, nullptr);
        });
        // The subscription is in place once a call made after it is answered.
        fWorker.Post([this] {
            std::lock_guard<std::mutex> lock(fMutex);
            fSubscribed = true;
        });
        wait_until([this] {
            std::lock_guard<std::mutex> lock(fMutex);
            return fSubscribed;
        });
        // GIO sends its match rule without waiting for an answer. The bus handles one connection's
        // messages in order, so any answer to GetId shows that the rule was handled before it; the
        // id itself is not used.
        GVariant *r =
            call_bus(fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
        if (r) g_variant_unref(r);
    }
    ~ItemProbe() {
        if (!fBus) return;
        fWorker.Post([this] { g_dbus_connection_signal_unsubscribe(fBus, fSubscription); });
        // The callback uses fMutex and fSignals, which are destroyed before fWorker, so the worker
        // has to be stopped before the members go.
        fWorker.Stop();
        g_object_unref(fBus);
    }
    // Tells that the bus was reached, not that the item exists; a missing item shows up as failed
    // calls.
    bool ok() const { return fBus != nullptr; }
    const std::string &service() const { return fService; }
    const std::string &path() const { return fPath; }

    // A property of the item (org.kde.StatusNotifierItem) or, with a path,
    // of another object of its service; the caller unrefs; NULL on failure.
    GVariant *Property(const char *name, const char *iface = "org.kde.StatusNotifierItem",
                       const std::string &path = "") {
        GVariant *r = call_bus(fBus, fService, path.empty() ? fPath : path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", iface, name));
        if (!r) return nullptr;
        GVariant *value = nullptr;
        // Get wraps its result in a variant. Unpacking with "v" yields a reference of its own to
        // the inner value, which therefore outlives r.
        g_variant_get(r, "(v)", &value);
        g_variant_unref(r);
        return value;
    }
    // A property as GVariant's text ('Active', <(...)>, ...); "" on failure.
    std::string PropertyText(const char *name, const char *iface = "org.kde.StatusNotifierItem",
                             const std::string &path = "") {
        GVariant *v = Property(name, iface, path);
        if (!v) return "";
        // Printed with type annotations, so an object path reads objectpath '/Menu' and not just
        // '/Menu'; expected texts in tests have to include them.
        gchar *text = g_variant_print(v, TRUE);
        std::string out = text;
        g_free(text);
        g_variant_unref(v);
        return out;
    }
    std::string MenuPath() {
        GVariant *v = Property("Menu");
        // A missing property and one that is not an object path both give "", which MenuItems()
        // and Click() take as having no menu.
        std::string out =
            v && g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(v, nullptr) : "";
        if (v) g_variant_unref(v);
        return out;
    }
    // The menu's top-level items as "id label", in order, from GetLayout;
    // the revision in *revision.
    std::vector<std::string> MenuItems(uint32_t *revision = nullptr, std::string *error = nullptr) {
        // An empty result can mean no menu, a failed call or a menu without entries; *error is
        // filled for a failed GetLayout alone. *revision is written only when the layout was
        // received.
        std::vector<std::string> out;
        const gchar *none[] = {nullptr};
        std::string menu = MenuPath();
        if (menu.empty()) return out;
        // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
        // properties.
        GVariant *r = call_bus(fBus, fService, menu, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, none), error);
        if (!r) return out;
        guint32 rev = 0;
        GVariant *layout = nullptr;
        g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
        if (revision) *revision = rev;
        // A layout node is (id, properties, children), so index 2 holds the children. Deeper
        // levels arrive as well but are not walked.
        GVariant *children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); i++) {
            GVariant *boxed = g_variant_get_child_value(children, i);
            // Each child is boxed in a variant because the children's type is av; the node inside
            // has the same three-part shape as the root.
            GVariant *child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant *props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            // The lookup leaves this default alone when there is no label, as with a separator: id
            // 7 then gives "7 " with a trailing space, and id 3 labelled Quit gives "3 Quit".
            const gchar *label = "";
            g_variant_lookup(props, "label", "&s", &label);
            // label points into props, so it has to be copied before props is released.
            out.push_back(std::to_string(id) + " " + label);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }
    // A click on menu item id, as a host sends it; false (and *error) when
    // the item refused it.
    bool Click(int id, std::string *error = nullptr, const char *event = "clicked") {
        std::string menu = MenuPath();
        // No call is made without a menu, so *error stays untouched in this case.
        if (menu.empty()) return false;
        GVariant *r = call_bus(fBus, fService, menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u), error);
        if (r) g_variant_unref(r);
        // The reply is already released; the pointer is only compared with null, to tell an answer
        // from an error.
        return r != nullptr;
    }
    // What a host sends before it shows the menu; false on an error.
    bool AboutToShow(int id = 0) {
        // The reply's own flag, whether the layout needs an update, is dropped: true means that
        // the item answered. Id 0 stands for the root menu.
        GVariant *r =
            call_bus(fBus, fService, MenuPath(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", id));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    bool Activate(std::string *error = nullptr) {
        // The two integers are the screen position that a host passes as a hint along with the
        // activation.
        GVariant *r = call_bus(fBus, fService, fPath, "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 10, 10), error);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    // The signals seen from the item's service so far, "Member(args)".
    std::vector<std::string> Signals() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fSignals;
    }
    bool SawSignal(const std::string &prefix) {
        // Compares at the start of the text only. "NewIcon" also matches "NewIconThemePath(...)",
        // so a test that means one exact signal should include the parenthesis, as in "NewIcon(".
        for (const std::string &s : Signals())
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void ForgetSignals() {
        // The subscription goes on, so a signal sent earlier but still on its way can be recorded
        // after this.
        std::lock_guard<std::mutex> lock(fMutex);
        fSignals.clear();
    }

private:
    platform::GLibWorker fWorker;
    GDBusConnection *fBus = nullptr;
    std::string fService, fPath;
    guint fSubscription = 0;
    std::mutex fMutex;
    bool fSubscribed = false;
    std::vector<std::string> fSignals;
};

// The calls matching a rule on the bus at address, as dbus-monitor prints
// them, in a file; the monitor is stopped with the object.
class BusMonitor {
public:
    BusMonitor(const std::string &address, const std::string &rule, const std::string &path) : fPath(path) {
        // Truncated so that a NameAcquired line left by an earlier monitor at the same path cannot
        // make this one look ready.
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) return;
        fPid = spawn_process({"dbus-monitor", "--address", address, rule}, {}, out);
        // The monitor writes through its own copy of the descriptor, while Text() opens the file
        // anew by its path.
        close(out);
        // The monitor prints a NameAcquired signal once it is in place.
        fOk = fPid > 0 && wait_until([&] { return Text().find("NameAcquired") != std::string::npos; });
    }
    ~BusMonitor() { stop_process(fPid); }
    bool ok() const { return fOk; }
    // Reads the whole file again at each call, so output that has arrived since is included; ""
    // when it cannot be opened.
    std::string Text() const {
        std::ifstream in(fPath);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Searches everything since the monitor started. It is a separate process, so a call just made
    // may appear in the file a moment later.
    bool Saw(const std::string &what) const { return Text().find(what) != std::string::npos; }

private:
    std::string fPath;
    pid_t fPid = -1;
    bool fOk = false;
};

// What the watcher that owns org.kde.StatusNotifierWatcher lists; empty
// when there is none.
inline std::vector<std::string> registered_items(GDBusConnection *bus) {
    // Asks over the bus, so it works with whichever watcher owns the name, not just MiniWatcher.
    // An error or a timeout also gives an empty list.
    GVariant *r =
        call_bus(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                 "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    if (!r) return {};
    GVariant *v = nullptr;
    g_variant_get(r, "(v)", &v);
    // strings_of() copies, so v and r can be released before the list is returned.
    std::vector<std::string> out = strings_of(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

}  // namespace halcyra_test
