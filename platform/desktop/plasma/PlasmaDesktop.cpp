#include "desktop/plasma/PlasmaDesktop.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Report.h"
#include "desktop/SessionBus.h"
#include "kernel/GLibWorker.h"

namespace platform {

const char *const kPlasmaDesktopsFile = "plasma-org.kde.plasma.desktop-appletsrc";

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kService = "org.kde.plasmashell";
constexpr const char *kPath = "/PlasmaShell";
constexpr const char *kInterface = "org.kde.PlasmaShell";
constexpr const char *kRecordName = "plasma";

// Every call to plasmashell gives up after this long (the answer arrives on
// the back end's own thread; no tick waits for it).
constexpr int kCallTimeoutMs = 2000;
// The bus must accept us, and say whether plasmashell is on it, within this.
constexpr int kConnectTimeoutMs = 2000;
// A write that plasmashell answered without carrying it out (no desktops
// loaded yet, an error) is tried again after this long, not on every tick.
constexpr int kRetryMs = 1000;
// A write that left work for a next one (a desktop that got the colour
// plugin and gets its colour now, a desktop first seen and recorded now) is
// sent again at once, at most this many times in a row.
constexpr int kFollowUps = 3;
// A save is a burst of events (a temporary file, then a rename): one read
// for the burst.
constexpr int kSettleMs = 20;
// At exit, how long the last colour may take to reach plasmashell.
constexpr int kShutdownMs = 1000;
// How long the end waits for the back end's thread, its drain included.
constexpr auto kStopWait = std::chrono::seconds(3);

}  // namespace

std::string plasma_config_dir() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

namespace {

class PlasmaDesktop;

// What the monitor connection's filter, which runs on GDBus's own thread,
// needs of a back end: the back end, the name of its own connection (whose
// calls are not news) and its main context, found by the number the filter
// was given; a back end that stops takes its entry out first. Under
// gMonitoredMutex.
struct Monitored {
    PlasmaDesktop *backend = nullptr;
    std::string ours;
    GMainContext *context = nullptr;
};
// Never destroyed: a back end may be left to the process's end, and the
// filter may run while the process ends.
std::mutex gMonitoredMutex;
std::map<guint, Monitored> &gMonitored = *new std::map<guint, Monitored>;
guint gMonitoredLast = 0;

class PlasmaDesktop : public DesktopBackend {
public:
    PlasmaDesktop(std::string address, std::string configDir)
        : fAddress(std::move(address)), fConfigDir(std::move(configDir)) {
        fCancel = g_cancellable_new();
        std::lock_guard<std::mutex> lock(gMonitoredMutex);
        fMonitoredId = ++gMonitoredLast;
        gMonitored[fMonitoredId] = Monitored{this, "", fWorker.Context()};
    }

    ~PlasmaDesktop() override {
        // The loop is quit from inside (a quit made before it runs would be
        // lost), the teardown and the drain run on the thread.
        bool stopped = !fWorker.Running() || fWorker.Stop(kStopWait);
        {
            std::lock_guard<std::mutex> lock(gMonitoredMutex);
            gMonitored.erase(fMonitoredId);
        }
        if (!stopped) {
            // Whatever the thread still holds is left to the process's end.
            report_debug("plasma: the back end's thread did not end within %lld s", (long long)kStopWait.count());
            return;
        }
        g_object_unref(fCancel);
    }

    // Connects on the back end's thread and waits, at most
    // kConnectTimeoutMs, until the bus has said whether plasmashell is on it.
    bool Start(std::string *why) {
        GLibWorker::Hooks hooks;
        hooks.setup = [this] { Setup(); };
        hooks.teardown = [this] { Teardown(); };
        // Cancelled calls still report back: let them, briefly.
        hooks.busy = [this] { return fCallsOut > 0 || fConnecting || fMonitorConnecting; };
        hooks.drainFor = std::chrono::milliseconds(500);
        hooks.drained = [this] { Drained(); };
        if (!fWorker.Start(std::move(hooks))) {
            *why = "cannot start the back end's thread";
            return false;
        }
        std::unique_lock<std::mutex> lock(fMutex);
        bool settled = fChanged.wait_for(lock, std::chrono::milliseconds(kConnectTimeoutMs + 500), [this] {
            return fPhase == Phase::Failed || (fPhase == Phase::Ready && fOwnerKnown);
        });
        if (fPhase == Phase::Ready && fOwnerKnown) {
            report_debug("plasma: on the session bus; plasmashell %s", fOnBus ? "is there" : "is not there yet");
            return true;
        }
        *why = !settled ? "the session bus does not answer" : fFailure;
        return false;
    }

