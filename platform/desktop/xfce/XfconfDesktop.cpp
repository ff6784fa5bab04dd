// The desktop colour of XFCE: xfdesktop's backdrop settings, asked of
// xfconfd over D-Bus.
//
// xfdesktop draws each monitor from the channel xfce4-desktop, under
// /backdrop/screen0/monitor<NAME>/workspace<N>/: image-style (0 = none),
// color-style (0 = solid) and rgba1 (four doubles). The workspace it shows
// is /backdrop/single-workspace-number while /backdrop/single-workspace-mode
// is true (xfdesktop's default when the key is missing), else the window
// manager's current one (_NET_CURRENT_DESKTOP on the root).
//
// xfconfd serves org.xfce.Xfconf at /org/xfce/Xfconf on the session bus:
// GetAllProperties(s channel, s base) -> a{sv}, SetProperty(s channel,
// s property, v value), ResetProperty(s, s, b recursive), ListChannels() ->
// as, and the signals PropertyChanged(s channel, s property, v value) and
// PropertyRemoved(s channel, s property). A value is one of a basic type
// (an int as i, a bool as b, a double as d, ...) or an array of them, av,
// each element in a variant of its own (rgba1 is four d).
//
// The back end keeps a copy of the channel's /backdrop/ properties, fetched
// once when it opens and kept current by those signals, which a thread of
// its own takes on a main context of its own, together with the window
// manager's workspace changes (an X connection watched by the same loop).
// At rest the thread sleeps; on a change it updates the copy and calls the
// change notifier. A read makes no call and takes no event: it answers the
// colour worked out from the copy after the last change.
//
// A write puts the values that differ in the copy and hands them to the
// thread, which issues the SetProperty calls together and then one more
// call, ListChannels: xfconfd takes the calls of one connection in order, so
// its answer means that every set before it was answered. The write waits
// for that, within a bound. A set xfconfd refused is undone in the copy, so
// the write fails, the next read differs and the write is made again. After
// xfconfd went unanswered, writes fail at once for a while instead of
// waiting again.
//
// Before it first changes image-style or color-style of a monitor and
// workspace, the back end records the value it found there (DesktopRecord.h)
// as the value's GVariant type and text, "i:5", or "unset" for a property
// that did not exist; restore_xfconf_settings puts those back.
#include "desktop/xfce/XfconfDesktop.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Report.h"
#include "desktop/DesktopRecord.h"
#include "desktop/SessionBus.h"
#include "desktop/xfce/XfceWorkspaces.h"
#include "kernel/GLibWorker.h"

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
constexpr const char *kRecordName = "xfconf";
constexpr const char *kUnset = "unset";
// How long connecting, and each call at the start, waits for the bus and
// xfconfd, its start by D-Bus activation included.
constexpr int kAnswerMs = 2000;
// How long a write waits for xfconfd to have applied it.
constexpr int kAppliedMs = 1000;
// After xfconfd failed to answer, writes fail at once for this long, then
// ask again: a hung xfconfd does not hold every tick.
constexpr gint64 kRetryUs = 2 * G_USEC_PER_SEC;
// --restore-desktop may be the call that starts xfconfd.
constexpr int kRestoreMs = 5000;
// At the end, how long the calls still out may take to report back.
constexpr auto kTeardown = std::chrono::milliseconds(500);
// How long the end waits for the thread, its teardown and drain included.
constexpr auto kStopWait = std::chrono::seconds(3);

using Value = std::shared_ptr<GVariant>;

// Takes the reference given (a floating one too).
Value value_of(GVariant *variant) {
    if (!variant) return nullptr;
    variant = g_variant_take_ref(variant);
    // A value inside one more variant is the same value.
    while (g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT)) {
        GVariant *inner = g_variant_get_variant(variant);
        g_variant_unref(variant);
        variant = inner;
    }
    return Value(variant, g_variant_unref);
}

std::string message_of(const GError *error) { return error ? error->message : "unknown error"; }

// An error xfconfd itself gave (a missing channel or property) rather than
// one of the bus (no such service, no reply in time).
bool is_xfconf_error(const GError *error) {
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar *name = g_dbus_error_get_remote_error(error);
    bool ours = name && std::strncmp(name, "org.xfce.Xfconf.Error.", 22) == 0;
    g_free(name);
    return ours;
}

