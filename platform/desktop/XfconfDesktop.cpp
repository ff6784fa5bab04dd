// The desktop colour of XFCE, through xfconf's own client library.
//
// xfdesktop draws each monitor from the channel xfce4-desktop, under
// /backdrop/screen0/monitor<NAME>/workspace<N>/: image-style (0 = none),
// color-style (0 = solid) and rgba1 (four doubles). The workspace it shows
// is /backdrop/single-workspace-number while /backdrop/single-workspace-mode
// is true (xfdesktop's default when the key is missing), else the window
// manager's current one (_NET_CURRENT_DESKTOP on the root).
//
// The library keeps a copy of the channel in the process, fetched once and
// kept current by xfconfd's PropertyChanged signals. Those are dispatched on
// a main context of our own, which every call drains first, so a read makes
// no D-Bus call: it answers the colour worked out after the last change.
// Only properties known to exist are looked up (for one it does not hold the
// library asks xfconfd, blocking). A write sets what differs through the
// library's asynchronous SetProperty calls, all issued together, then waits
// once, within a bound, until xfconfd has answered them all; a call xfconfd
// refused is undone in the copy, so the write fails, the next read differs
// and the write is made again. Every wait for xfconfd is bounded; after one
// went unanswered, writes fail at once for a while instead of waiting again.
#include "desktop/XfconfDesktop.h"

#include <gio/gio.h>
#include <xfconf/xfconf.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Report.h"
#include "desktop/SessionBus.h"
#include "desktop/XfceWorkspaces.h"

namespace platform {

namespace {

constexpr const char *kChannel = "xfce4-desktop";
constexpr const char *kService = "org.xfce.Xfconf";
constexpr const char *kPath = "/org/xfce/Xfconf";
constexpr const char *kInterface = "org.xfce.Xfconf";
constexpr const char *kBackdrop = "/backdrop/";
constexpr const char *kMonitorBase = "/backdrop/screen0/monitor";
constexpr const char *kSingleMode = "/backdrop/single-workspace-mode";
constexpr const char *kSingleNumber = "/backdrop/single-workspace-number";
// How long a call of our own waits for xfconfd, its start by D-Bus
// activation included.
constexpr int kAnswerMs = 2000;
// How long a write waits for xfconfd to have applied it.
constexpr int kAppliedMs = 1000;
// After xfconfd failed to answer, writes fail at once for this long, then
// ask again: a hung xfconfd does not hold every tick.
constexpr gint64 kRetryUs = 2 * G_USEC_PER_SEC;

// What every back end of this process shares: the library is initialised
// once, with its D-Bus proxy (whose signals go to the main context current
// at that moment) bound to our context; it is never shut down, since the
// library cannot start again with another context.
struct Link {
    std::mutex mutex;
    GMainContext *context = nullptr;
    GDBusConnection *bus = nullptr;
    bool initialised = false;
};

Link &link() {
    static Link *shared = new Link;  // lives as long as the process
    return *shared;
}

// Makes our context the calling thread's default for the scope, so that the
// library's replies and signals are queued on it.
class OnContext {
public:
    explicit OnContext(GMainContext *context) : fContext(context) { g_main_context_push_thread_default(fContext); }
    ~OnContext() { g_main_context_pop_thread_default(fContext); }
    OnContext(const OnContext &) = delete;
    OnContext &operator=(const OnContext &) = delete;

private:
    GMainContext *fContext;
};

void drain(GMainContext *context) {
    while (g_main_context_iteration(context, FALSE)) {
    }
}

// An error xfconfd itself gave (a missing channel or property) rather than
// one of the bus (no such service, no reply in time).
bool is_xfconf_error(const GError *error) {
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar *name = g_dbus_error_get_remote_error(error);
    bool ours = name && std::strncmp(name, "org.xfce.Xfconf.Error.", 22) == 0;
    g_free(name);
    return ours;
}

// "/backdrop/screen0/monitor" NAME "/workspace" N "/" KEY
struct Place {
    std::string monitor;
    int workspace = 0;
    std::string key;
};

bool parse_place(const std::string &property, Place *place) {
    size_t base = std::strlen(kMonitorBase);
    if (property.compare(0, base, kMonitorBase) != 0) return false;
    size_t slash = property.find('/', base);
    if (slash == std::string::npos || slash == base) return false;
    static const char kWorkspace[] = "/workspace";
    if (property.compare(slash, sizeof kWorkspace - 1, kWorkspace) != 0) return false;
    size_t digits = slash + sizeof kWorkspace - 1;
    size_t end = digits;
    while (end < property.size() && std::isdigit((unsigned char)property[end])) end++;
    if (end == digits || end - digits > 4 || end >= property.size() || property[end] != '/') return false;
    long n = std::strtol(property.c_str() + digits, nullptr, 10);
    if (n > kMaxWorkspace) return false;
    place->monitor = property.substr(base, slash - base);
    place->workspace = (int)n;
    place->key = property.substr(end + 1);
    return true;
}

std::string property_of(const std::string &monitor, int workspace, const char *key) {
    return std::string(kMonitorBase) + monitor + "/workspace" + std::to_string(workspace) + "/" + key;
}

uint8 channel_byte(double v) { return (uint8)std::lround(v * 255.0); }

class XfconfDesktop : public DesktopBackend {
public:
    static std::unique_ptr<XfconfDesktop> Open();
    ~XfconfDesktop() override;

