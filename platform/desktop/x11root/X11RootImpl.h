// The X root back end's state and the calls of its parts, one file each by
// job: X11RootDesktop.cpp (the connection: setup, loss, reconnection, the
// end), X11RootEvents.cpp (the event thread: the roots' events and the
// change notifier), X11RootRead.cpp (what the roots show) and
// X11RootWrite.cpp (setting the colour, the published pixmaps). Private to
// the back end.
#pragma once
#include "desktop/x11root/X11RootDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Report.h"
#include "desktop/x11root/X11CoveringDesktop.h"
#include "kernel/EventThread.h"
#include "x11/Channels.h"
#include "x11/Colormaps.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "x11/Properties.h"

namespace platform {

// Constants, each with internal linkage.
constexpr int kSamples = 5;
using Clock = std::chrono::steady_clock;
// After the first pause, reconnecting waits twice as long each time, up to
// this.
constexpr std::chrono::milliseconds kLastRetry{30000};
// A connection that lived this long was not lost in a loop: the next loss
// starts the pauses again from the first.
constexpr std::chrono::seconds kSteadyConnection{30};
// Looking for a desktop window over the root at most this often.
constexpr std::chrono::seconds kCoverCheckInterval{1};
// Change notifications, from two buckets. A change where the root shows (at
// a sample point the last read found uncovered, or of its properties, colour
// map or size) is a setter's: a few at once, then one per kPromptEvery on
// average, so that rivals that keep setting the root are each undone at
// once. Damage only at points covered by windows (a window that draws over
// the root all the time): a few at once, then one per tick on average.
constexpr double kPromptBurst = 8;
constexpr std::chrono::milliseconds kPromptEvery{10};
constexpr double kNotifyBurst = 4;
// Our pixmap is filled anew at most this often: while the colour changes on
// every write (a slider dragged), the root follows each write and the
// pixmap's readers (pseudo-transparent terminals) ten times a second.
constexpr std::chrono::milliseconds kFillEvery{100};
constexpr std::chrono::milliseconds kNotifyEvery{80};

// The covering desktop is reported once per process, also across
// reconnections and back ends.
inline std::atomic<bool> gCoverReported{false};

struct X11RootDesktop::Impl {
    X11RootDesktop *owner = nullptr;
    std::string displayName;  // empty: $DISPLAY
    const char *Named() const { return displayName.empty() ? nullptr : displayName.c_str(); }
    const char *Shown() const { return displayName.empty() ? "(DISPLAY)" : displayName.c_str(); }
    std::chrono::milliseconds firstRetry{500};

    // Everything below is guarded by mutex; every Xlib call on dpy is made
    // holding it.
    mutable std::mutex mutex;
    Display *dpy = nullptr;
    std::atomic<bool> dead{false};
    bool shutDown = false;
    Atom aRootPmap = 0, aEsetroot = 0;
    bool haveDamage = false;
    int damageEventBase = 0;
    std::atomic<bool> notifies{false};

