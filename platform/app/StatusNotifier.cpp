/*
 * Offers a tray item and its menu as two D-Bus objects, and answers the hosts' reads and calls
 * from a State shared by all callbacks. The setters change that State under its mutex and queue at
 * most one flush job on the GLib worker, which turns the gathered changes into signals. Start
 * queues the export and the watch for the tray's watcher, with which the item is registered each
 * time it appears. Clicks go the other way: the stored message is copied under the lock and passed
 * to the Deliver callback after release. Stop ends all of this for good; a stopped notifier cannot
 * be started again.
 */
#include "app/StatusNotifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "Report.h"
#include "kernel/GLibWorker.h"

namespace platform {

namespace {

// Used both as the bus name that is watched and as the interface of the registration call.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Has to equal the interface name in kItemXml: item_info looks the interface up by it, and the
// item's signals are emitted under it.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// GDBus uses this to check incoming calls and to dispatch reads. A property added here needs a
// branch in item_property that returns exactly the declared type.
constexpr char kItemXml[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconThemePath' type='s' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionMovieName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "  </method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "  </method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "   <arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewAttentionIcon'/>"
    "  <signal name='NewOverlayIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

// The signatures here are the ones menu_call unpacks and builds with its format strings, so the
// two must be changed together. GDBus refuses a call with other argument types before menu_call
// sees it.
constexpr char kMenuXml[] =
    "<node>"
    " <interface name='com.canonical.dbusmenu'>"
    "  <property name='Version' type='u' access='read'/>"
    "  <property name='TextDirection' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconThemePath' type='as' access='read'/>"
    "  <method name='GetLayout'>"
    "   <arg name='parentId' type='i' direction='in'/>"
    "   <arg name='recursionDepth' type='i' direction='in'/>"
    "   <arg name='propertyNames' type='as' direction='in'/>"
    "   <arg name='revision' type='u' direction='out'/>"
    "   <arg name='layout' type='(ia{sv}av)' direction='out'/>"
    "  </method>"
    "  <method name='GetGroupProperties'>"
    "   <arg name='ids' type='ai' direction='in'/>"
    "   <arg name='propertyNames' type='as' direction='in'/>"
    "   <arg name='properties' type='a(ia{sv})' direction='out'/>"
    "  </method>"
    "  <method name='GetProperty'>"
    "   <arg name='id' type='i' direction='in'/>"
    "   <arg name='name' type='s' direction='in'/>"
    "   <arg name='value' type='v' direction='out'/>"
    "  </method>"
    "  <method name='Event'>"
    "   <arg name='id' type='i' direction='in'/>"
    "   <arg name='eventId' type='s' direction='in'/>"
    "   <arg name='data' type='v' direction='in'/>"
    "   <arg name='timestamp' type='u' direction='in'/>"
    "  </method>"
    "  <method name='EventGroup'>"
    "   <arg name='events' type='a(isvu)' direction='in'/>"
    "   <arg name='idErrors' type='ai' direction='out'/>"
    "  </method>"
    "  <method name='AboutToShow'>"
    "   <arg name='id' type='i' direction='in'/>"
    "   <arg name='needUpdate' type='b' direction='out'/>"
    "  </method>"
    "  <method name='AboutToShowGroup'>"
    "   <arg name='ids' type='ai' direction='in'/>"
    "   <arg name='updatesNeeded' type='ai' direction='out'/>"
    "   <arg name='idErrors' type='ai' direction='out'/>"
    "  </method>"
    "  <signal name='ItemsPropertiesUpdated'>"
    "   <arg name='updatedProps' type='a(ia{sv})'/>"
    "   <arg name='removedProps' type='a(ias)'/>"
    "  </signal>"
    "  <signal name='LayoutUpdated'>"
    "   <arg name='revision' type='u'/>"
    "   <arg name='parent' type='i'/>"
    "  </signal>"
    "  <signal name='ItemActivationRequested'>"
    "   <arg name='id' type='i'/>"
    "   <arg name='timestamp' type='u'/>"
    "  </signal>"
    " </interface>"
    "</node>";

// Parsed once and kept for the rest of the process: the registrations point
// into it.
GDBusInterfaceInfo *interface_info(const char *xml, const char *name) {
    // Guards the list, as the item and the menu descriptions may be parsed on different threads.
    static std::mutex m;
    static auto *kept = new std::vector<GDBusNodeInfo *>;  // never destroyed
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!node) return nullptr;
    std::lock_guard<std::mutex> lock(m);
    kept->push_back(node);
    // The result belongs to the node and is not referenced separately, which is why the node has
    // to stay.
    return g_dbus_node_info_lookup_interface(node, name);
}

GDBusInterfaceInfo *item_info() {
    // Initialised once, on first use. A failed parse is kept as NULL too, and Start then returns
    // false each time.
    static GDBusInterfaceInfo *info = interface_info(kItemXml, kItemInterface);
    return info;
}

GDBusInterfaceInfo *menu_info() {
    static GDBusInterfaceInfo *info = interface_info(kMenuXml, kMenuInterface);
    return info;
}

// dbusmenu reads an underscore as the mark of the access key that follows:
// a label's own underscores are doubled.
std::string menu_label(const std::string &label) {
    // "my_file" becomes "my__file", which a host shows with one underscore and without an access
    // key.
    std::string out;
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

}  // namespace

// Held through shared_ptr by the notifier, the two registrations, the name watch and each
// registration call in flight. A callback that comes late therefore still finds it after the
// notifier itself is gone.
struct StatusNotifier::State {
    // A reference of its own, released in the destructor.
    GDBusConnection *bus = nullptr;
    // Not owned: the worker has to outlive the notifier's use of it.
    GLibWorker *worker = nullptr;
    Options options;
    Deliver deliver;