    const char *Name() const override { return "xfconf"; }
    bool Read(rgb_color *color) override;
    bool Write(rgb_color color) override;
    // Leaves what was written on its way to xfconfd, and closes the
    // connection to the X server (later reads take the workspace last seen).
    void Shutdown() override;

private:
    XfconfDesktop() = default;

    XfconfChannel *fChannel = nullptr;
    // The names under /backdrop/ that exist in the channel (and so in the
    // library's copy): from one GetAllProperties at start, then from the
    // channel's property-changed signal.
    std::set<std::string> fKnown;
    // The colour shown, worked out again after a change.
    bool fDirty = true;
    bool fShownSolid = false;
    rgb_color fShown = {0, 0, 0, 255};
    // xfconfd did not answer at this time (0: it did, or was not asked).
    gint64 fUnansweredAt = 0;
    bool fToldUnanswered = false;

    // The window manager's workspaces, watched on a connection of our own.
    XfceWorkspaces fWorkspaces;

    static void OnPropertyChanged(XfconfChannel *, const gchar *property, const GValue *value, gpointer self);
    bool LoadKnown();
    bool Known(const std::string &property) const { return fKnown.count(property) != 0; }
    void CatchUp();  // signals and window manager changes, with the context current
    int ShownWorkspace();
    std::map<std::string, std::set<int>> Layout() const;
    bool IntIs(const std::string &property, int want);
    bool RgbaOf(const std::string &property, rgb_color *color);
    void WorkOutShown();
    bool XfconfdAnswers(int timeoutMs);
};

void XfconfDesktop::OnPropertyChanged(XfconfChannel *, const gchar *property, const GValue *value, gpointer self) {
    auto *desktop = static_cast<XfconfDesktop *>(self);
    if (!property || std::strncmp(property, kBackdrop, std::strlen(kBackdrop)) != 0) return;
    // A property removed comes with an empty value.
    if (value && G_VALUE_TYPE(value) != G_TYPE_INVALID)
        desktop->fKnown.insert(property);
    else
        desktop->fKnown.erase(property);
    desktop->fDirty = true;
}

std::unique_ptr<XfconfDesktop> XfconfDesktop::Open() {
    // Made before the lock is taken: a failure below destroys it after the
    // lock is released.
    std::unique_ptr<XfconfDesktop> desktop(new XfconfDesktop);
    Link &l = link();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        GError *error = nullptr;
        if (!l.bus) {
            // g_bus_get would otherwise try to start a bus of its own
            // (dbus-launch) for this process.
            std::string why;
            if (session_bus_address(&why).empty()) {
                report_trouble("XFCE: %s: the desktop colour cannot be set through xfconf", why.c_str());
                return nullptr;
            }
            GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!bus) {
                report_trouble(
                    "XFCE: cannot connect to the session bus (%s): the desktop colour cannot be set "
                    "through xfconf",
                    error ? error->message : "unknown error");
                g_clear_error(&error);
                return nullptr;
            }
            l.bus = bus;
            l.context = g_main_context_new();
        }

        // Before the library makes its own blocking calls: does xfconfd
        // answer (started by D-Bus activation if need be) within our time?
        GVariant *reply =
            g_dbus_connection_call_sync(l.bus, kService, kPath, kInterface, "ListChannels", nullptr,
                                        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &error);
        if (!reply) {
            report_trouble(
                "XFCE: xfconfd does not answer on the session bus (%s): the desktop colour cannot be "
                "set through xfconf",
                error ? error->message : "unknown error");
            g_clear_error(&error);
            return nullptr;
        }
        g_variant_unref(reply);

        OnContext on(l.context);
        if (!l.initialised) {
            if (!xfconf_init(&error)) {
                report_trouble("XFCE: the xfconf library did not start (%s)", error ? error->message : "unknown error");
                g_clear_error(&error);
                return nullptr;
            }
            l.initialised = true;
        }
        // The channel fetches all its properties now, and follows them.
        desktop->fChannel = xfconf_channel_new(kChannel);
        g_signal_connect(desktop->fChannel, "property-changed", G_CALLBACK(OnPropertyChanged), desktop.get());
        if (!desktop->LoadKnown()) return nullptr;
        drain(l.context);
        desktop->fWorkspaces.OpenDisplay();
    }
    report_debug("desktop: xfconf channel %s, %zu backdrop properties, workspace %d of %d", kChannel,
                 desktop->fKnown.size(), desktop->fWorkspaces.CurrentDesktop(),
                 desktop->fWorkspaces.NumberOfDesktops());
    return desktop;
}