    // One screen's root and what we hold for it.
    struct Root {
        int number = 0;
        Window window = 0;
        Visual *visual = nullptr;
        int depth = 0;
        int width = 0, height = 0;
        Colormap colormap = 0;
        bool trueColor = false;
        int sampleX[kSamples]{}, sampleY[kSamples]{};
        Pixmap probe = 0;
        GC probeGc = nullptr;
        GC fillGc = nullptr;
        // Our pixmap of the screen's size, filled in place after a write
        // when it does not hold the colour's pixel already.
        Pixmap own = 0;
        Pixmap retired = 0;  // the pixmap of the root's size before, until own is named
        bool ownFilled = false;
        unsigned long ownPixel = 0;
        // The properties name our pixmap, as we set them last, and nobody
        // has set them since.
        bool propertiesOurs = false;
        int ownNewValues = 0;  // PropertyNotify of our last write of _XROOTPMAP_ID still to come
        // Damage on the root, as the growing bounding box of what was drawn
        // since we last subtracted it; a box that touches no sample point
        // cannot change what we read. Events sent before damageFrom (our
        // last subtract, right before a read) are answered by that read.
        Damage damage = 0;
        unsigned long damageFrom = 0;
        // The damage since the last read covers every sample point: the
        // whole root was drawn (a setter's clear), so one point read shows
        // what all of them would.
        bool wholeDamaged = false;
        // A sample point the last read found uncovered (-1: none known),
        // read alone where one point is enough; and the sample points found
        // uncovered, as bits (all of them until the first read).
        int reference = -1;
        unsigned uncovered = (1u << kSamples) - 1;
        // A read is needed only after the root changed since the last read;
        // otherwise the colour read last stands.
        bool changed = true;
        bool haveCached = false;
        rgb_color cached{0, 0, 0, 255};
        // The pixel the cached colour was read from (invalid: not read, or
        // every point covered).
        bool cachedPixelValid = false;
        unsigned long cachedPixel = 0;
        // On a screen with colour maps: the map the root's pixel is chosen
        // in. The root's own map is the default one, but while another map
        // is installed in its place (a window's own map, put there by the
        // window manager or by the program), the root shows its pixel
        // through that one.
        Colormap shownMap = 0;
        bool mapCheckDue = false;
        bool lastPixelValid = false;  // lastPixel: the last colour's pixel on this connection
        unsigned long lastPixel = 0;
        bool allocated = false;  // allocatedPixel is a cell we allocated
        unsigned long allocatedPixel = 0;
    };
    std::vector<Root> roots;  // roots[0] is the main screen's
    // The background properties changed since we last looked: the next
    // write looks for a previous setter's pixmap to free. Our own changes of
    // them are the requests from ownPropertyFrom to ownPropertyTo.
    bool propertiesChanged = true;
    unsigned long ownPropertyFrom = 1, ownPropertyTo = 0;

    // Looking for a desktop window that covers the root, until one is found.
    bool coverCheckDue = true;
    Clock::time_point nextCoverCheck{};

    // After a lost connection.
    bool lostReported = false;
    Clock::time_point connectedAt{};
    Clock::time_point nextRetry{};
    std::chrono::milliseconds retryPause{0};

    bool haveLast = false;  // last: the colour written last (kept across reconnections)
    rgb_color last{0, 0, 0, 255};

    // The event thread: it sleeps in poll() on the connection and on its
    // wake-up, which says the connection changed, a notification is pending
    // or the thread is to end.
    EventThread events{"x11root events"};
    uint64_t generation = 0;  // counts the connections made
    uint64_t polled = 0;      // the connection the event thread's poll is on
    bool pending = false;     // a change not yet notified
    bool prompt = false;      // ... of which one where the root shows
    bool pixmapsDue = false;  // the last write's pixmaps are still to fill
    Clock::time_point lastFill{};
    bool fillWaited = false;  // the event thread's round waits for the fill's turn
    double tokens = kNotifyBurst, promptTokens = kPromptBurst;
    Clock::time_point tokensAt{}, promptTokensAt{};

    void Wake() { events.Wake(); }

    // The lock held for a run of Xlib calls on dpy. It is let go only once a
    // loss that those calls met has been dealt with (AfterCalls) on this
    // thread: the one that met it, and so the only one that can still close
    // the lost Display, socket and all. Whoever takes the lock next never
    // finds a lost connection left open.
    class CallsLock {
    public:
        explicit CallsLock(Impl &impl) : fImpl(impl), fLock(impl.mutex) {}
        ~CallsLock() {
            if (fLock.owns_lock()) fImpl.AfterCalls();
        }
        CallsLock(const CallsLock &) = delete;
        CallsLock &operator=(const CallsLock &) = delete;
        void unlock() {
            fImpl.AfterCalls();
            fLock.unlock();
        }
        void lock() { fLock.lock(); }

    private:
        Impl &fImpl;
        std::unique_lock<std::mutex> fLock;
    };

    // Makes the connection and everything we hold on it.
    Result<void> Setup();

    // The root's own structure events tell of a new size (RandR).
    long RootEvents(const Root &r, bool structure) const;

    static void PlaceSamples(Root &r);

    // The root took a new size (monitors added, removed or resized): the
    // sample points move with it, and our pixmap is made again at the new
    // size, filled and named by the pixmaps' next turn; the old one is freed
    // once the properties name the new one.
    void Resize(Root &r, int width, int height);

    // After any of our calls met the loss of the connection, on the thread
    // that made them: says so once, closes it, and sets the time of the next
    // attempt to connect again.
    void Lose();

    void AfterCalls();

