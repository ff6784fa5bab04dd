// The Plasma back end's class, private to it. Its files are by job:
// PlasmaDesktop.cpp (the bus, the thread, reads and writes as the Color
// Changer makes them, the end), PlasmaWatch.cpp (what other programs do:
// their calls to plasmashell, plasmashell's desktops file) and
// PlasmaCalls.cpp (the scripts sent to plasmashell and their answers).
#pragma once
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

namespace platform::plasma {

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
inline std::mutex gMonitoredMutex;
inline std::map<guint, Monitored> &gMonitored = *new std::map<guint, Monitored>;
inline guint gMonitoredLast = 0;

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
    Result<void> Start();

    const char *Name() const override { return "plasma"; }
    bool NotifiesChanges() const override { return true; }

    Result<rgb_color> Read() override;

    // Success when the colour is on the desktop or on its way there (the
    // answer comes later; a write plasmashell does not carry out leaves the
    // desktop's report as it was, and the notifier is called kRetryMs later
    // so that it is written again; the back end's thread says why once, as
    // no caller hears of it); a failure when plasmashell cannot be reached
    // now, or did not carry out this colour less than kRetryMs ago.
    Result<void> Write(rgb_color color) override;

    void Shutdown() override;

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
    // The colours this back end sent last (under fMutex): a desktop that
    // shows another one in the colour plugin shows the user's.
    std::vector<rgb_color> fSent;

    // fn(this) on the back end's thread, once; dropped once it stops.
    void Post(GSourceFunc fn) {
        fWorker.Post([this, fn] { (void)fn(this); });
    }

    void AddTimeout(int ms, GSourceFunc fn) {
        fWorker.After(std::chrono::milliseconds(ms), [this, fn] { (void)fn(this); });
    }

    // The thread's start: connects to the bus.
    void Setup();

    // The thread's end, where everything was made.
    void Teardown();

    // Once the cancelled calls have reported back (or their time is over).
    void Drained();

    void Fail(const std::string &why);

    static void OnConnected(GObject *, GAsyncResult *result, gpointer p);

    void WatchFile();

    // --- calls of other programs to plasmashell ----------------------------
    //
    // A wallpaper plugin another program sets through plasmashell's
    // scripting interface reaches the desktops file only with plasmashell's
    // delayed save, seconds later. A second connection of ours, turned into
    // a monitor of such calls (org.freedesktop.DBus.Monitoring), tells of
    // each one as it is made; the read it starts reaches plasmashell after
    // the call, so its answer shows what the call did. Where the bus does
    // not allow monitors, the file alone tells, later.

    void StartMonitor();

    static void OnMonitorConnected(GObject *, GAsyncResult *result, gpointer p);

    static void OnMonitoring(GObject *source, GAsyncResult *result, gpointer p);

    void NoMonitor(const char *why);

    void DropMonitor();

    // On GDBus's thread.
    static GDBusMessage *OnMonitored(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer p);

    // --- the file ----------------------------------------------------------

    static bool IsDesktopsFile(GFile *file);

    static void OnFileEvent(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event, gpointer p);

    // --- plasmashell on the bus ----------------------------------------------

    static void OnAppeared(GDBusConnection *, const gchar *, const gchar *, gpointer p);

    static void OnVanished(GDBusConnection *, const gchar *, gpointer p);

    // --- the calls ---------------------------------------------------------

    void StartRead();

    void SendWrite();

    void Send(const std::string &script, bool write, bool switching);

    // Records the plugin of each desktop that shows another one than the
    // colour plugin and is not recorded yet (and the picture plugin's
    // picture), before any write gives it the colour plugin; those desktops
    // may then be changed.
    void RecordDesktops(const PlasmaReport &report);
    // Under fMutex: a colour on its way to plasmashell.
    void NoteSent(rgb_color color) {
        if (!fSent.empty() && same_rgb(fSent.back(), color)) return;
        fSent.push_back(color);
        if (fSent.size() > 8) fSent.erase(fSent.begin());
    }

    static void OnAnswer(GObject *source, GAsyncResult *result, gpointer p);

    void Answered(const Call &call, const PlasmaReport &report, const std::string &trouble);
};

}  // namespace platform::plasma