XfconfDesktop::~XfconfDesktop() {
    Link &l = link();
    if (l.context) {
        std::lock_guard<std::mutex> lock(l.mutex);
        OnContext on(l.context);
        drain(l.context);
        if (fChannel) {
            g_signal_handlers_disconnect_by_data(fChannel, this);
            g_object_unref(fChannel);
        }
        drain(l.context);
    }
    fWorkspaces.CloseDisplay();
}

// The names under /backdrop/, asked of xfconfd once within our time. The
// signals of changes made since the channel was made are still queued and
// bring the set up to date when dispatched.
bool XfconfDesktop::LoadKnown() {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        link().bus, kService, kPath, kInterface, "GetAllProperties", g_variant_new("(ss)", kChannel, "/backdrop"),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &error);
    if (!reply) {
        // A channel without a single backdrop property yet is an answer.
        bool empty = is_xfconf_error(error);
        if (!empty)
            report_trouble("XFCE: xfconfd does not list the %s channel (%s)", kChannel,
                           error ? error->message : "unknown error");
        g_clear_error(&error);
        return empty;
    }
    GVariantIter *iter = nullptr;
    g_variant_get(reply, "(a{sv})", &iter);
    const gchar *name = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_loop(iter, "{&sv}", &name, &value)) fKnown.insert(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return true;
}

void XfconfDesktop::CatchUp() {
    drain(link().context);
    if (fWorkspaces.PollDisplay()) fDirty = true;
}

int XfconfDesktop::ShownWorkspace() {
    bool single = true;
    if (Known(kSingleMode)) single = xfconf_channel_get_bool(fChannel, kSingleMode, TRUE);
    if (!single) return fWorkspaces.CurrentDesktop();
    int number = Known(kSingleNumber) ? xfconf_channel_get_int(fChannel, kSingleNumber, 0) : 0;
    return number < 0 || number > kMaxWorkspace ? 0 : number;
}

// The workspaces the channel has, by monitor.
std::map<std::string, std::set<int>> XfconfDesktop::Layout() const {
    std::map<std::string, std::set<int>> layout;
    Place place;
    for (const std::string &property : fKnown)
        if (parse_place(property, &place)) layout[place.monitor].insert(place.workspace);
    return layout;
}

bool XfconfDesktop::IntIs(const std::string &property, int want) {
    // A value that does not convert to an int reads as -1, which differs.
    return Known(property) && xfconf_channel_get_int(fChannel, property.c_str(), -1) == want;
}

// Four doubles in [0, 1], the last (alpha) 1 in 8 bits.
bool XfconfDesktop::RgbaOf(const std::string &property, rgb_color *color) {
    if (!Known(property)) return false;
    GPtrArray *values = xfconf_channel_get_arrayv(fChannel, property.c_str());
    if (!values) return false;
    double v[4] = {0, 0, 0, 0};
    bool ok = values->len == 4;
    for (guint i = 0; ok && i < 4; i++) {
        const GValue *value = (const GValue *)g_ptr_array_index(values, i);
        ok = G_VALUE_HOLDS_DOUBLE(value);
        if (ok) v[i] = g_value_get_double(value);
        ok = ok && v[i] >= 0.0 && v[i] <= 1.0;  // NaN too is refused
    }
    xfconf_array_free(values);
    if (!ok || channel_byte(v[3]) != 255) return false;
    *color = {channel_byte(v[0]), channel_byte(v[1]), channel_byte(v[2]), 255};
    return true;
}

// The colour of the shown workspace, when every monitor shows the same solid
// one.
void XfconfDesktop::WorkOutShown() {
    fDirty = false;
    fShownSolid = false;
    int workspace = ShownWorkspace();
    bool any = false;
    for (const auto &[monitor, workspaces] : Layout()) {
        rgb_color colour;
        if (!IntIs(property_of(monitor, workspace, "image-style"), 0) ||
            !IntIs(property_of(monitor, workspace, "color-style"), 0) ||
            !RgbaOf(property_of(monitor, workspace, "rgba1"), &colour))
            return;
        if (any && !same_rgb(colour, fShown)) return;
        fShown = colour;
        any = true;
    }
    fShownSolid = any;
}

bool XfconfDesktop::Read(rgb_color *color) {
    Link &l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    OnContext on(l.context);
    CatchUp();
    if (fDirty) WorkOutShown();
    if (!fShownSolid) return false;
    *color = fShown;
    return true;
}