// Connects to the bus at ADDRESS within timeoutMs, on the calling thread.
GDBusConnection *connect_bus(const std::string &address, int timeoutMs, std::string *why) {
    struct Connecting {
        GDBusConnection *bus = nullptr;
        GError *error = nullptr;
        bool done = false;
    } connecting;
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable *cancel = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel,
        [](GObject *, GAsyncResult *result, gpointer p) {
            auto *c = static_cast<Connecting *>(p);
            c->bus = g_dbus_connection_new_for_address_finish(result, &c->error);
            c->done = true;
        },
        &connecting);
    GSource *timer = g_timeout_source_new((guint)timeoutMs);
    g_source_set_callback(
        timer,
        [](gpointer c) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable *>(c));
            return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timer, context);
    while (!connecting.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!connecting.bus) {
        *why = g_error_matches(connecting.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                   ? "the session bus does not answer"
                   : "cannot connect to the session bus (" + message_of(connecting.error) + ")";
        g_clear_error(&connecting.error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connecting.bus, FALSE);
    return connecting.bus;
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

// The properties whose values are recorded before they are first changed.
bool is_style(const std::string &property) {
    Place place;
    return parse_place(property, &place) && (place.key == "image-style" || place.key == "color-style");
}

// An integer (or a bool), as xfconf's own client converts one.
bool integer_of(GVariant *v, gint64 *out) {
    switch (g_variant_classify(v)) {
        case G_VARIANT_CLASS_BOOLEAN: *out = g_variant_get_boolean(v) ? 1 : 0; return true;
        case G_VARIANT_CLASS_BYTE: *out = g_variant_get_byte(v); return true;
        case G_VARIANT_CLASS_INT16: *out = g_variant_get_int16(v); return true;
        case G_VARIANT_CLASS_UINT16: *out = g_variant_get_uint16(v); return true;
        case G_VARIANT_CLASS_INT32: *out = g_variant_get_int32(v); return true;
        case G_VARIANT_CLASS_UINT32: *out = g_variant_get_uint32(v); return true;
        case G_VARIANT_CLASS_INT64: *out = g_variant_get_int64(v); return true;
        case G_VARIANT_CLASS_UINT64: {
            guint64 u = g_variant_get_uint64(v);
            if (u > (guint64)G_MAXINT64) return false;
            *out = (gint64)u;
            return true;
        }
        default: return false;
    }
}

// "i:5": the type, and the value in GVariant's text form.
std::string recorded_text(const Value &value) {
    if (!value) return kUnset;
    gchar *text = g_variant_print(value.get(), FALSE);
    std::string out = std::string(g_variant_get_type_string(value.get())) + ":" + text;
    g_free(text);
    return out;
}

uint8 channel_byte(double v) { return (uint8)std::lround(v * 255.0); }

class XfconfDesktop : public DesktopBackend {
public:
    static Result<std::unique_ptr<XfconfDesktop>> Open(const std::string &x11Display);
    ~XfconfDesktop() override;

    const char *Name() const override { return "xfconf"; }
    bool Read(rgb_color *color) override;
    bool Write(rgb_color color) override;
    // Leaves what was written on its way to xfconfd, then stops the thread
    // and closes the connections (later reads answer from the copy as last
    // seen, later writes fail).
    void Shutdown() override;
    bool NotifiesChanges() const override { return true; }

private:
    // A write's calls, handed to the thread; the write waits on it.
    struct Batch {
        std::mutex mutex;
        std::condition_variable done;
        struct Set {
            std::string property;
            Value ours;
            Value before;  // as the copy held it (NULL: not there)
        };
        std::vector<Set> sets;
        int setsOut = 0;
        bool barrierDone = false;
        bool barrierAnswered = false;
        bool refused = false;
        std::string why;  // of a refusal, or of no answer
    };
    // One SetProperty on its way.
    struct SetCall {
        XfconfDesktop *self;
        std::shared_ptr<Batch> batch;
        const Batch::Set *set;  // in batch
    };

    XfconfDesktop() = default;

    // Under fMutex: the copy, what is worked out of it, the opening.
    std::mutex fMutex;
    std::condition_variable fOpened;
    enum class Phase { Opening, Ready, Failed } fPhase = Phase::Opening;
    std::string fFailure;
    std::map<std::string, Value> fProperties;  // under /backdrop/
    bool fDirty = true;
    bool fShownSolid = false;
    rgb_color fShown = {0, 0, 0, 255};

    // Writes, one at a time, under fWriteMutex.
    std::mutex fWriteMutex;
    gint64 fUnansweredAt = 0;  // xfconfd did not answer at this time (0: it did)
    bool fToldUnanswered = false;
    bool fToldRecord = false;
    bool fStopped = false;

    // The thread's: made before it starts, ended after it stops.
    GDBusConnection *fBus = nullptr;
    GLibWorker fWorker{"xfconf"};
    guint fChangedId = 0, fRemovedId = 0;
    GSource *fXSource = nullptr;
    int fCallsOut = 0;
    XfceWorkspaces fWorkspaces;

    void Setup();
    void Teardown();
    void Post(std::function<void()> job) { fWorker.Post(std::move(job)); }
    void Stop();
    void Loaded(GVariant *reply, GError *error);
    void Issue(const std::shared_ptr<Batch> &batch);
    static void OnSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *signal,
                         GVariant *parameters, gpointer self);
    static void OnSetDone(GObject *source, GAsyncResult *result, gpointer call);
    static gboolean OnX(gint, GIOCondition, gpointer self);
    void Changed();  // the copy or the workspaces changed: work out again, tell

    // Under fMutex.
    int ShownWorkspace() const;
    std::map<std::string, std::set<int>> Layout() const;
    bool IntIs(const std::string &property, int want) const;
    bool RgbaOf(const std::string &property, rgb_color *color) const;
    void WorkOutShown();
};

Result<std::unique_ptr<XfconfDesktop>> XfconfDesktop::Open(const std::string &x11Display) {
    // g_bus_get would otherwise try to start a bus of its own (dbus-launch)
    // for this process.
    std::string why;
    std::string address = session_bus_address(&why);
    if (address.empty()) return Failure{"XFCE: " + why + ": the desktop colour cannot be set through xfconf"};
    GDBusConnection *bus = connect_bus(address, kAnswerMs, &why);
    if (!bus) return Failure{"XFCE: " + why + ": the desktop colour cannot be set through xfconf"};

    std::unique_ptr<XfconfDesktop> desktop(new XfconfDesktop);
    desktop->fBus = bus;
    desktop->fWorkspaces.OpenDisplay(x11Display);
    XfconfDesktop *d = desktop.get();
    GLibWorker::Hooks hooks;
    hooks.setup = [d] { d->Setup(); };
    hooks.teardown = [d] { d->Teardown(); };
    // Everything queued went out before the connection closed; calls still
    // out then report back (answered or failed), briefly.
    hooks.busy = [d] { return d->fCallsOut > 0; };
    hooks.drainFor = kTeardown;
    hooks.drained = [d] {
        g_object_unref(d->fBus);
        d->fBus = nullptr;
    };
    if (!d->fWorker.Start(std::move(hooks))) {
        g_object_unref(bus);
        d->fBus = nullptr;
        return Failure{"XFCE: cannot start the xfconf thread: the desktop colour cannot be set through xfconf"};
    }
    {
        std::unique_lock<std::mutex> lock(d->fMutex);
        // Loaded or failed within kAnswerMs; the rest is slack.
        bool settled = d->fOpened.wait_for(lock, std::chrono::milliseconds(kAnswerMs + 1000),
                                           [d] { return d->fPhase != Phase::Opening; });
        if (d->fPhase != Phase::Ready) {
            std::string failure = settled ? d->fFailure : "XFCE: xfconfd does not answer on the session bus";
            lock.unlock();
            return Failure{failure + ": the desktop colour cannot be set through xfconf"};
        }
        report_debug("desktop: xfconf channel %s, %zu backdrop properties, workspace %d of %d", kChannel,
                     d->fProperties.size(), d->fWorkspaces.CurrentDesktop(), d->fWorkspaces.NumberOfDesktops());
    }
    return desktop;
}

XfconfDesktop::~XfconfDesktop() { Stop(); }

// The thread's start: subscribes and asks for the channel once; then it
// takes signals, call replies and X events until Stop.
void XfconfDesktop::Setup() {
    // Subscribed before the channel is asked for: every change xfconfd makes
    // after it answered comes as a signal. One made before the answer but
    // signalled after it brings the copy where the answer had it already.
    fChangedId = g_dbus_connection_signal_subscribe(fBus, kService, kInterface, "PropertyChanged", kPath, kChannel,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    fRemovedId = g_dbus_connection_signal_subscribe(fBus, kService, kInterface, "PropertyRemoved", kPath, kChannel,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    fCallsOut++;
    g_dbus_connection_call(
        fBus, kService, kPath, kInterface, "GetAllProperties", g_variant_new("(ss)", kChannel, "/backdrop"),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            auto *self = static_cast<XfconfDesktop *>(p);
            self->fCallsOut--;
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            self->Loaded(reply, error);
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
        },
        this);
    int fd = fWorkspaces.Fd();
    if (fd >= 0) {
        fXSource = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(fXSource, G_SOURCE_FUNC(OnX), this, nullptr);
        g_source_attach(fXSource, fWorker.Context());
        // What came while the connection was being made.
        if (fWorkspaces.TakeEvents()) Changed();
    }
}

// The thread's end, where everything was made.
void XfconfDesktop::Teardown() {
    if (fXSource) {
        g_source_destroy(fXSource);
        g_source_unref(fXSource);
        fXSource = nullptr;
    }
    fWorkspaces.CloseDisplay();
    g_dbus_connection_signal_unsubscribe(fBus, fChangedId);
    g_dbus_connection_signal_unsubscribe(fBus, fRemovedId);
    // Everything queued goes out before the connection closes.
    g_dbus_connection_close(fBus, nullptr, nullptr, nullptr);
}

void XfconfDesktop::Stop() {
    if (!fWorker.Running()) return;
    // A thread that does not end in time (stuck in the X connection of a
    // server that stopped answering) is left to the process's end.
    if (!fWorker.Stop(kStopWait))
        report_debug("desktop: the xfconf thread did not end within %lld s", (long long)kStopWait.count());
}

// The answer to GetAllProperties: the copy, and the opening settled.
void XfconfDesktop::Loaded(GVariant *reply, GError *error) {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (reply) {
            fProperties.clear();
            GVariantIter *iter = nullptr;
            g_variant_get(reply, "(a{sv})", &iter);
            const gchar *name = nullptr;
            GVariant *value = nullptr;
            // value_of takes the reference that iter_next gave.
            while (g_variant_iter_next(iter, "{&sv}", &name, &value))
                if (std::strncmp(name, kBackdrop, std::strlen(kBackdrop)) == 0)
                    fProperties[name] = value_of(value);
                else
                    g_variant_unref(value);
            g_variant_iter_free(iter);
            fPhase = Phase::Ready;
        } else if (is_xfconf_error(error)) {
            // A channel without a single backdrop property yet is an answer.
            fProperties.clear();
            fPhase = Phase::Ready;
        } else {
            fPhase = Phase::Failed;
            fFailure = "XFCE: xfconfd does not answer on the session bus (" + message_of(error) + ")";
        }
        fDirty = true;
    }
    fOpened.notify_all();
    NotifyChange();
}

void XfconfDesktop::OnSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *signal,
                             GVariant *parameters, gpointer p) {
    auto *self = static_cast<XfconfDesktop *>(p);
    const gchar *channel = nullptr, *property = nullptr;
    Value value;
    if (std::strcmp(signal, "PropertyChanged") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        GVariant *v = nullptr;
        g_variant_get(parameters, "(&s&sv)", &channel, &property, &v);
        value = value_of(v);
    } else if (std::strcmp(signal, "PropertyRemoved") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(parameters, "(&s&s)", &channel, &property);
    } else {
        return;
    }
    if (std::strcmp(channel, kChannel) != 0 || std::strncmp(property, kBackdrop, std::strlen(kBackdrop)) != 0) return;
    {
        std::lock_guard<std::mutex> lock(self->fMutex);
        if (value)
            self->fProperties[property] = value;
        else
            self->fProperties.erase(property);
        self->fDirty = true;
    }
    self->NotifyChange();
}

