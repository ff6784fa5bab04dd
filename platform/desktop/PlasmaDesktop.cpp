#include "desktop/PlasmaDesktop.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Report.h"
#include "desktop/SessionBus.h"

namespace platform {

const char *const kPlasmaDesktopsFile = "plasma-org.kde.plasma.desktop-appletsrc";

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kService = "org.kde.plasmashell";
constexpr const char *kPath = "/PlasmaShell";
constexpr const char *kInterface = "org.kde.PlasmaShell";

// Every call to plasmashell gives up after this long (the answer arrives on
// the back end's own thread; no tick waits for it).
constexpr int kCallTimeoutMs = 2000;
// The bus must accept us, and say whether plasmashell is on it, within this.
constexpr int kConnectTimeoutMs = 2000;
// A write that plasmashell answered without carrying it out (no desktops
// loaded yet, an error) is tried again after this long, not on every tick.
constexpr int kRetryMs = 1000;
// How often the desktops are asked for in any case.
constexpr int kPollMs = 1000;
// A save is a burst of events (a temporary file, then a rename): one read
// for the burst.
constexpr int kSettleMs = 20;
// At exit, how long the last colour may take to reach plasmashell.
constexpr int kShutdownMs = 1000;

}  // namespace

std::string plasma_config_dir() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

namespace {

class PlasmaDesktop : public DesktopBackend {
public:
    PlasmaDesktop(std::string address, std::string configDir)
        : fAddress(std::move(address)), fConfigDir(std::move(configDir)) {
        fContext = g_main_context_new();
        fLoop = g_main_loop_new(fContext, FALSE);
        fCancel = g_cancellable_new();
    }

    ~PlasmaDesktop() override {
        if (fThread.joinable()) {
            g_main_loop_quit(fLoop);
            g_main_context_wakeup(fContext);
            fThread.join();
        }
        g_object_unref(fCancel);
        g_main_loop_unref(fLoop);
        g_main_context_unref(fContext);
    }

    // Connects on the back end's thread and waits, at most
    // kConnectTimeoutMs, until the bus has said whether plasmashell is on it.
    bool Start(std::string *why) {
        fThread = std::thread([this] { Run(); });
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

    bool Read(rgb_color *color) override {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fState.kind != PlasmaReport::Same) return false;
        *color = fState.color;
        return true;
    }

    // True when the colour is on the desktop or on its way there (the
    // answer comes later; a write plasmashell does not carry out leaves the
    // desktop's report as it was, so the next tick sees the difference and
    // writes again); false when plasmashell cannot be reached now, or did
    // not carry out this colour less than kRetryMs ago.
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
    GMainContext *fContext = nullptr;
    GMainLoop *fLoop = nullptr;
    GCancellable *fCancel = nullptr;
    GDBusConnection *fBus = nullptr;
    GFileMonitor *fMonitor = nullptr;
    guint fWatch = 0;
    bool fConnecting = false;
    int fCallsOut = 0;
    uint64_t fIssued = 0;
    bool fReadInFlight = false;
    bool fReadAgain = false;
    bool fReadScheduled = false;
    std::thread fThread;

    void Post(GSourceFunc fn) {
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, fn, this, nullptr);
        g_source_attach(source, fContext);
        g_source_unref(source);
    }

    void AddTimeout(int ms, GSourceFunc fn) {
        GSource *source = g_timeout_source_new((guint)ms);
        g_source_set_callback(source, fn, this, nullptr);
        g_source_attach(source, fContext);
        g_source_unref(source);
    }