    const char *Name() const override { return "plasma"; }
    bool NotifiesChanges() const override { return true; }

    bool Read(rgb_color *color) override {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fState.kind != PlasmaReport::Same) return false;
        *color = fState.color;
        return true;
    }

    // True when the colour is on the desktop or on its way there (the
    // answer comes later; a write plasmashell does not carry out leaves the
    // desktop's report as it was, and the notifier is called kRetryMs later
    // so that it is written again); false when plasmashell cannot be
    // reached now, or did not carry out this colour less than kRetryMs ago.
    bool Write(rgb_color color) override {
        color.alpha = 255;
        std::unique_lock<std::mutex> lock(fMutex);
        if (!fOnBus) {
            if (!fReportedAbsent) {
                fReportedAbsent = true;
                lock.unlock();
                report_trouble("plasmashell is not on the session bus (yet): the desktop takes its colour once it is");
            }
            return false;
        }
        if (fWriteInFlight) {
            fHavePending = !same_rgb(fInFlight, color);
            fPending = color;
            return true;
        }
        if (fState.kind == PlasmaReport::Same && same_rgb(fState.color, color)) return true;
        if (fHaveFailed && same_rgb(fFailedColor, color) && Clock::now() < fRetryAfter) return false;
        fWriteInFlight = true;
        fInFlight = color;
        lock.unlock();
        Post(+[](gpointer self) -> gboolean {
            static_cast<PlasmaDesktop *>(self)->SendWrite();
            return G_SOURCE_REMOVE;
        });
        return true;
    }

    void Shutdown() override {
        // The last colour asked for reaches plasmashell before the program
        // ends; plasmashell keeps it in its own configuration.
        std::unique_lock<std::mutex> lock(fMutex);
        fChanged.wait_for(lock, std::chrono::milliseconds(kShutdownMs),
                          [this] { return !fWriteInFlight && !fHavePending; });
    }

private:
    enum class Phase { Connecting, Ready, Failed };

    struct Call {
        PlasmaDesktop *self;
        uint64_t serial;
        bool write;
        bool switching;  // a write that gives a desktop the colour plugin
    };

    const std::string fAddress;
    const std::string fConfigDir;

    // Shared with the ticks, under fMutex.
    std::mutex fMutex;
    std::condition_variable fChanged;
    Phase fPhase = Phase::Connecting;
    std::string fFailure;
    bool fOwnerKnown = false;  // the bus said whether plasmashell is on it
    bool fOnBus = false;
    PlasmaReport fState;    // as plasmashell last reported it (Invalid: unknown)
    uint64_t fApplied = 0;  // the serial of the call that gave fState
    bool fWriteInFlight = false;
    rgb_color fInFlight = {0, 0, 0, 255};
    bool fHavePending = false;  // a colour asked for while another was on its way
    rgb_color fPending = {0, 0, 0, 255};
    bool fHaveFailed = false;  // the last write of fFailedColor was not carried out
    rgb_color fFailedColor = {0, 0, 0, 255};
    Clock::time_point fRetryAfter;
    bool fReportedAbsent = false;
    bool fReportedFailure = false;

    // The back end's thread only.
    GLibWorker fWorker{"plasma"};
    GCancellable *fCancel = nullptr;
    GDBusConnection *fBus = nullptr;
    GDBusConnection *fMonitor = nullptr;  // watches calls of plasmashell's scripting interface
    guint fFilter = 0;
    guint fMonitoredId = 0;  // in gMonitored
    GFileMonitor *fFileMonitor = nullptr;
    guint fWatch = 0;
    bool fConnecting = false;
    bool fMonitorConnecting = false;
    bool fStopping = false;
    int fCallsOut = 0;
    uint64_t fIssued = 0;
    bool fReadInFlight = false;
    bool fReadAgain = false;
    bool fReadScheduled = false;
    bool fRetryArmed = false;
    int fFollowUps = 0;                // writes sent again at once, in a row
    std::set<std::string> fMayChange;  // desktops whose own plugin is recorded
    bool fReportedRecordTrouble = false;