gboolean XfconfDesktop::OnX(gint, GIOCondition, gpointer p) {
    auto *self = static_cast<XfconfDesktop *>(p);
    if (self->fWorkspaces.TakeEvents()) self->Changed();
    if (self->fWorkspaces.Fd() >= 0) return G_SOURCE_CONTINUE;
    // The X server went away: the workspace last seen stays.
    g_source_unref(self->fXSource);
    self->fXSource = nullptr;
    return G_SOURCE_REMOVE;
}

void XfconfDesktop::Changed() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fDirty = true;
    }
    NotifyChange();
}

int XfconfDesktop::ShownWorkspace() const {
    gint64 n = 1;
    auto mode = fProperties.find(kSingleMode);
    bool single = mode == fProperties.end() || !integer_of(mode->second.get(), &n) || n != 0;
    if (!single) return fWorkspaces.CurrentDesktop();
    auto number = fProperties.find(kSingleNumber);
    if (number == fProperties.end() || !integer_of(number->second.get(), &n)) n = 0;
    return n < 0 || n > kMaxWorkspace ? 0 : (int)n;
}

// The workspaces the channel has, by monitor.
std::map<std::string, std::set<int>> XfconfDesktop::Layout() const {
    std::map<std::string, std::set<int>> layout;
    Place place;
    for (const auto &[property, value] : fProperties)
        if (parse_place(property, &place)) layout[place.monitor].insert(place.workspace);
    return layout;
}

