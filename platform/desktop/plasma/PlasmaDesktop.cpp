// The Plasma back end: its bus and thread, the reads and writes the Color
// Changer makes, the end.
#include "desktop/plasma/PlasmaImpl.h"
#include "storage/Directories.h"

namespace platform {

// Connects to the session bus on a worker thread and keeps a cached picture of what plasmashell
// shows, which callers on other threads read and change under fMutex. Start launches the thread
// and blocks while Setup, OnConnected and then OnAppeared or OnVanished settle the phase and
// whether plasmashell is there. After that, Read answers from the cache, and Write only notes the
// colour and posts SendWrite to the thread. The end goes in steps: Shutdown waits for the last
// colour, Teardown cancels what is under way, and Drained closes the bus once the cancelled calls
// have reported back.
const char *const kPlasmaDesktopsFile = "plasma-org.kde.plasma.desktop-appletsrc";

std::string plasma_config_dir() { return user_xdg_directory("XDG_CONFIG_HOME", ".config"); }

}  // namespace platform

namespace platform::plasma {

// Ready alone does not end the wait: OnConnected sets it before the name watch has told whether
// plasmashell is there, so fOwnerKnown must be true as well. An absent plasmashell still counts as
// a successful start.
Result<void> PlasmaDesktop::Start() {
    GLibWorker::Hooks hooks;
    hooks.setup = [this] { Setup(); };
    hooks.teardown = [this] { Teardown(); };
    // Cancelled calls still report back: let them, briefly.
    hooks.busy = [this] { return fCallsOut > 0 || fConnecting || fMonitorConnecting; };
    hooks.drainFor = std::chrono::milliseconds(500);
    hooks.drained = [this] { Drained(); };
    if (!fWorker.Start(std::move(hooks))) return Failure{"cannot start the back end's thread"};
    std::unique_lock<std::mutex> lock(fMutex);
    // Waits 2500 ms where Setup's timer cancels after 2000, which leaves 500 ms for the cancelled
    // connection to come back through OnConnected and Fail with its reason.
    bool settled = fChanged.wait_for(lock, std::chrono::milliseconds(kConnectTimeoutMs + 500), [this] {
        return fPhase == Phase::Failed || (fPhase == Phase::Ready && fOwnerKnown);
    });
    if (fPhase == Phase::Ready && fOwnerKnown) {
        report_debug("plasma: on the session bus; plasmashell %s", fOnBus ? "is there" : "is not there yet");
        return {};
    }
    // On a timeout nothing has filled fFailure, so the text is supplied here.
    return Failure{!settled ? std::string("the session bus does not answer") : fFailure};
}

// Invalid is both the state before the first report and the one OnVanished puts back, so fOnBus is
// needed to tell a shell that has not answered from one that is gone.
Result<rgb_color> PlasmaDesktop::Read() {
    std::lock_guard<std::mutex> lock(fMutex);
    switch (fState.kind) {
        case PlasmaReport::Same: return fState.color;
        case PlasmaReport::Invalid:
            return Failure{fOnBus ? "plasmashell has not told yet what its desktops show"
                                  : "plasmashell is absent from the session bus"};
        case PlasmaReport::NoDesktops: return Failure{"plasmashell has not loaded its desktops yet"};
        case PlasmaReport::Differs: break;
    }
    return Failure{"a Plasma desktop shows another wallpaper than a colour, or the desktops' colours differ"};
}

Result<void> PlasmaDesktop::Write(rgb_color color) {
    color.alpha = 255;
    std::unique_lock<std::mutex> lock(fMutex);
    if (!fOnBus) return Failure{"plasmashell is not on the session bus (yet): the desktop takes its colour once it is"};
    // Tested before fState, which may still describe the desktop from before the write under way.
    // Only the newest request is kept: with red in flight, green and then blue leave blue pending,
    // and asking for red again clears fHavePending.
    if (fWriteInFlight) {
        fHavePending = !same_rgb(fInFlight, color);
        fPending = color;
        return {};
    }
    if (fState.kind == PlasmaReport::Same && same_rgb(fState.color, color)) return {};
    // Only the colour that failed is held back, and only until fRetryAfter; another colour goes
    // out at once. OnAppeared clears fHaveFailed, so a plasmashell that has just come back is
    // tried without delay.
    if (fHaveFailed && same_rgb(fFailedColor, color) && Clock::now() < fRetryAfter)
        return Failure{"plasmashell did not carry out this colour a moment ago; it is tried again in a second"};
    // Set under the lock before anything is posted, so a second Write arriving before SendWrite
    // runs takes the pending branch instead of posting another one.
    fWriteInFlight = true;
    fInFlight = color;
    NoteSent(color);
    lock.unlock();
    // The plus sign turns the lambda into the plain function pointer that Post takes; self is
    // passed as the argument because such a lambda cannot capture. Post runs it once and ignores
    // its result.
    Post(+[](gpointer self) -> gboolean {
        static_cast<PlasmaDesktop *>(self)->SendWrite();
        return G_SOURCE_REMOVE;
    });
    return {};
}

void PlasmaDesktop::Shutdown() {
    // The last colour asked for reaches plasmashell before the program
    // ends; plasmashell keeps it in its own configuration.
    std::unique_lock<std::mutex> lock(fMutex);
    // Waits for both flags, since a pending colour still has to go out after the one in flight.
    // The worker thread must still be running here, and after kShutdownMs the wait ends whether or
    // not the colour arrived.
    fChanged.wait_for(lock, std::chrono::milliseconds(kShutdownMs),
                      [this] { return !fWriteInFlight && !fHavePending; });
}

void PlasmaDesktop::Setup() {
    // Set before the asynchronous call so that the busy hook holds the drain until OnConnected has
    // run; that callback uses this object even when the connection was cancelled.
    fConnecting = true;
    g_dbus_connection_new_for_address(fAddress.c_str(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, fCancel, OnConnected, this);
    // The timer is not removed on success; it looks at the state when it fires and does nothing if
    // the bus has answered both questions by then.
    AddTimeout(
        kConnectTimeoutMs, +[](gpointer p) -> gboolean {
            auto *self = static_cast<PlasmaDesktop *>(p);
            std::lock_guard<std::mutex> lock(self->fMutex);
            if (self->fPhase == Phase::Connecting || !self->fOwnerKnown) g_cancellable_cancel(self->fCancel);
            return G_SOURCE_REMOVE;
        });
}

void PlasmaDesktop::Teardown() {
    // Runs on the worker thread. The gMonitored entry goes first, so that the filter on GDBus's
    // thread can no longer find this back end while the rest is taken down. fBus stays open until
    // Drained, as cancelled calls still have to report back.
    fStopping = true;
    {
        std::lock_guard<std::mutex> lock(gMonitoredMutex);
        gMonitored.erase(fMonitoredId);
    }
    if (fWatch) g_bus_unwatch_name(fWatch);
    fWatch = 0;
    if (fFileMonitor) {
        // Disconnected before the monitor is released, so no later event can call OnFileEvent with
        // this object.
        g_signal_handlers_disconnect_by_data(fFileMonitor, this);
        g_file_monitor_cancel(fFileMonitor);
        g_object_unref(fFileMonitor);
        fFileMonitor = nullptr;
    }
    g_cancellable_cancel(fCancel);
}

void PlasmaDesktop::Drained() {
    DropMonitor();
    // Null when the connection was never made. The close is asynchronous and nobody waits for its
    // result; the unref gives up only this object's reference.
    if (fBus) {
        g_dbus_connection_close(fBus, nullptr, nullptr, nullptr);
        g_object_unref(fBus);
        fBus = nullptr;
    }
}

void PlasmaDesktop::Fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(fMutex);
    fPhase = Phase::Failed;
    fFailure = why;
    fChanged.notify_all();
}

void PlasmaDesktop::OnConnected(GObject *, GAsyncResult *result, gpointer p) {
    auto *self = static_cast<PlasmaDesktop *>(p);
    self->fConnecting = false;
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (!bus) {
        // A cancelled connection means the time ran out or the back end is stopping, so the caller
        // gets a plain reason instead of GLib's wording.
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        self->Fail(cancelled ? "the session bus does not answer"
                             : std::string("cannot connect to the session bus: ") + error->message);
        g_error_free(error);
        return;
    }
    self->fBus = bus;
    // With exit-on-close set, GDBus would end the whole process when the bus drops the connection.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    {
        std::lock_guard<std::mutex> lock(gMonitoredMutex);
        const char *name = g_dbus_connection_get_unique_name(bus);
        // Stored before StartMonitor, so the filter can tell this connection's own calls from
        // those of other programs.
        gMonitored[self->fMonitoredId].ours = name ? name : "";
    }
    {
        std::lock_guard<std::mutex> lock(self->fMutex);
        self->fPhase = Phase::Ready;
        self->fChanged.notify_all();
    }
    // GLib reports the name's present state through one of the two callbacks even if nothing
    // changes, and that first report sets fOwnerKnown and releases Start.
    self->fWatch = g_bus_watch_name_on_connection(bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared, OnVanished,
                                                  self, nullptr);
    self->WatchFile();
    self->StartMonitor();
}