    // What the hosts read, changed from any thread.
    std::mutex m;
    std::string title;
    std::string tipTitle, tipText;
    BMessage activation;
    bool hasActivation = false;
    // Menu ids are positions plus one: id 1 is items[0], and id 0 is the root. The ids shift
    // meaning when the list is replaced.
    std::vector<std::pair<std::string, BMessage>> items;
    // Goes out with each layout and each LayoutUpdated, so that a host can tell whether the layout
    // it holds is current.
    uint32 revision = 1;
    // What changed since the hosts were last told, and whether a job to
    // tell them is on its way.
    bool titleChanged = false, tipChanged = false, layoutChanged = false;
    // Holds menu ids, not indexes. Being a set, it keeps one entry for an item relabelled several
    // times before the flush.
    std::set<int32> relabelled;
    bool flushPosted = false;
    bool started = false, stopped = false;

    // The worker's alone.
    guint itemId = 0, menuId = 0, watchId = 0;
    // Cancels registration calls that are still waiting for the watcher.
    GCancellable *cancel = nullptr;
    std::string watcherOwner;

    // Runs with the last reference, which may be dropped on the worker rather than on the thread
    // that owned the notifier.
    ~State() {
        if (cancel) g_object_unref(cancel);
        if (bus) g_object_unref(bus);
    }

    bool Stopped() {
        // The mutex is not recursive, so this must not be called with m held.
        std::lock_guard<std::mutex> lock(m);
        return stopped;
    }