bool XfconfDesktop::IntIs(const std::string &property, int want) const {
    auto found = fProperties.find(property);
    gint64 n;
    return found != fProperties.end() && integer_of(found->second.get(), &n) && n == want;
}

// Four doubles in [0, 1], the last (alpha) 1 in 8 bits.
bool XfconfDesktop::RgbaOf(const std::string &property, rgb_color *color) const {
    auto found = fProperties.find(property);
    if (found == fProperties.end()) return false;
    GVariant *array = found->second.get();
    if (!g_variant_is_of_type(array, G_VARIANT_TYPE("av")) || g_variant_n_children(array) != 4) return false;
    double v[4] = {0, 0, 0, 0};
    for (gsize i = 0; i < 4; i++) {
        GVariant *element = g_variant_get_child_value(array, i);
        GVariant *inner = g_variant_get_variant(element);
        bool ok = g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE);
        if (ok) v[i] = g_variant_get_double(inner);
        g_variant_unref(inner);
        g_variant_unref(element);
        if (!ok || !(v[i] >= 0.0 && v[i] <= 1.0)) return false;  // NaN too is refused
    }
    if (channel_byte(v[3]) != 255) return false;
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
    std::lock_guard<std::mutex> lock(fMutex);
    if (fDirty) WorkOutShown();
    if (!fShownSolid) return false;
    *color = fShown;
    return true;
}