void PlasmaDesktop::WatchFile() {
    GFile *dir = g_file_new_for_path(fConfigDir.c_str());
    GError *error = nullptr;
    // The file is replaced by a rename on every save: watch its directory.
    fFileMonitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(dir);
    if (fFileMonitor) {
        g_signal_connect(fFileMonitor, "changed", G_CALLBACK(OnFileEvent), this);
        return;
    }
    // Not fatal: without the file monitor, reads are still started by plasmashell appearing and by
    // the calls seen on the monitor connection.
    report_debug("plasma: cannot watch %s (%s)", fConfigDir.c_str(), error ? error->message : "no reason given");
    if (error) g_error_free(error);
}

void PlasmaDesktop::OnAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer p) {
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
    // Notifier and read both come after the lock is released: a notifier that called Read or Write
    // from here would block on fMutex, which is not recursive.
    self->StartRead();
}

// Also runs at the start when plasmashell is not there yet. Resetting fState makes Read fail
// instead of giving a colour nobody shows any more.
void PlasmaDesktop::OnVanished(GDBusConnection *, const gchar *, gpointer p) {
    auto *self = static_cast<PlasmaDesktop *>(p);
    {
        std::lock_guard<std::mutex> lock(self->fMutex);
        self->fOwnerKnown = true;
        self->fOnBus = false;
        self->fState = PlasmaReport{};
        // With fIssued at 7 and calls 6 and 7 unanswered, fApplied becomes 7, so neither serial is
        // newer than it.
        self->fApplied = self->fIssued;  // answers still on their way are stale
        self->fChanged.notify_all();
    }
    self->NotifyChange();
}

}  // namespace platform::plasma

namespace platform {

DesktopOpening make_plasma_desktop_on(const std::string &busAddress, const std::string &configDir) {
    auto backend = std::make_unique<plasma::PlasmaDesktop>(busAddress, configDir);
    // On failure the unique_ptr destroys the back end, whose destructor stops the thread and may
    // wait up to kStopWait for it.
    if (Result<void> started = backend->Start(); !started)
        return Failure{"cannot drive the Plasma desktop: " + started.Reason()};
    return std::unique_ptr<DesktopBackend>(std::move(backend));
}

DesktopOpening make_plasma_desktop(const DesktopContext &, DesktopFamily) {
    Result<std::string> address = session_bus_address();
    if (!address) return Failure{"cannot drive the Plasma desktop: " + address.Reason()};
    return make_plasma_desktop_on(*address, plasma_config_dir());
}

}  // namespace platform