    // fn(this) on the back end's thread, once; dropped once it stops.
    void Post(GSourceFunc fn) {
        fWorker.Post([this, fn] { (void)fn(this); });
    }

    void AddTimeout(int ms, GSourceFunc fn) {
        fWorker.After(std::chrono::milliseconds(ms), [this, fn] { (void)fn(this); });
    }

    // The thread's start: connects to the bus.
    void Setup() {
        fConnecting = true;
        g_dbus_connection_new_for_address(fAddress.c_str(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, fCancel, OnConnected, this);
        AddTimeout(
            kConnectTimeoutMs, +[](gpointer p) -> gboolean {
                auto *self = static_cast<PlasmaDesktop *>(p);
                std::lock_guard<std::mutex> lock(self->fMutex);
                if (self->fPhase == Phase::Connecting || !self->fOwnerKnown) g_cancellable_cancel(self->fCancel);
                return G_SOURCE_REMOVE;
            });
    }

    // The thread's end, where everything was made.
    void Teardown() {
        fStopping = true;
        {
            std::lock_guard<std::mutex> lock(gMonitoredMutex);
            gMonitored.erase(fMonitoredId);
        }
        if (fWatch) g_bus_unwatch_name(fWatch);
        fWatch = 0;
        if (fFileMonitor) {
            g_signal_handlers_disconnect_by_data(fFileMonitor, this);
            g_file_monitor_cancel(fFileMonitor);
            g_object_unref(fFileMonitor);
            fFileMonitor = nullptr;
        }
        g_cancellable_cancel(fCancel);
    }

    // Once the cancelled calls have reported back (or their time is over).
    void Drained() {
        DropMonitor();
        if (fBus) {
            g_dbus_connection_close(fBus, nullptr, nullptr, nullptr);
            g_object_unref(fBus);
            fBus = nullptr;
        }
    }

    void Fail(const std::string &why) {
        std::lock_guard<std::mutex> lock(fMutex);
        fPhase = Phase::Failed;
        fFailure = why;
        fChanged.notify_all();
    }

    static void OnConnected(GObject *, GAsyncResult *result, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        self->fConnecting = false;
        GError *error = nullptr;
        GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
        if (!bus) {
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            self->Fail(cancelled ? "the session bus does not answer"
                                 : std::string("cannot connect to the session bus: ") + error->message);
            g_error_free(error);
            return;
        }
        self->fBus = bus;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        {
            std::lock_guard<std::mutex> lock(gMonitoredMutex);
            const char *name = g_dbus_connection_get_unique_name(bus);
            gMonitored[self->fMonitoredId].ours = name ? name : "";
        }
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            self->fPhase = Phase::Ready;
            self->fChanged.notify_all();
        }
        self->fWatch = g_bus_watch_name_on_connection(bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared,
                                                      OnVanished, self, nullptr);
        self->WatchFile();
        self->StartMonitor();
    }

    void WatchFile() {
        GFile *dir = g_file_new_for_path(fConfigDir.c_str());
        GError *error = nullptr;
        // The file is replaced by a rename on every save: watch its directory.
        fFileMonitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        g_object_unref(dir);
        if (fFileMonitor) {
            g_signal_connect(fFileMonitor, "changed", G_CALLBACK(OnFileEvent), this);
            return;
        }
        report_debug("plasma: cannot watch %s (%s)", fConfigDir.c_str(), error ? error->message : "no reason given");
        if (error) g_error_free(error);
    }

    // --- calls of other programs to plasmashell ----------------------------
    //
    // A wallpaper plugin another program sets through plasmashell's
    // scripting interface reaches the desktops file only with plasmashell's
    // delayed save, seconds later. A second connection of ours, turned into
    // a monitor of such calls (org.freedesktop.DBus.Monitoring), tells of
    // each one as it is made; the read it starts reaches plasmashell after
    // the call, so its answer shows what the call did. Where the bus does
    // not allow monitors, the file alone tells, later.