bool XfconfDesktop::Write(rgb_color color) {
    std::lock_guard<std::mutex> writing(fWriteMutex);
    if (fStopped) return false;

    std::map<std::string, std::set<int>> targets;
    int shown;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        targets = Layout();
        shown = ShownWorkspace();
    }
    if (targets.empty()) {
        // Nothing yet (xfdesktop has not run with a window manager): the
        // names xfdesktop gives the monitors (their RandR names), for each
        // of the window manager's workspaces.
        for (const std::string &monitor : fWorkspaces.MonitorNames())
            for (int w = 0; w < fWorkspaces.NumberOfDesktops(); w++) targets[monitor].insert(w);
    }
    for (auto &[monitor, workspaces] : targets) workspaces.insert(shown);

    // What differs, and the styles' values as found.
    GVariantBuilder rgba;
    g_variant_builder_init(&rgba, G_VARIANT_TYPE("av"));
    for (double c : {color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0})
        g_variant_builder_add(&rgba, "v", g_variant_new_double(c));
    Value ourRgba = value_of(g_variant_builder_end(&rgba));
    Value ourStyle = value_of(g_variant_new_int32(0));
    auto batch = std::make_shared<Batch>();
    std::vector<std::pair<std::string, Value>> found;  // styles about to change, as they are
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (const auto &[monitor, workspaces] : targets) {
            for (int w : workspaces) {
                for (const char *key : {"image-style", "color-style"}) {
                    std::string p = property_of(monitor, w, key);
                    if (IntIs(p, 0)) continue;
                    auto now = fProperties.find(p);
                    found.emplace_back(p, now == fProperties.end() ? nullptr : now->second);
                    batch->sets.push_back({p, ourStyle, nullptr});
                }
                std::string p = property_of(monitor, w, "rgba1");
                rgb_color now;
                if (RgbaOf(p, &now) && same_rgb(now, color)) continue;
                batch->sets.push_back({p, ourRgba, nullptr});
            }
        }
    }
    if (batch->sets.empty()) return true;
    if (fUnansweredAt && g_get_monotonic_time() - fUnansweredAt < kRetryUs) return false;

    // The user's own styles, kept before the first change (a key recorded
    // already, by this run or an earlier one, stays as it is).
    for (const auto &[property, value] : found) {
        std::string why;
        if (!record_desktop_setting(kRecordName, property, recorded_text(value), &why) && !fToldRecord) {
            fToldRecord = true;
            report_trouble("XFCE: cannot keep %s of %s (%s) for --restore-desktop: %s", property.c_str(), kChannel,
                           recorded_text(value).c_str(), why.c_str());
        }
    }

    // Into the copy at once, then to xfconfd.
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (Batch::Set &set : batch->sets) {
            Value &held = fProperties[set.property];
            set.before = held;
            held = set.ours;
        }
        fDirty = true;
    }
    batch->setsOut = (int)batch->sets.size();
    Post([this, batch] { Issue(batch); });
    bool answered, refused;
    std::string why;
    {
        std::unique_lock<std::mutex> lock(batch->mutex);
        // The thread's slack on top of the call's own bound.
        batch->done.wait_for(lock, std::chrono::milliseconds(kAppliedMs + 500),
                             [&] { return batch->barrierDone && (!batch->barrierAnswered || batch->setsOut == 0); });
        answered = batch->barrierDone && batch->barrierAnswered && batch->setsOut == 0;
        refused = batch->refused;
        why = batch->why.empty() ? "no answer in time" : batch->why;
    }
    if (!answered) {
        fUnansweredAt = g_get_monotonic_time();
        if (!fToldUnanswered)
            report_trouble("XFCE: xfconfd does not answer (%s); the desktop colour is set again when it does",
                           why.c_str());
        fToldUnanswered = true;
    } else {
        fUnansweredAt = 0;
        fToldUnanswered = false;
        if (refused) report_debug("desktop: xfconf: xfconfd refused a set: %s", why.c_str());
    }
    report_debug("desktop: xfconf: %zu properties set to #%02x%02x%02x%s", batch->sets.size(), color.red, color.green,
                 color.blue, answered && !refused ? "" : " (not applied yet)");
    return answered && !refused;
}