// A call of our own to xfconfd, within timeoutMs. xfconfd takes the calls of
// one connection in order, so when it answers, every call this process made
// before has been answered too (and the replies wait on our context).
bool XfconfDesktop::XfconfdAnswers(int timeoutMs) {
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(link().bus, kService, kPath, kInterface, "ListChannels", nullptr,
                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (!reply) {
        fUnansweredAt = g_get_monotonic_time();
        if (!fToldUnanswered)
            report_trouble("XFCE: xfconfd does not answer (%s); the desktop colour is set again when it does",
                           error ? error->message : "unknown error");
        fToldUnanswered = true;
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    fUnansweredAt = 0;
    fToldUnanswered = false;
    return true;
}

bool XfconfDesktop::Write(rgb_color color) {
    Link &l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    OnContext on(l.context);
    CatchUp();

    // Every monitor and workspace the channel has, and the one shown.
    int shown = ShownWorkspace();
    std::map<std::string, std::set<int>> targets = Layout();
    if (targets.empty()) {
        // Nothing yet (xfdesktop has not run with a window manager): the
        // names xfdesktop gives the monitors (their RandR names), for each
        // of the window manager's workspaces.
        for (const std::string &monitor : fWorkspaces.MonitorNames())
            for (int w = 0; w < fWorkspaces.NumberOfDesktops(); w++) targets[monitor].insert(w);
    }
    for (auto &[monitor, workspaces] : targets) workspaces.insert(shown);

    struct Change {
        std::string property;
        bool rgba;
    };
    std::vector<Change> changes;
    bool creates = false;
    for (const auto &[monitor, workspaces] : targets) {
        for (int w : workspaces) {
            for (const char *key : {"image-style", "color-style"}) {
                std::string p = property_of(monitor, w, key);
                if (IntIs(p, 0)) continue;
                creates |= !Known(p);
                changes.push_back({p, false});
            }
            std::string p = property_of(monitor, w, "rgba1");
            rgb_color now;
            if (RgbaOf(p, &now) && same_rgb(now, color)) continue;
            creates |= !Known(p);
            changes.push_back({p, true});
        }
    }
    if (changes.empty()) return true;
    if (fUnansweredAt && g_get_monotonic_time() - fUnansweredAt < kRetryUs) return false;
    // The library asks xfconfd, blocking, about a property it creates:
    // first make sure it answers within our time.
    if (creates && !XfconfdAnswers(kAnswerMs)) return false;

    // Issued one after another without waiting: the library sends each
    // SetProperty at once and takes its reply later, on our context.
    double r = color.red / 255.0, g = color.green / 255.0, b = color.blue / 255.0, a = 1.0;
    bool ok = true;
    for (const Change &c : changes) {
        if (c.rgba)
            ok &= xfconf_channel_set_array(fChannel, c.property.c_str(), G_TYPE_DOUBLE, &r, G_TYPE_DOUBLE, &g,
                                           G_TYPE_DOUBLE, &b, G_TYPE_DOUBLE, &a, G_TYPE_INVALID) != FALSE;
        else
            ok &= xfconf_channel_set_int(fChannel, c.property.c_str(), 0) != FALSE;
    }
    // Then one wait for all the replies. A set xfconfd refused has put the
    // old value back in the copy by then. (Waiting also keeps a set from
    // being made again while the last one is unanswered, which the library
    // would cancel and report.)
    bool answered = XfconfdAnswers(kAppliedMs);
    drain(link().context);
    for (const Change &c : changes) {
        rgb_color now;
        ok &= c.rgba ? RgbaOf(c.property, &now) && same_rgb(now, color) : IntIs(c.property, 0);
    }
    report_debug("desktop: xfconf: %zu properties set to #%02x%02x%02x%s", changes.size(), color.red, color.green,
                 color.blue, answered && ok ? "" : " (not applied yet)");
    return answered && ok;
}

void XfconfDesktop::Shutdown() {
    // What is queued reaches the bus before the program ends (xfconfd reads
    // it from there), within our time.
    Link &l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    OnContext on(l.context);
    bool done = false;
    g_dbus_connection_flush(
        l.bus, nullptr, [](GObject *, GAsyncResult *, gpointer flag) { *static_cast<bool *>(flag) = true; }, &done);
    gint64 end = g_get_monotonic_time() + kAnswerMs * 1000;
    while (!done && g_get_monotonic_time() < end)
        if (!g_main_context_iteration(l.context, FALSE)) g_usleep(1000);
    drain(l.context);
    // The connection's bookkeeping goes with the process's statics, before
    // this back end's destructor would run at exit.
    fWorkspaces.CloseDisplay();
}

}  // namespace

std::unique_ptr<DesktopBackend> make_xfconf_desktop() { return XfconfDesktop::Open(); }

}  // namespace platform