    void StartMonitor() {
        fMonitorConnecting = true;
        g_dbus_connection_new_for_address(fAddress.c_str(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, fCancel, OnMonitorConnected, this);
    }

    static void OnMonitorConnected(GObject *, GAsyncResult *result, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        self->fMonitorConnecting = false;
        GError *error = nullptr;
        GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
        if (!bus) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->NoMonitor(error->message);
            g_error_free(error);
            return;
        }
        self->fMonitor = bus;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // A monitor must never send: every message that comes is taken by
        // the filter, so that GDBus answers none of the calls it sees.
        self->fFilter = g_dbus_connection_add_filter(bus, OnMonitored, GUINT_TO_POINTER(self->fMonitoredId), nullptr);
        GVariantBuilder rules;
        g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&rules, "s", "type='method_call',interface='org.kde.PlasmaShell'");
        self->fCallsOut++;
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                               "BecomeMonitor", g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kCallTimeoutMs, self->fCancel, OnMonitoring, self);
    }

    static void OnMonitoring(GObject *source, GAsyncResult *result, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        self->fCallsOut--;
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
            report_debug("plasma: watching other programs' calls of plasmashell's scripting interface");
            return;
        }
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->NoMonitor(error->message);
        g_error_free(error);
        self->DropMonitor();
    }

    void NoMonitor(const char *why) {
        report_debug(
            "plasma: cannot watch other programs' calls of plasmashell (%s): a wallpaper plugin they set is seen "
            "when plasmashell saves its desktops",
            why);
    }

    void DropMonitor() {
        if (!fMonitor) return;
        if (fFilter) g_dbus_connection_remove_filter(fMonitor, fFilter);
        fFilter = 0;
        g_dbus_connection_close(fMonitor, nullptr, nullptr, nullptr);
        g_object_unref(fMonitor);
        fMonitor = nullptr;
    }

    // On GDBus's thread.
    static GDBusMessage *OnMonitored(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer p) {
        if (!incoming) return message;
        GDBusMessageType type = g_dbus_message_get_message_type(message);
        // The answer to BecomeMonitor; the match rule lets no other answer
        // through.
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
        guint id = GPOINTER_TO_UINT(p);
        const char *sender = g_dbus_message_get_sender(message);
        const char *interface = g_dbus_message_get_interface(message);
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface && std::strcmp(interface, kInterface) == 0) {
            std::lock_guard<std::mutex> lock(gMonitoredMutex);
            auto it = gMonitored.find(id);
            if (it != gMonitored.end() && !(sender && it->second.ours == sender)) {
                GSource *source = g_idle_source_new();
                g_source_set_callback(
                    source,
                    +[](gpointer q) -> gboolean {
                        PlasmaDesktop *backend = nullptr;
                        {
                            std::lock_guard<std::mutex> lock(gMonitoredMutex);
                            auto found = gMonitored.find(GPOINTER_TO_UINT(q));
                            if (found != gMonitored.end()) backend = found->second.backend;
                        }
                        // On the back end's own thread, as it runs.
                        if (backend) backend->StartRead();
                        return G_SOURCE_REMOVE;
                    },
                    GUINT_TO_POINTER(id), nullptr);
                g_source_attach(source, it->second.context);
                g_source_unref(source);
            }
        }
        g_object_unref(message);
        return nullptr;
    }

    // --- the file ----------------------------------------------------------

    static bool IsDesktopsFile(GFile *file) {
        if (!file) return false;
        gchar *name = g_file_get_basename(file);
        bool is = name && std::strcmp(name, kPlasmaDesktopsFile) == 0;
        g_free(name);
        return is;
    }

    static void OnFileEvent(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        // CHANGED comes many times while the file is written; the end of the
        // write (CHANGES_DONE_HINT) or the rename that replaces it counts.
        if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
        if (!IsDesktopsFile(file) && !IsDesktopsFile(other)) return;
        if (self->fReadScheduled) return;
        self->fReadScheduled = true;
        self->AddTimeout(
            kSettleMs, +[](gpointer q) -> gboolean {
                auto *s = static_cast<PlasmaDesktop *>(q);
                s->fReadScheduled = false;
                s->StartRead();
                return G_SOURCE_REMOVE;
            });
    }

    // --- plasmashell on the bus ----------------------------------------------

    static void OnAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            self->fOwnerKnown = true;
            self->fOnBus = true;
            self->fHaveFailed = false;
            self->fChanged.notify_all();
        }
        // A write refused while it was away can be made now.
        self->NotifyChange();
        self->StartRead();
    }

    static void OnVanished(GDBusConnection *, const gchar *, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            self->fOwnerKnown = true;
            self->fOnBus = false;
            self->fState = PlasmaReport{};
            self->fApplied = self->fIssued;  // answers still on their way are stale
            self->fChanged.notify_all();
        }
        self->NotifyChange();
    }

    // --- the calls ---------------------------------------------------------

    void StartRead() {
        if (fStopping) return;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (!fOnBus) return;
        }
        if (fReadInFlight) {
            // The answer on its way may predate the change: ask once more
            // when it is in.
            fReadAgain = true;
            return;
        }
        fReadInFlight = true;
        Send(plasma_read_script(), false, false);
    }

    void SendWrite() {
        rgb_color color;
        bool switching = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (fStopping || !fBus) {
                // Posted by a write as the back end stopped.
                fWriteInFlight = fHavePending = false;
                fChanged.notify_all();
                return;
            }
            color = fInFlight;
            for (const PlasmaReport::Desktop &d : fState.each)
                if (d.plugin != kPlasmaColorPlugin && fMayChange.count(d.id)) switching = true;
        }
        Send(plasma_write_script(color, std::vector<std::string>(fMayChange.begin(), fMayChange.end())), true,
             switching);
    }

    void Send(const std::string &script, bool write, bool switching) {
        auto *call = new Call{this, ++fIssued, write, switching};
        fCallsOut++;
        g_dbus_connection_call(fBus, kService, kPath, kInterface, "evaluateScript",
                               g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, fCancel, OnAnswer, call);
    }

    // Records the plugin of each desktop that shows another one than the
    // colour plugin and is not recorded yet (and the picture plugin's
    // picture), before any write gives it the colour plugin; those desktops
    // may then be changed.
    void RecordDesktops(const PlasmaReport &report) {
        for (const PlasmaReport::Desktop &d : report.each) {
            if (d.plugin == kPlasmaColorPlugin || fMayChange.count(d.id)) continue;
            std::string why;
            bool recorded = record_desktop_setting(kRecordName, d.id + " wallpaperPlugin", d.plugin, &why);
            if (recorded && d.plugin == kPlasmaImagePlugin && !d.image.empty())
                recorded = record_desktop_setting(kRecordName, d.id + " Image", d.image, &why);
            // As the other back ends do: the colour is what the user asked
            // for, so a record that cannot be made is said once and the
            // desktop changes all the same (plasmashell keeps the picture
            // plugin's own settings across the switch).
            if (!recorded && !fReportedRecordTrouble) {
                fReportedRecordTrouble = true;
                report_trouble(
                    "cannot record the wallpaper of Plasma desktop %s (%s): it is changed all the same, and "
                    "--restore-desktop cannot put it back",
                    d.id.c_str(), why.c_str());
            }
            fMayChange.insert(d.id);
        }
    }

    static void OnAnswer(GObject *source, GAsyncResult *result, gpointer p) {
        auto *call = static_cast<Call *>(p);
        PlasmaDesktop *self = call->self;
        self->fCallsOut--;
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        PlasmaReport report;
        std::string trouble;
        if (reply) {
            const gchar *text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            report = parse_plasma_report(text);
            if (report.kind == PlasmaReport::Invalid) trouble = "plasmashell gave an answer that is not a report";
            g_variant_unref(reply);
        } else {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                gchar *remote = g_dbus_error_get_remote_error(error);
                // The name left the bus while we asked: not a fault of ours.
                bool gone = remote && (std::strcmp(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                                       std::strcmp(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0);
                g_free(remote);
                if (!gone) trouble = error->message;
            }
            g_error_free(error);
        }
        self->Answered(*call, report, trouble);
        delete call;
    }

    void Answered(const Call &call, const PlasmaReport &report, const std::string &trouble) {
        if (!fStopping) RecordDesktops(report);
        // Whether a write now would give a desktop the colour plugin.
        bool switchable = false;
        for (const PlasmaReport::Desktop &d : report.each)
            if (d.plugin != kPlasmaColorPlugin && fMayChange.count(d.id)) switchable = true;
        bool sendWrite = false, reportIt = false, changed = false, retry = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            bool couldRead = fState.kind == PlasmaReport::Same;
            rgb_color was = fState.color;
            if (report.kind != PlasmaReport::Invalid && call.serial > fApplied) {
                fState = report;
                fApplied = call.serial;
                if (report.kind != PlasmaReport::NoDesktops) fHaveFailed = false;
            }
            bool canRead = fState.kind == PlasmaReport::Same;
            changed = canRead != couldRead || (canRead && !same_rgb(was, fState.color));
            if (call.write) {
                fWriteInFlight = false;
                bool done = report.kind == PlasmaReport::Same && same_rgb(report.color, fInFlight);
                // A desktop that got the colour plugin gets its colour now;
                // one the write did not know of yet gets the plugin now that
                // it is recorded.
                bool followUp = !done && !fHavePending && trouble.empty() &&
                                (report.kind == PlasmaReport::Same || report.kind == PlasmaReport::Differs) &&
                                (call.switching || switchable) && fFollowUps < kFollowUps && fOnBus && !fStopping;
                if (followUp) {
                    fFollowUps++;
                    fWriteInFlight = true;
                    sendWrite = true;
                } else {
                    fFollowUps = 0;
                }
                if (!done && !followUp) {
                    fHaveFailed = true;
                    fFailedColor = fInFlight;
                    fRetryAfter = Clock::now() + std::chrono::milliseconds(kRetryMs);
                    retry = true;
                    if (!trouble.empty() && !fReportedFailure) reportIt = fReportedFailure = true;
                }
                if (fHavePending) {
                    fHavePending = false;
                    if (fOnBus && !(fState.kind == PlasmaReport::Same && same_rgb(fState.color, fPending))) {
                        fWriteInFlight = true;
                        fInFlight = fPending;
                        sendWrite = true;
                    }
                }
            }
            fChanged.notify_all();
        }
        if (reportIt)
            report_trouble("plasmashell did not take the desktop colour: %s", trouble.c_str());
        else if (!trouble.empty())
            report_debug("plasma: %s", trouble.c_str());
        if (changed) NotifyChange();
        if (retry && !fRetryArmed && !fStopping) {
            // Whoever waits for changes hears again once the write may be
            // tried again.
            fRetryArmed = true;
            AddTimeout(
                kRetryMs, +[](gpointer p) -> gboolean {
                    auto *self = static_cast<PlasmaDesktop *>(p);
                    self->fRetryArmed = false;
                    if (!self->fStopping) self->NotifyChange();
                    return G_SOURCE_REMOVE;
                });
        }
        if (sendWrite) SendWrite();  // which gives up when the back end stops
        if (!call.write) {
            fReadInFlight = false;
            if (fReadAgain) {
                fReadAgain = false;
                StartRead();
            }
        }
    }
};

}  // namespace

DesktopOpening make_plasma_desktop_on(const std::string &busAddress, const std::string &configDir) {
    auto backend = std::make_unique<PlasmaDesktop>(busAddress, configDir);
    std::string why;
    if (!backend->Start(&why)) return Failure{"cannot drive the Plasma desktop: " + why};
    return std::unique_ptr<DesktopBackend>(std::move(backend));
}

DesktopOpening make_plasma_desktop(const DesktopContext &, DesktopFamily) {
    std::string why;
    std::string address = session_bus_address(&why);
    if (address.empty()) return Failure{"cannot drive the Plasma desktop: " + why};
    return make_plasma_desktop_on(address, plasma_config_dir());
}

}  // namespace platform