// On the thread: the sets, issued one after another without waiting, then
// the call whose answer says they were all answered.
void XfconfDesktop::Issue(const std::shared_ptr<Batch> &batch) {
    for (const Batch::Set &set : batch->sets) {
        auto *call = new SetCall{this, batch, &set};
        fCallsOut++;
        g_dbus_connection_call(fBus, kService, kPath, kInterface, "SetProperty",
                               g_variant_new("(ssv)", kChannel, set.property.c_str(), set.ours.get()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnSetDone, call);
    }
    struct Barrier {
        XfconfDesktop *self;
        std::shared_ptr<Batch> batch;
    };
    fCallsOut++;
    g_dbus_connection_call(
        fBus, kService, kPath, kInterface, "ListChannels", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kAppliedMs, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<Barrier> barrier(static_cast<Barrier *>(p));
            barrier->self->fCallsOut--;
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            Batch &b = *barrier->batch;
            {
                std::lock_guard<std::mutex> lock(b.mutex);
                b.barrierDone = true;
                b.barrierAnswered = reply != nullptr;
                if (!reply && b.why.empty()) b.why = message_of(error);
            }
            b.done.notify_all();
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
        },
        new Barrier{this, batch});
}

void XfconfDesktop::OnSetDone(GObject *source, GAsyncResult *result, gpointer p) {
    std::unique_ptr<SetCall> call(static_cast<SetCall *>(p));
    XfconfDesktop *self = call->self;
    self->fCallsOut--;
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Refused (or never answered): the copy goes back to what xfconfd
        // had, unless a signal has told it more since.
        bool undone = false;
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            auto now = self->fProperties.find(call->set->property);
            if (now != self->fProperties.end() && now->second == call->set->ours) {
                if (call->set->before)
                    now->second = call->set->before;
                else
                    self->fProperties.erase(now);
                undone = true;
                self->fDirty = true;
            }
        }
        if (undone) self->NotifyChange();
    }
    {
        std::lock_guard<std::mutex> lock(call->batch->mutex);
        call->batch->setsOut--;
        if (!reply) {
            call->batch->refused = true;
            if (call->batch->why.empty()) call->batch->why = call->set->property + ": " + message_of(error);
        }
    }
    call->batch->done.notify_all();
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
}

