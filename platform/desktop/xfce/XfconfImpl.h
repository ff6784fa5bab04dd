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
// xfconfd saves the channel and signals every client for each set, so
// writes of a new colour are paced (WritePacer.h): one that comes within
// 100 ms of the last waits, replaced by any that follows, and the thread
// issues it in its turn without waiting for the answer (a refusal undoes
// the copy and calls the notifier, as for any write). The colour that
// waits is what Read answers meanwhile; Shutdown issues it at once.
//
// Before it first changes image-style or color-style of a monitor and
// workspace, the back end records the value it found there (DesktopRecord.h)
// as the value's GVariant type and text, "i:5", or "unset" for a property
// that did not exist; restore_xfconf_settings puts those back.
//
// This header holds the back end's class and the helpers its files share;
// the files are by job: XfconfDesktop.cpp (the connection, the thread, the
// copy of the channel, the end, --restore-desktop), XfconfShown.cpp (what
// the copy says the desktop shows), XfconfWrite.cpp (writes and their
// answers) and XfconfValues.cpp (property names and values). Private to the
// back end.
#pragma once
#include "desktop/xfce/XfconfDesktop.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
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
#include "desktop/WritePacer.h"
#include "desktop/xfce/XfceWorkspaces.h"
#include "kernel/GLibWorker.h"

namespace platform::xfconf {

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

// "/backdrop/screen0/monitor" NAME "/workspace" N "/" KEY
struct Place {
    std::string monitor;
    int workspace = 0;
    std::string key;
};

// Takes the reference given (a floating one too).
Value value_of(GVariant *variant);

std::string message_of(const GError *error);

// An error xfconfd itself gave (a missing channel or property) rather than
// one of the bus (no such service, no reply in time).
bool is_xfconf_error(const GError *error);

bool parse_place(const std::string &property, Place *place);

std::string property_of(const std::string &monitor, int workspace, const char *key);

// The properties whose values are recorded before they are changed: the
// styles and the colour.
bool is_recorded(const std::string &property);

// An integer (or a bool), as xfconf's own client converts one.
bool integer_of(GVariant *v, gint64 *out);

// "i:5": the type, and the value in GVariant's text form.
std::string recorded_text(const Value &value);

uint8 channel_byte(double v);

class XfconfDesktop : public DesktopBackend {
public:
    static Result<std::unique_ptr<XfconfDesktop>> Open(const std::string &x11Display);
    ~XfconfDesktop() override;

    const char *Name() const override { return "xfconf"; }
    Result<rgb_color> Read() override;
    Result<void> Write(rgb_color color) override;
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
        bool waited = true;  // a write waits for the answer (not one made in its turn)
        std::string why;     // of a refusal, or of no answer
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
    std::string fUnknown;  // why the copy shows no colour, when it does not
    WritePacer fPacer;     // the last write issued, and the colour that waits

    // Writes, one at a time, under fWriteMutex.
    std::mutex fWriteMutex;
    // xfconfd did not answer at this time (0: it did); the thread sets it
    // too, for a write made in its turn.
    std::atomic<gint64> fUnansweredAt{0};
    bool fToldRecord = false;
    bool fStopped = false;
    bool fHaveWritten = false;  // fWritten is the colour this object wrote last
    rgb_color fWritten = {0, 0, 0, 255};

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
    // Under fWriteMutex: the sets COLOR needs, with the user's values
    // recorded and the copy changed; Nothing when nothing differs,
    // Unanswered (nothing done) while xfconfd went unanswered lately.
    enum class Prepared { Nothing, Unanswered, Ready };
    Prepared Prepare(rgb_color color, std::shared_ptr<Batch> *batch);
    bool Unanswered() const;
    // The colour that waited, issued: in its turn on the thread, or at the
    // end (under fWriteMutex).
    void WriteWaiting();
    void IssueWaiting();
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

}  // namespace platform::xfconf