    // The connection usable now, reconnecting when it was lost and the pause
    // since the last attempt is over. *reconnected: a new connection, whose
    // root may still show our old colour from a pixmap freed with the old
    // one.
    // A failure says why there is no connection now.
    Result<void> Connected(bool *reconnected);

    // The failures of a call that met the loss of the connection, and of
    // one after Shutdown.
    Failure LostFailure() const { return Failure{std::string("the connection to ") + Shown() + " was lost"}; }
    static Failure ShutDownFailure() { return Failure{"the desktop colour is no longer set: Halcyra is ending"}; }

    Root *RootOf(Window window);

    static bool Touches(const Root &r, const XRectangle &area);

    static bool Covers(const Root &r, const XRectangle &area);
    // The sample points inside AREA, as bits.
    static unsigned TouchedPoints(const Root &r, const XRectangle &area);

    // One event: what it changes for the next read, and whether a reader is
    // to be told.
    void Take(const XEvent &event);

    // The events queued and those the socket already holds, without waiting
    // for any.
    void TakeEvents();

    // Notifies once the bucket allows, outside the lock. Returns how long to
    // wait for the next token (-1: nothing pending).
    int NotifyWhenDue(CallsLock &lock);

    // The event thread's round, before its poll: the work that is due, then
    // what to wait on (the connection, when there is a live one) and for how
    // long.
    bool PrepareRound(EventThread::Poll &round);

    // After the poll: the connection's events, unless the connection polled
    // was closed, or replaced, by another thread meanwhile.
    bool DispatchRound(const EventThread::Poll &round);

    // Says once when a desktop window of some program covers the root:
    // nothing here drives that program's own picture, so the colour set on
    // the root underneath does not show.
    void CheckCover();

    // The map the root shows its pixel through now: the default map when it
    // is installed, else the installed one.
    Colormap InstalledMap(const Root &r) { return x11::shown_colormap(dpy, r.window, r.colormap); }

    // shown: the map the pixel is seen through (0: the default map).
    unsigned long PixelFor(Display *d, const Root &r, rgb_color c, bool *allocatedCell, Colormap shown = 0);

    rgb_color ColorOf(const Root &r, unsigned long pixel);

    Pixmap PixmapProperty(const Root &r, Atom property);

    // The visible root: copy each sample point (or only the one numbered
    // ONLY) with ClipByChildren; points covered by a window are not copied
    // and raise a GraphicsExpose. False when every point read is covered, or
    // on an error.
    bool ReadVisible(Root &r, unsigned long *pixel, int only = -1);

    // The reference point alone, when it is known and still uncovered.
    bool ReadReference(Root &r, unsigned long *pixel);

    bool ReadPixmap(Root &r, unsigned long *pixel);

    // From here on, damage is reported again for what comes after; what
    // came before is what the read that follows sees.
    void Rearm(Root &r);

    // One root's colour, from the cache while nothing changed.
    Result<rgb_color> ReadRoot(Root &r);

    Result<rgb_color> Read();

    Result<rgb_color> ReadLocked();

    // Whether id names a pixmap (not a window, nor nothing). Two round
    // trips, under a trap of their own.
    bool IsPixmap(XID id);

    // A setter that left its pixmap behind with RetainPermanent marks it in
    // both properties; that client's resources are freed by killing it. Only
    // then, though: never a window's owner, nor one of our own connections.
    void FreeRetained(Root &r);

    Result<void> Write(rgb_color color);

    Result<void> WriteLocked(rgb_color color);

    // The rest of the last write: our pixmaps filled in place and named
    // again in _XROOTPMAP_ID (which tells their readers to look), sent
    // without waiting. By the event thread once the write has returned, or
    // by the next call, whichever takes the lock first. When someone else has
    // set the properties since, they are left to the next write, which looks
    // at what they name.
    // FORCE: now, whenever the last fill was (for a read of the pixmap).
    void FinishPixmaps(bool force = false);

    void StopWatcher() { events.Stop(); }

    void Shutdown();

    // Frees what we hold and closes the connection. A lost one is closed
    // here, socket and all, by the thread that met the loss (its Xlib calls
    // are then dropped), which every CallsLock sees to; on any other thread
    // it would be closed without a call, and what Xlib holds for it kept.
    void Close();
};

}  // namespace platform