void XfconfDesktop::Shutdown() {
    std::lock_guard<std::mutex> writing(fWriteMutex);
    if (fStopped) return;
    fStopped = true;
    // What is queued reaches the bus before the program ends (xfconfd reads
    // it from there), within our time.
    struct Flushed {
        std::mutex mutex;
        std::condition_variable done;
        bool flushed = false;
    };
    auto flushed = std::make_shared<Flushed>();
    Post([this, flushed] {
        g_dbus_connection_flush(
            fBus, nullptr,
            [](GObject *, GAsyncResult *, gpointer p) {
                auto *f = static_cast<std::shared_ptr<Flushed> *>(p);
                {
                    std::lock_guard<std::mutex> lock((*f)->mutex);
                    (*f)->flushed = true;
                }
                (*f)->done.notify_all();
                delete f;
            },
            new std::shared_ptr<Flushed>(flushed));
    });
    {
        std::unique_lock<std::mutex> lock(flushed->mutex);
        flushed->done.wait_for(lock, std::chrono::milliseconds(kAnswerMs), [&] { return flushed->flushed; });
    }
    Stop();
}

}  // namespace

DesktopOpening make_xfconf_desktop(const DesktopContext &context, DesktopFamily) {
    auto opened = XfconfDesktop::Open(context.x11Display);
    if (!opened) return Failure{opened.Reason()};
    return std::unique_ptr<DesktopBackend>(opened.Take());
}

Result<std::vector<std::string>> restore_xfconf_settings(const DesktopContext &,
                                                         std::span<const RecordedSetting> recorded) {
    // Every line is understood before anything is written.
    struct Restore {
        std::string property;
        Value value;  // NULL: the property was not set
        std::string text;
    };
    std::vector<Restore> restores;
    for (const RecordedSetting &r : recorded) {
        if (!is_style(r.key))
            return Failure{"the record names " + r.key + ", which is not a backdrop style Halcyra changes"};
        if (r.value == kUnset) {
            restores.push_back({r.key, nullptr, kUnset});
            continue;
        }
        size_t colon = r.value.find(':');
        std::string type = r.value.substr(0, colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || !g_variant_type_string_is_valid(type.c_str()))
            return Failure{"the record's value of " + r.key + " (" + r.value + ") has no type"};
        GError *error = nullptr;
        GVariant *parsed =
            g_variant_parse(G_VARIANT_TYPE(type.c_str()), r.value.c_str() + colon + 1, nullptr, nullptr, &error);
        if (!parsed) {
            Failure failure{"the record's value of " + r.key + " (" + r.value +
                            ") does not parse: " + message_of(error)};
            g_clear_error(&error);
            return failure;
        }
        restores.push_back({r.key, value_of(parsed), r.value.substr(colon + 1)});
    }

    std::string why;
    std::string address = session_bus_address(&why);
    if (address.empty()) return Failure{why};
    GDBusConnection *bus = connect_bus(address, kAnswerMs, &why);
    if (!bus) return Failure{why};
    std::vector<std::string> lines;
    std::string failure;
    for (const Restore &r : restores) {
        GError *error = nullptr;
        GVariant *reply =
            r.value ? g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "SetProperty",
                                                  g_variant_new("(ssv)", kChannel, r.property.c_str(), r.value.get()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kRestoreMs, nullptr, &error)
                    : g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "ResetProperty",
                                                  g_variant_new("(ssb)", kChannel, r.property.c_str(), FALSE), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kRestoreMs, nullptr, &error);
        if (!reply) {
            failure = "xfconfd did not take " + r.property + " (" + message_of(error) + ")";
            g_clear_error(&error);
            break;
        }
        g_variant_unref(reply);
        lines.push_back(r.property + " of " + kChannel + ": " +
                        (r.value ? r.text : std::string("unset again (it was not set before)")));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!failure.empty()) return Failure{failure};
    return lines;
}

}  // namespace platform