    // The properties of menu item id (0 the root), as a{sv}, only those
    // named in `names` when it is not empty; NULL for no such item.
    GVariant *MenuItemProperties(int32 id, const std::set<std::string> &names) {
        // Expects m to be held. With three items the ids 0 to 3 are valid, so the comparison is >
        // and not >=.
        if (id < 0 || (size_t)id > items.size()) return nullptr;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // An empty set of names is how a host asks for all properties.
        auto want = [&](const char *name) { return names.empty() || names.count(name); };
        // The root has no label of its own. This property tells the host that it has children to
        // show.
        if (id == 0) {
            if (want("children-display"))
                g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            const std::string &label = items[(size_t)id - 1].first;
            if (want("label"))
                g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menu_label(label).c_str()));
            if (want("enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            if (want("visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
            if (want("type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
        }
        return g_variant_builder_end(&b);
    }

    // The layout below item id down to depth levels (-1 all), (ia{sv}av).
    GVariant *Layout(int32 id, int32 depth, const std::set<std::string> &names) {
        // Expects m to be held. Its properties come first because their absence is also the test
        // for an unknown id.
        GVariant *props = MenuItemProperties(id, names);
        if (!props) return nullptr;
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // The menu is flat, so only the root has children. Depth 0 gives the root alone, 1 gives
        // the items with a remaining depth of 0, and a negative depth is passed on as -1, meaning
        // no limit.
        if (id == 0 && depth != 0)
            for (size_t k = 1; k <= items.size(); k++)
                g_variant_builder_add(&children, "v", Layout((int32)k, depth < 0 ? -1 : depth - 1, names));
        // @ takes over the floating props, and passing the builder ends it, so neither is released
        // here.
        return g_variant_new("(i@a{sv}av)", id, props, &children);
    }
};

namespace {

using State = StatusNotifier::State;

std::set<std::string> string_set(GVariant *strv) {
    std::set<std::string> out;
    GVariantIter it;
    // &s lends the string from strv. The set makes its own copy, so strv may be released
    // afterwards.
    const gchar *s;
    g_variant_iter_init(&it, strv);
    while (g_variant_iter_next(&it, "&s", &s)) out.insert(s);
    return out;
}

void invalid_args(GDBusMethodInvocation *invocation, const char *what, int32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s: no menu item %d",
                                          what, (int)id);
}

// A click on item id, or the item's activation: the message goes out with
// the lock let go.
bool menu_event(State *s, int32 id, const char *event) {
    // Returns false only for an id the menu does not have, which the callers report to the host.
    BMessage message;
    {
        std::lock_guard<std::mutex> lock(s->m);
        // The root is a valid id, so an event on it succeeds without doing anything.
        if (id <= 0 || (size_t)id > s->items.size()) return id == 0;
        // Other events, such as hovering, are accepted and ignored, as is a click that arrives
        // after Stop.
        if (std::string(event) != "clicked" || s->stopped) return true;
        // Copied under the lock, because SetItems or SetItem may replace the list while the
        // message is being delivered.
        message = s->items[(size_t)id - 1].second;
    }
    s->deliver(message);
    return true;
}

void item_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method, GVariant *,
               GDBusMethodInvocation *invocation, gpointer data) {
    // The user data is a heap-allocated shared_ptr made for this registration, so the State is
    // valid for as long as GDBus can call here.
    State *s = static_cast<std::shared_ptr<State> *>(data)->get();
    if (g_strcmp0(method, "Activate") == 0) {
        BMessage message;
        bool send = false;
        {
            std::lock_guard<std::mutex> lock(s->m);
            // Without an activation message the call does nothing but is still answered, so the
            // host does not wait for a reply.
            send = s->hasActivation && !s->stopped;
            if (send) message = s->activation;
        }
        // Outside the lock, so a Deliver callback that calls one of the setters does not deadlock.
        if (send) s->deliver(message);
    }
    // The menu is the host's to show (ItemIsMenu is false and Menu names
    // it); a secondary click and the wheel mean nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant *item_property(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GError **,
                        gpointer data) {
    State *s = static_cast<std::shared_ptr<State> *>(data)->get();
    // Hosts read on the worker while the setters run on other threads. The lock keeps a tooltip's
    // title and text from being mixed from two changes.
    std::lock_guard<std::mutex> lock(s->m);
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(s->options.id.c_str());
    if (n == "Title") return g_variant_new_string(s->title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(s->options.iconName.c_str());
    if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
        return g_variant_new_string("");
    // The icon is given by name alone. An empty array of the declared type still has to be
    // returned, since the property is part of the interface.
    if (n == "IconPixmap" || n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", s->options.iconName.c_str(),
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), s->tipTitle.c_str(),
                             s->tipText.c_str());
    // False tells hosts to send Activate on a primary click instead of opening the menu at once.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(s->options.menuPath.c_str());
    return nullptr;
}

void menu_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method, GVariant *params,
               GDBusMethodInvocation *invocation, gpointer data) {
    State *s = static_cast<std::shared_ptr<State> *>(data)->get();
    const std::string m = method;
    if (m == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant *names = nullptr;
        // @as hands out a new reference, which is released as soon as the names are copied.
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        std::set<std::string> wanted = string_set(names);
        g_variant_unref(names);
        // Held until the reply is built, so that the revision and the layout belong to the same
        // state of the menu.
        std::lock_guard<std::mutex> lock(s->m);
        GVariant *layout = s->Layout(parent, depth, wanted);
        if (!layout) return invalid_args(invocation, "GetLayout", parent);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", s->revision, layout));
    } else if (m == "GetGroupProperties") {
        GVariant *ids = nullptr, *names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        std::set<std::string> wanted = string_set(names);
        gsize count = 0;
        // The pointer leads into ids and copies nothing, so ids may be released only after the
        // numbers have been copied to asked.
        const gint32 *id = static_cast<const gint32 *>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        {
            std::lock_guard<std::mutex> lock(s->m);
            // No ids asks for every item.
            std::vector<int32> asked(id, id + count);
            // Starts at 0 to include the root: a menu of two items yields 0, 1 and 2.
            if (asked.empty())
                for (size_t k = 0; k <= s->items.size(); k++) asked.push_back((int32)k);
            // Ids that do not exist are left out of the answer without failing it, as this method
            // has no place for errors.
            for (int32 one : asked)
                if (GVariant *props = s->MenuItemProperties(one, wanted))
                    g_variant_builder_add(&b, "(i@a{sv})", one, props);
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar *name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        GVariant *value = nullptr;
        {
            std::lock_guard<std::mutex> lock(s->m);
            // Asking for this one name builds only what is needed. An unknown id and an unknown
            // property both leave value NULL and share the error below.
            if (GVariant *props = s->MenuItemProperties(id, {name})) {
                // The lookup unwraps the variant and returns a reference of its own, so props can
                // be released right after it.
                value = g_variant_lookup_value(props, name, nullptr);
                g_variant_unref(g_variant_ref_sink(props));
            }
        }
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "GetProperty: menu item %d has no property %s", (int)id, name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The reply took its own reference, because a value from the lookup is not floating.
        g_variant_unref(value);
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar *event = nullptr;
        // The two NULLs skip the event's data and timestamp, which are not used.
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!menu_event(s, id, event)) return invalid_args(invocation, "Event", id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "EventGroup") {
        GVariantIter *events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        // Collects the ids that do not exist. The other events of the group are still carried out.
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar *event = nullptr;
        // event is lent by the parameters and is valid during this round, which is enough since
        // menu_event does not keep it.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
            if (!menu_event(s, id, event)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (m == "AboutToShow") {
        // The menu is always up to date: nothing to refresh.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        GVariantIter *ids = nullptr;
        g_variant_get(params, "(ai)", &ids);
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        {
            std::lock_guard<std::mutex> lock(s->m);
            // A known id adds to neither list: the menu is built from State on each request, so
            // there is nothing for it to prepare. Only unknown ids are reported.
            while (g_variant_iter_next(ids, "i", &id))
                if (id < 0 || (size_t)id > s->items.size()) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

GVariant *menu_property(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GError **,
                        gpointer) {
    // These answers are the same for each notifier, so neither the user data nor the lock is
    // needed.
    const std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// The third slot, the setter, is empty because both interfaces declare their properties read-only.
const GDBusInterfaceVTable kItemVTable = {item_call, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_call, menu_property, nullptr, {}};

// GDBus calls this once it no longer needs the user data. It drops one hold on the State, not
// necessarily the last.
void free_state_ref(gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); }

// On the worker: registration with the watcher that owner runs.
void register_with(const std::shared_ptr<State> &state, const std::string &owner) {
    State *s = state.get();
    // Addressed to the owner that was just seen and not to the well-known name, so the request
    // cannot reach a different watcher that took over meanwhile. The item's path is all that is
    // sent.
    g_dbus_connection_call(
        s->bus, owner.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", s->options.itemPath.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, s->cancel,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            // This call's own hold on the State, released at the end on success and failure alike.
            auto *keep = static_cast<std::shared_ptr<State> *>(data);
            GError *error = nullptr;
            // The reply has no content of interest, but the call has to be finished to learn of an
            // error.
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
                // A watcher that went away meanwhile, or our own stop, is no
                // trouble: a new watcher gets the item when it appears.
                const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                                  g_dbus_error_is_remote_error(error) == FALSE || (*keep)->Stopped();
                // A cancelled or failed local call is only a debug note. A refusal that came from
                // the watcher itself is reported as trouble, unless the notifier has been stopped.
                if (gone)
                    report_debug("the status icon was not registered: %s", error->message);
                else
                    report_trouble("the status area refused the icon: %s", error->message);
                g_error_free(error);
            } else {
                report_debug("the status icon is registered with %s", kWatcherName);
            }
            delete keep;
        },
        new std::shared_ptr<State>(state));
}

// On the worker: exports both objects and watches for the watcher.
void start_on_worker(const std::shared_ptr<State> &state) {
    State *s = state.get();
    // Stop may have been called between Start and this job. Nothing is exported in that case.
    if (s->Stopped()) return;
    GError *error = nullptr;
    // Each registration gets its own heap-allocated shared_ptr, which free_state_ref deletes when
    // GDBus is done with it.
    s->itemId = g_dbus_connection_register_object(s->bus, s->options.itemPath.c_str(), item_info(), &kItemVTable,
                                                  new std::shared_ptr<State>(state), free_state_ref, &error);
    if (!s->itemId) {
        report_trouble("cannot offer a status icon: %s", error ? error->message : "no reason given");
        g_clear_error(&error);
        return;
    }
    s->menuId = g_dbus_connection_register_object(s->bus, s->options.menuPath.c_str(), menu_info(), &kMenuVTable,
                                                  new std::shared_ptr<State>(state), free_state_ref, &error);
    // Not fatal: the item is still offered and can be activated. menuId stays 0, and the flush
    // then sends no menu signals.
    if (!s->menuId) {
        report_trouble("cannot offer the status icon's menu: %s", error ? error->message : "no reason given");
        g_clear_error(&error);
    }
    // Set up after both objects are exported, so a watcher or host that asks back at once finds
    // them. The first callback also runs for a watcher already present and again for each later
    // one, which is how the icon returns when the desktop's panel restarts.
    s->watchId = g_bus_watch_name_on_connection(
        s->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, const gchar *owner, gpointer data) {
            const std::shared_ptr<State> &keep = *static_cast<std::shared_ptr<State> *>(data);
            keep->watcherOwner = owner;
            register_with(keep, owner);
        },
        [](GDBusConnection *, const gchar *, gpointer data) {
            (*static_cast<std::shared_ptr<State> *>(data))->watcherOwner.clear();
        },
        new std::shared_ptr<State>(state), free_state_ref);
}

void stop_on_worker(State *s) {
    // Cancelled first, so that a registration in flight ends as cancelled and is not taken for a
    // refusal.
    if (s->cancel) g_cancellable_cancel(s->cancel);
    if (s->watchId) g_bus_unwatch_name(s->watchId);
    if (s->itemId) g_dbus_connection_unregister_object(s->bus, s->itemId);
    if (s->menuId) g_dbus_connection_unregister_object(s->bus, s->menuId);
    // Zeroed so that a flush arriving later sees no itemId and returns, and so that a second run
    // of this function undoes nothing twice.
    s->watchId = s->itemId = s->menuId = 0;
}

// On the worker: tells the hosts what changed since the last time.
void flush_on_worker(State *s) {
    bool title, tip, layout;
    std::set<int32> relabelled;
    uint32 revision;
    GVariantBuilder updated;
    {
        std::lock_guard<std::mutex> lock(s->m);
        // Cleared before the changes are taken, under the same lock. A setter that comes
        // afterwards posts a new job, and no change falls between two flushes.
        s->flushPosted = false;
        // Setters called before Start also post a job, and it ends here because nothing is
        // exported yet. The builder is not initialised at this point, so there is nothing to
        // clear.
        if (s->stopped || !s->itemId) return;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        // exchange reads and resets in one step, so a change is announced once.
        title = std::exchange(s->titleChanged, false);
        tip = std::exchange(s->tipChanged, false);
        layout = std::exchange(s->layoutChanged, false);
        relabelled.swap(s->relabelled);
        // The labels are read now and not when they were set, so two changes to one item send only
        // the newer text.
        for (int32 id : relabelled)
            if (GVariant *props = s->MenuItemProperties(id, {"label"}))
                g_variant_builder_add(&updated, "(i@a{sv})", id, props);
        // One step for all the gathered changes: at revision 4, three new labels and a new item
        // list together give 5. A changed title or tooltip alone does not touch it.
        if (layout || !relabelled.empty()) s->revision++;
        revision = s->revision;
    }
    // options is set in the constructor and not changed afterwards, so it can be read without the
    // lock.
    const char *item = s->options.itemPath.c_str();
    const char *menu = s->options.menuPath.c_str();
    // These two signals carry no value. A host reacts by reading the property again, which goes
    // through item_property.
    if (title) g_dbus_connection_emit_signal(s->bus, nullptr, item, kItemInterface, "NewTitle", nullptr, nullptr);
    if (tip) g_dbus_connection_emit_signal(s->bus, nullptr, item, kItemInterface, "NewToolTip", nullptr, nullptr);
    if (!relabelled.empty() && s->menuId)
        g_dbus_connection_emit_signal(s->bus, nullptr, menu, kMenuInterface, "ItemsPropertiesUpdated",
                                      g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
    else
        g_variant_builder_clear(&updated);
    // Sent for new labels as well, so a host that does not follow the property signal fetches the
    // layout again. Parent 0 is the root, meaning the whole menu.
    if ((layout || !relabelled.empty()) && s->menuId)
        g_dbus_connection_emit_signal(s->bus, nullptr, menu, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision, 0), nullptr);
}

// With the lock held: has the worker tell the hosts, once for all the
// changes made until it runs.
void post_flush(const std::shared_ptr<State> &state) {
    // Ten setter calls in a row lead to one job. After Stop there is nobody left to tell.
    if (state->flushPosted || state->stopped) return;
    state->flushPosted = true;
    // Weak, so that a queued flush does not keep the State of a dropped notifier alive only to
    // announce changes.
    std::weak_ptr<State> weak = state;
    state->worker->Post([weak] {
        if (std::shared_ptr<State> s = weak.lock()) flush_on_worker(s.get());
    });
}

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection *bus, GLibWorker &worker, Options options, Deliver deliver)
    : fState(std::make_shared<State>()) {
    // Takes its own reference, as State releases one in its destructor.
    fState->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    fState->worker = &worker;
    // Has to come before the move below, which leaves the parameter's strings unspecified. This
    // copy is the one SetTitle changes.
    fState->title = options.title;
    fState->options = std::move(options);
    fState->deliver = std::move(deliver);
    fState->cancel = g_cancellable_new();
}

// Stops the exported objects first. The State itself may live on until the last callback lets go
// of it.
StatusNotifier::~StatusNotifier() { Stop(); }

bool StatusNotifier::Start() {
    // The descriptions are checked here, where failure can still be returned, because
    // start_on_worker passes them to GDBus unchecked.
    if (!fState->worker->Running() || !item_info() || !menu_info()) return false;
    {
        std::lock_guard<std::mutex> lock(fState->m);
        // Each notifier starts once. A second Start returns false even while the first is running
        // well.
        if (fState->stopped || fState->started) return false;
        fState->started = true;
        // Changes made before the start are what the hosts read first.
        fState->titleChanged = fState->tipChanged = fState->layoutChanged = false;
        fState->relabelled.clear();
    }
    std::shared_ptr<State> state = fState;
    // The job holds the State strongly, so the notifier may be dropped before it runs. True means
    // that the export was queued; a failure on the worker is only reported there.
    fState->worker->Post([state] { start_on_worker(state); });
    return true;
}

void StatusNotifier::Stop() {
    State &s = *fState;
    {
        std::lock_guard<std::mutex> lock(s.m);
        // Repeated calls return at once, so the destructor can follow an explicit Stop.
        if (s.stopped) return;
        // Set before the worker is involved, so that clicks, queued flushes and a start not yet
        // run are all ignored from here on.
        s.stopped = true;
    }
    GLibWorker &worker = *s.worker;
    // On the worker itself, waiting for a job would never end, and without a running worker no job
    // would run. Both cases do the work directly.
    if (!worker.Running() || worker.OnThread()) {
        stop_on_worker(&s);
        return;
    }
    // On the worker, so that no call of a host is being answered while the
    // objects go; a worker that does not come within the bound has the
    // objects gone from here (the registrations keep the state alive).
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the job, which may run after this function has given up waiting and its stack is
    // gone.
    auto done = std::make_shared<Done>();
    std::shared_ptr<State> state = fState;
    worker.Post([state, done] {
        stop_on_worker(state.get());
        std::lock_guard<std::mutex> lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->m);
    // The predicate covers a job that finished before the wait began, and spurious wake-ups.
    if (!done->cv.wait_for(lock, std::chrono::seconds(1), [&] { return done->done; })) {
        lock.unlock();
        if (s.cancel) g_cancellable_cancel(s.cancel);
    }
}

void StatusNotifier::SetTitle(const std::string &title) {
    std::lock_guard<std::mutex> lock(fState->m);
    // Setting the same title again sends nothing, so callers need not compare for themselves.
    if (fState->title == title) return;
    fState->title = title;
    fState->titleChanged = true;
    post_flush(fState);
}

void StatusNotifier::SetToolTip(const std::string &title, const std::string &text) {
    std::lock_guard<std::mutex> lock(fState->m);
    // Title and text form one property, so a change to either announces both.
    if (fState->tipTitle == title && fState->tipText == text) return;
    fState->tipTitle = title;
    fState->tipText = text;
    fState->tipChanged = true;
    post_flush(fState);
}

void StatusNotifier::SetActivation(const BMessage &message) {
    std::lock_guard<std::mutex> lock(fState->m);
    // No flush: the message is not visible to hosts and is simply used at the next activation.
    fState->activation = message;
    fState->hasActivation = true;
}

void StatusNotifier::SetItems(std::vector<std::pair<std::string, BMessage>> items) {
    std::lock_guard<std::mutex> lock(fState->m);
    fState->items = std::move(items);
    // The gathered ids refer to the old list. The layout change makes hosts fetch every label
    // again, so they are not needed.
    fState->relabelled.clear();
    fState->layoutChanged = true;
    post_flush(fState);
}

void StatusNotifier::SetItem(size_t index, const std::string &label, const BMessage *message) {
    std::lock_guard<std::mutex> lock(fState->m);
    if (index >= fState->items.size()) return;
    // Done before the label is compared, so a new message takes effect even under the same label.
    // Hosts are not told, as they never see messages.
    if (message) fState->items[index].second = *message;
    if (fState->items[index].first == label) return;
    fState->items[index].first = label;
    // Index 0 is menu id 1, because id 0 is the root.
    fState->relabelled.insert((int32)index + 1);
    post_flush(fState);
}

// Returns a reference into the State, valid while the notifier exists.
const std::string &StatusNotifier::ItemPath() const { return fState->options.itemPath; }
const std::string &StatusNotifier::MenuPath() const { return fState->options.menuPath; }

}  // namespace platform