    void Run() {
        g_main_context_push_thread_default(fContext);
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
        g_main_loop_run(fLoop);

        // Tear down on this thread, where everything was made.
        if (fWatch) g_bus_unwatch_name(fWatch);
        fWatch = 0;
        if (fMonitor) {
            g_signal_handlers_disconnect_by_data(fMonitor, this);
            g_file_monitor_cancel(fMonitor);
            g_object_unref(fMonitor);
            fMonitor = nullptr;
        }
        g_cancellable_cancel(fCancel);
        // Cancelled calls still report back: let them, briefly.
        auto end = Clock::now() + std::chrono::milliseconds(500);
        while ((fCallsOut > 0 || fConnecting) && Clock::now() < end) {
            if (!g_main_context_iteration(fContext, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fBus) {
            g_dbus_connection_close(fBus, nullptr, nullptr, nullptr);
            g_object_unref(fBus);
            fBus = nullptr;
        }
        while (g_main_context_iteration(fContext, FALSE)) {
        }
        g_main_context_pop_thread_default(fContext);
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
            std::lock_guard<std::mutex> lock(self->fMutex);
            self->fPhase = Phase::Ready;
            self->fChanged.notify_all();
        }
        self->fWatch = g_bus_watch_name_on_connection(bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared,
                                                      OnVanished, self, nullptr);
        self->WatchFile();
        self->StartPolling();
    }

    void WatchFile() {
        GFile *dir = g_file_new_for_path(fConfigDir.c_str());
        GError *error = nullptr;
        // The file is replaced by a rename on every save: watch its directory.
        fMonitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        g_object_unref(dir);
        if (fMonitor) {
            g_signal_connect(fMonitor, "changed", G_CALLBACK(OnFileEvent), this);
            return;
        }
        report_debug("plasma: cannot watch %s (%s)", fConfigDir.c_str(), error ? error->message : "no reason given");
        if (error) g_error_free(error);
    }

    // A wallpaper plugin chosen by another program reaches the file only
    // with plasmashell's delayed save (seconds later): ask once a second as
    // well, skipping a second when an answer is still on its way.
    void StartPolling() {
        GSource *source = g_timeout_source_new((guint)kPollMs);
        g_source_set_callback(
            source,
            +[](gpointer p) -> gboolean {
                auto *self = static_cast<PlasmaDesktop *>(p);
                if (!self->fReadInFlight) self->StartRead();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(source, fContext);
        g_source_unref(source);
    }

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

    static void OnAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            self->fOwnerKnown = true;
            self->fOnBus = true;
            self->fHaveFailed = false;
            self->fChanged.notify_all();
        }
        self->StartRead();
    }

    static void OnVanished(GDBusConnection *, const gchar *, gpointer p) {
        auto *self = static_cast<PlasmaDesktop *>(p);
        std::lock_guard<std::mutex> lock(self->fMutex);
        self->fOwnerKnown = true;
        self->fOnBus = false;
        self->fState = PlasmaReport{};
        self->fApplied = self->fIssued;  // answers still on their way are stale
        self->fChanged.notify_all();
    }

    void StartRead() {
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
        Send(plasma_read_script(), false);
    }

    void SendWrite() {
        rgb_color color;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            color = fInFlight;
        }
        Send(plasma_write_script(color), true);
    }

    void Send(const std::string &script, bool write) {
        auto *call = new Call{this, ++fIssued, write};
        fCallsOut++;
        g_dbus_connection_call(fBus, kService, kPath, kInterface, "evaluateScript",
                               g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, fCancel, OnAnswer, call);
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
        bool sendWrite = false, reportIt = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (report.kind != PlasmaReport::Invalid && call.serial > fApplied) {
                fState = report;
                fApplied = call.serial;
                if (report.kind != PlasmaReport::NoDesktops) fHaveFailed = false;
            }
            if (call.write) {
                fWriteInFlight = false;
                bool done = report.kind == PlasmaReport::Same && same_rgb(report.color, fInFlight);
                if (!done) {
                    fHaveFailed = true;
                    fFailedColor = fInFlight;
                    fRetryAfter = Clock::now() + std::chrono::milliseconds(kRetryMs);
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
        if (sendWrite) SendWrite();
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

std::unique_ptr<DesktopBackend> make_plasma_desktop_on(const std::string &busAddress, const std::string &configDir) {
    auto backend = std::make_unique<PlasmaDesktop>(busAddress, configDir);
    std::string why;
    if (!backend->Start(&why)) {
        report_trouble("cannot drive the Plasma desktop: %s", why.c_str());
        return nullptr;
    }
    return backend;
}

std::unique_ptr<DesktopBackend> make_plasma_desktop() {
    std::string why;
    std::string address = session_bus_address(&why);
    if (address.empty()) {
        report_trouble("cannot drive the Plasma desktop: %s", why.c_str());
        return nullptr;
    }
    return make_plasma_desktop_on(address, plasma_config_dir());
}

}  // namespace platform
