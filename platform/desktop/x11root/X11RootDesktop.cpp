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

namespace {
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
// Change notifications: a few at once, then one per tick on average while
// changes keep coming (a window drawing over a sample point, a rival that
// sets the root without pause).
constexpr double kNotifyBurst = 4;
constexpr std::chrono::milliseconds kNotifyEvery{80};
// The covering desktop is reported once per process, also across
// reconnections and back ends.
std::atomic<bool> gCoverReported{false};

}  // namespace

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
    std::atomic<std::thread::id> lostOn{};  // the thread whose call met the loss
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
        // read alone where one point is enough.
        int reference = -1;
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
    bool pixmapsDue = false;  // the last write's pixmaps are still to fill
    double tokens = kNotifyBurst;
    Clock::time_point tokensAt{};

    void Wake() { events.Wake(); }

    // Makes the connection and everything we hold on it.
    bool Setup(std::string *why) {
        dead.store(false);
        lostOn.store(std::thread::id{});
        dpy = x11::open_connection(Named(), why);
        if (!dpy) return false;
        x11::on_connection_lost(dpy, [this] {
            lostOn.store(std::this_thread::get_id());
            dead.store(true);
        });
        aRootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
        aEsetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
        int errorBase = 0, major = 1, minor = 1;
        haveDamage =
            XDamageQueryExtension(dpy, &damageEventBase, &errorBase) && XDamageQueryVersion(dpy, &major, &minor);
        const int main = DefaultScreen(dpy);
        roots.clear();
        for (int i = 0; i < ScreenCount(dpy); i++) {
            Root r;
            r.number = (main + i) % ScreenCount(dpy);
            r.window = RootWindow(dpy, r.number);
            r.visual = DefaultVisual(dpy, r.number);
            r.depth = DefaultDepth(dpy, r.number);
            r.width = DisplayWidth(dpy, r.number);
            r.height = DisplayHeight(dpy, r.number);
            r.colormap = DefaultColormap(dpy, r.number);
            r.trueColor = r.visual->c_class == TrueColor;
            PlaceSamples(r);
            r.probe = XCreatePixmap(dpy, r.window, kSamples, 1, (unsigned)r.depth);
            XGCValues values{};
            values.subwindow_mode = ClipByChildren;
            values.graphics_exposures = True;
            r.probeGc = XCreateGC(dpy, r.probe, GCSubwindowMode | GCGraphicsExposures, &values);
            values.graphics_exposures = False;
            r.fillGc = XCreateGC(dpy, r.probe, GCGraphicsExposures, &values);
            r.own = XCreatePixmap(dpy, r.window, (unsigned)r.width, (unsigned)r.height, (unsigned)r.depth);
            // Property changes name a new background pixmap; structure
            // changes may bring a desktop window over the main root.
            XSelectInput(dpy, r.window, RootEvents(r, i == 0 && !gCoverReported.load()));
            if (haveDamage) {
                r.damage = XDamageCreate(dpy, r.window, XDamageReportBoundingBox);
                // A new damage object reports the whole root once: the first
                // read, due anyway, answers that.
                Rearm(r);
            }
            roots.push_back(r);
        }
        report_debug("desktop: x11root watches %zu root window(s) %s", roots.size(),
                     haveDamage ? "with Damage" : "by reading them every 80 ms (no Damage)");
        for (Root &r : roots) r.shownMap = r.trueColor ? r.colormap : InstalledMap(r);
        propertiesChanged = true;
        coverCheckDue = !gCoverReported.load();
        nextCoverCheck = Clock::now();
        XSync(dpy, False);
        connectedAt = Clock::now();
        if (dead.load()) {
            *why = "the connection was lost while setting up";
            return false;
        }
        notifies.store(haveDamage);
        generation++;
        Wake();
        return true;
    }

    // The root's own structure events tell of a new size (RandR).
    long RootEvents(const Root &r, bool structure) const {
        return PropertyChangeMask | StructureNotifyMask | (structure ? SubstructureNotifyMask : 0) |
               (r.trueColor ? 0 : ColormapChangeMask);
    }

    static void PlaceSamples(Root &r) {
        const int w = r.width, h = r.height;
        int xs[kSamples] = {w / 2, 2, w - 3, 2, w - 3};
        int ys[kSamples] = {h / 2, 2, 2, h - 3, h - 3};
        for (int k = 0; k < kSamples; k++) {
            r.sampleX[k] = std::clamp(xs[k], 0, w - 1);
            r.sampleY[k] = std::clamp(ys[k], 0, h - 1);
        }
        r.reference = -1;
    }

    // The root took a new size (monitors added, removed or resized): the
    // sample points move with it, and our pixmap is made again at the new
    // size, filled and named by the pixmaps' next turn; the old one is freed
    // once the properties name the new one.
    void Resize(Root &r, int width, int height) {
        if (width <= 0 || height <= 0 || (width == r.width && height == r.height)) return;
        report_debug("desktop: x11root: screen %d is %dx%d now", r.number, width, height);
        r.width = width;
        r.height = height;
        PlaceSamples(r);
        r.changed = true;
        r.wholeDamaged = false;
        pending = true;
        if (r.retired) XFreePixmap(dpy, r.retired);
        r.retired = r.ownFilled ? r.own : 0;
        if (!r.retired && r.own) XFreePixmap(dpy, r.own);
        r.own = XCreatePixmap(dpy, r.window, (unsigned)width, (unsigned)height, (unsigned)r.depth);
        r.ownFilled = false;
        r.propertiesOurs = false;
        if (r.lastPixelValid) pixmapsDue = true;
    }

    // After any of our calls met the loss of the connection, on the thread
    // that made them: says so once, closes it, and sets the time of the next
    // attempt to connect again.
    void Lose() {
        if (!dpy) return;
        if (!lostReported)
            report_trouble("the connection that sets the desktop colour on %s was closed; connecting again", Shown());
        lostReported = true;
        bool steady = Clock::now() - connectedAt >= kSteadyConnection;
        Close();
        if (steady) retryPause = std::chrono::milliseconds(0);
        nextRetry = Clock::now() + retryPause;
        // The reader learns that reads fail now, and reads on its own.
        pending = true;
        Wake();
    }

    void AfterCalls() {
        if (dpy && dead.load()) Lose();
    }

    // The connection usable now, reconnecting when it was lost and the pause
    // since the last attempt is over. *reconnected: a new connection, whose
    // root may still show our old colour from a pixmap freed with the old
    // one.
    bool Connected(bool *reconnected) {
        *reconnected = false;
        AfterCalls();
        if (dpy) return true;
        if (Clock::now() < nextRetry) return false;
        retryPause = retryPause.count() == 0 ? firstRetry : std::min(retryPause * 2, kLastRetry);
        nextRetry = Clock::now() + retryPause;
        std::string why;
        if (!Setup(&why)) {
            Close();
            return false;
        }
        if (lostReported) report_trouble("connected again to %s to set the desktop colour", Shown());
        lostReported = false;
        *reconnected = true;
        return true;
    }

    Root *RootOf(Window window) {
        for (Root &r : roots)
            if (r.window == window) return &r;
        return nullptr;
    }

    static bool Touches(const Root &r, const XRectangle &area) {
        for (int k = 0; k < kSamples; k++)
            if (r.sampleX[k] >= area.x && r.sampleX[k] < area.x + area.width && r.sampleY[k] >= area.y &&
                r.sampleY[k] < area.y + area.height)
                return true;
        return false;
    }

    static bool Covers(const Root &r, const XRectangle &area) {
        for (int k = 0; k < kSamples; k++)
            if (!(r.sampleX[k] >= area.x && r.sampleX[k] < area.x + area.width && r.sampleY[k] >= area.y &&
                  r.sampleY[k] < area.y + area.height))
                return false;
        return true;
    }

    // One event: what it changes for the next read, and whether a reader is
    // to be told.
    void Take(const XEvent &event) {
        if (haveDamage && event.type == damageEventBase + XDamageNotify) {
            const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
            Root *r = RootOf(damage.drawable);
            if (!r || damage.serial < r->damageFrom || !Touches(*r, damage.area)) return;
            // The box grows with each event: the last one holds all since
            // the last read.
            r->wholeDamaged = Covers(*r, damage.area);
            r->changed = true;
            pending = true;
            return;
        }
        switch (event.type) {
            case PropertyNotify: {
                Root *r = RootOf(event.xproperty.window);
                if (!r || (event.xproperty.atom != aRootPmap && event.xproperty.atom != aEsetroot)) break;
                // Our own change (or one that came right after it, with the
                // same serial) needs nothing: what shows on the root raises
                // damage when it changes. Another's has the next write look
                // for a previous setter's pixmap.
                if (event.xproperty.serial >= ownPropertyFrom && event.xproperty.serial <= ownPropertyTo) break;
                propertiesChanged = true;
                r->propertiesOurs = false;
                r->changed = true;
                r->wholeDamaged = false;
                pending = true;
                break;
            }
            case ColormapNotify: {
                // Installed or uninstalled; a new map of the root's own is
                // not ours to follow.
                Root *r = RootOf(event.xcolormap.window);
                if (!r || event.xcolormap.c_new) break;
                r->mapCheckDue = true;
                pending = true;
                break;
            }
            case ConfigureNotify:
                if (Root *r = RootOf(event.xconfigure.window); r && event.xconfigure.event == r->window) {
                    Resize(*r, event.xconfigure.width, event.xconfigure.height);
                    break;
                }
                [[fallthrough]];
            case MapNotify:
                // Looked into by the event thread, not by a read.
                if (!gCoverReported.load()) coverCheckDue = true;
                break;
            default: break;
        }
    }

    // The events queued and those the socket already holds, without waiting
    // for any.
    void TakeEvents() {
        if (!dpy || dead.load()) return;
        while (!dead.load() && XEventsQueued(dpy, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            Take(event);
        }
    }

    // Notifies once the bucket allows, outside the lock. Returns how long to
    // wait for the next token (-1: nothing pending).
    int NotifyWhenDue(std::unique_lock<std::mutex> &lock) {
        if (!pending) return -1;
        Clock::time_point now = Clock::now();
        const double every = std::chrono::duration<double>(kNotifyEvery).count();
        tokens = std::min(kNotifyBurst, tokens + std::chrono::duration<double>(now - tokensAt).count() / every);
        tokensAt = now;
        if (tokens < 1) return std::max(1, (int)std::ceil((1 - tokens) * every * 1000));
        tokens -= 1;
        pending = false;
        lock.unlock();
        owner->NotifyChange();
        lock.lock();
        return 0;
    }

    // The event thread's round, before its poll: the work that is due, then
    // what to wait on (the connection, when there is a live one) and for how
    // long.
    bool PrepareRound(EventThread::Poll &round) {
        std::unique_lock<std::mutex> lock(mutex);
        FinishPixmaps();
        CheckCover();
        AfterCalls();
        int timeout = NotifyWhenDue(lock);
        // A look for a covering window that waits for its interval.
        if (timeout != 0 && dpy && coverCheckDue && !gCoverReported.load()) {
            auto until = std::chrono::ceil<std::chrono::milliseconds>(nextCoverCheck - Clock::now()).count();
            int wait = (int)std::max<long long>(1, until);
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        round.timeoutMs = timeout;
        if (dpy && !dead.load()) round.fds.push_back({ConnectionNumber(dpy), POLLIN, 0});
        polled = generation;
        return true;
    }

    // After the poll: the connection's events, unless the connection polled
    // was closed, or replaced, by another thread meanwhile.
    bool DispatchRound(const EventThread::Poll &round) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!round.fds.empty() && round.fds[0].revents && generation == polled) {
            TakeEvents();
            AfterCalls();
        }
        return true;
    }

    // Says once when a desktop window of some program covers the root:
    // nothing here drives that program's own picture, so the colour set on
    // the root underneath does not show.
    void CheckCover() {
        if (!dpy || dead.load() || !coverCheckDue || gCoverReported.load() || Clock::now() < nextCoverCheck) return;
        coverCheckDue = false;
        nextCoverCheck = Clock::now() + kCoverCheckInterval;
        Root &r = roots[0];
        x11::ErrorTrap trap(dpy, false);
        x11::CoveringDesktop found;
        bool covered = x11::find_covering_desktop(dpy, r.window, r.sampleX, r.sampleY, kSamples, &found);
        if (dead.load() || !covered) return;
        if (gCoverReported.exchange(true)) return;
        const char *xdg = std::getenv("XDG_CURRENT_DESKTOP");
        report_trouble(
            "a desktop window (WM_CLASS %s) covers the root window of %s, and no back end here drives "
            "that desktop (XDG_CURRENT_DESKTOP=%s): the colour is set on the root underneath, where it "
            "does not show",
            found.program.empty() ? "unset" : found.program.c_str(), Shown(), xdg && *xdg ? xdg : "(unset)");
        XSelectInput(dpy, r.window, RootEvents(r, false));
    }

    // The map the root shows its pixel through now: the default map when it
    // is installed, else the installed one.
    Colormap InstalledMap(const Root &r) { return x11::shown_colormap(dpy, r.window, r.colormap); }

    // shown: the map the pixel is seen through (0: the default map).
    unsigned long PixelFor(Display *d, const Root &r, rgb_color c, bool *allocatedCell, Colormap shown = 0) {
        *allocatedCell = false;
        if (r.trueColor)
            return x11::channel_bits(c.red, r.visual->red_mask) | x11::channel_bits(c.green, r.visual->green_mask) |
                   x11::channel_bits(c.blue, r.visual->blue_mask);
        Colormap map = DefaultColormap(d, r.number);
        // Another map in the default's place: its nearest colour, which
        // is what the screen can show now (we may not allocate in it).
        if (shown && shown != map) return x11::nearest_cell(d, r.number, shown, c);
        // The root's own map: our colour allocated in it.
        XColor xc{};
        xc.red = (unsigned short)(c.red * 257);
        xc.green = (unsigned short)(c.green * 257);
        xc.blue = (unsigned short)(c.blue * 257);
        xc.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(d, map, &xc)) {
            *allocatedCell = true;
            return xc.pixel;
        }
        // A full map: the nearest colour it holds.
        return x11::nearest_cell(d, r.number, map, c);
    }

    rgb_color ColorOf(const Root &r, unsigned long pixel) {
        if (haveLast && r.lastPixelValid && pixel == r.lastPixel) return last;
        rgb_color c{0, 0, 0, 255};
        if (r.trueColor) {
            c.red = (uint8)x11::channel_value(pixel, r.visual->red_mask);
            c.green = (uint8)x11::channel_value(pixel, r.visual->green_mask);
            c.blue = (uint8)x11::channel_value(pixel, r.visual->blue_mask);
        } else {
            XColor xc{};
            xc.pixel = pixel;
            XQueryColor(dpy, r.colormap, &xc);
            c.red = (uint8)(xc.red >> 8);
            c.green = (uint8)(xc.green >> 8);
            c.blue = (uint8)(xc.blue >> 8);
        }
        return c;
    }

    Pixmap PixmapProperty(const Root &r, Atom property) {
        return x11::read_id_property(dpy, r.window, property, XA_PIXMAP);
    }

    // The visible root: copy each sample point (or only the one numbered
    // ONLY) with ClipByChildren; points covered by a window are not copied
    // and raise a GraphicsExpose. False when every point read is covered, or
    // on an error.
    bool ReadVisible(Root &r, unsigned long *pixel, int only = -1) {
        const int first = only >= 0 ? only : 0, end = only >= 0 ? only + 1 : kSamples;
        for (int i = first; i < end; i++)
            XCopyArea(dpy, r.window, r.probe, r.probeGc, r.sampleX[i], r.sampleY[i], 1, 1, i, 0);
        x11::ErrorTrap trap(dpy, false);
        XImage *image = XGetImage(dpy, r.probe, first, 0, (unsigned)(end - first), 1, AllPlanes, ZPixmap);
        // Once the connection is lost no further Xlib call is safe.
        if (dead.load()) {
            if (image) XDestroyImage(image);
            return false;
        }
        // The exposure events came before the image's reply, so they are
        // all queued now.
        bool covered[kSamples] = {};
        XEvent event;
        while (XCheckTypedEvent(dpy, GraphicsExpose, &event)) {
            if (event.xgraphicsexpose.drawable != r.probe) continue;
            for (int i = event.xgraphicsexpose.x; i < event.xgraphicsexpose.x + event.xgraphicsexpose.width; i++)
                if (i >= 0 && i < kSamples) covered[i] = true;
        }
        while (XCheckTypedEvent(dpy, NoExpose, &event)) {
        }
        if (!image || trap.Error()) {
            if (image) XDestroyImage(image);
            return false;
        }
        // The most frequent colour of the uncovered points.
        unsigned long values[kSamples];
        int n = 0;
        if (only < 0) r.reference = -1;
        for (int i = first; i < end; i++) {
            if (covered[i]) continue;
            values[n++] = XGetPixel(image, i - first, 0);
            if (r.reference < 0) r.reference = i;
        }
        XDestroyImage(image);
        if (n == 0) {
            r.reference = -1;
            return false;
        }
        int best = 0, bestCount = 0;
        for (int i = 0; i < n; i++) {
            int count = 0;
            for (int j = 0; j < n; j++) count += values[j] == values[i];
            if (count > bestCount) {
                best = i;
                bestCount = count;
            }
        }
        *pixel = values[best];
        return true;
    }

    // The reference point alone, when it is known and still uncovered.
    bool ReadReference(Root &r, unsigned long *pixel) {
        return r.reference >= 0 && ReadVisible(r, pixel, r.reference) && !dead.load();
    }

    bool ReadPixmap(Root &r, unsigned long *pixel) {
        x11::ErrorTrap trap(dpy, false);
        Pixmap pm = PixmapProperty(r, aRootPmap);
        if (!pm || dead.load()) return false;
        XImage *image = XGetImage(dpy, pm, 0, 0, 1, 1, AllPlanes, ZPixmap);
        if (!image || trap.Error()) {
            if (image) XDestroyImage(image);
            return false;
        }
        if (image->depth != r.depth) {
            XDestroyImage(image);
            return false;
        }
        *pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return true;
    }

    // From here on, damage is reported again for what comes after; what
    // came before is what the read that follows sees.
    void Rearm(Root &r) {
        if (!haveDamage) return;
        r.damageFrom = NextRequest(dpy);
        XDamageSubtract(dpy, r.damage, None, None);
    }

    // One root's colour, from the cache while nothing changed.
    bool ReadRoot(Root &r, rgb_color *color) {
        if (r.mapCheckDue) {
            r.mapCheckDue = false;
            Colormap now = InstalledMap(r);
            if (dead.load()) return false;
            // Our colour is to be shown through another map now: unknown,
            // so that it is set again in that map's terms.
            if (now != r.shownMap) {
                r.shownMap = now;
                r.haveCached = false;
                if (r.lastPixelValid) return false;
            }
        }
        if (haveDamage && r.haveCached && !r.changed) {
            *color = r.cached;
            return true;
        }
        const bool whole = haveDamage && r.wholeDamaged;
        Rearm(r);
        r.changed = false;
        r.wholeDamaged = false;
        r.haveCached = false;
        r.cachedPixelValid = false;
        unsigned long pixel;
        if (!(whole && ReadReference(r, &pixel)) && !ReadVisible(r, &pixel) && (dead.load() || !ReadPixmap(r, &pixel)))
            return false;
        if (dead.load()) return false;
        r.cached = ColorOf(r, pixel);
        r.haveCached = true;
        r.cachedPixelValid = true;
        r.cachedPixel = pixel;
        *color = r.cached;
        return true;
    }

    bool Read(rgb_color *color) {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return false;
        bool reconnected = false;
        if (!Connected(&reconnected)) return false;
        // A new connection: the root may still show our colour, which
        // _XROOTPMAP_ID names in a pixmap the server freed with the old one;
        // reading as unknown has the colour set again.
        if (reconnected) return false;
        bool known = ReadLocked(color);
        TakeEvents();
        AfterCalls();
        if (pending || pixmapsDue) Wake();
        return known && dpy;
    }

    bool ReadLocked(rgb_color *color) {
        FinishPixmaps();
        TakeEvents();
        if (dead.load()) return false;
        CheckCover();
        if (dead.load()) return false;
        bool known = true;
        for (size_t i = 0; i < roots.size() && known; i++) {
            rgb_color c;
            if (!ReadRoot(roots[i], &c) || dead.load()) return false;
            // Screens that show different colours show none we can name.
            if (i == 0)
                *color = c;
            else if (!same_rgb(c, *color))
                known = false;
        }
        return known;
    }

    // Whether id names a pixmap (not a window, nor nothing). Two round
    // trips, under a trap of their own.
    bool IsPixmap(XID id) {
        {
            x11::ErrorTrap trap(dpy, false);
            Window root;
            int x, y;
            unsigned w, h, border, depth;
            if (!XGetGeometry(dpy, id, &root, &x, &y, &w, &h, &border, &depth) || trap.Error()) return false;
        }
        x11::ErrorTrap trap(dpy, false);
        XWindowAttributes attributes;
        Status window = XGetWindowAttributes(dpy, id, &attributes);
        return !window && trap.Error() == BadWindow;
    }

    // A setter that left its pixmap behind with RetainPermanent marks it in
    // both properties; that client's resources are freed by killing it. Only
    // then, though: never a window's owner, nor one of our own connections.
    void FreeRetained(Root &r) {
        x11::ErrorTrap trap(dpy, false);
        Pixmap current = PixmapProperty(r, aRootPmap);
        Pixmap retained = PixmapProperty(r, aEsetroot);
        if (dead.load() || !current || current != retained) return;
        for (const Root &mine : roots)
            if (current == mine.own || current == mine.retired) return;
        if (x11::owned_by_our_connections(current) || !IsPixmap(current) || dead.load()) return;
        XKillClient(dpy, current);
    }

    bool Write(rgb_color color) {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return false;
        bool reconnected = false;
        if (!Connected(&reconnected)) return false;
        bool written = WriteLocked(color);
        TakeEvents();
        AfterCalls();
        if (pending || pixmapsDue) Wake();
        return written && dpy;
    }

    bool WriteLocked(rgb_color color) {
        color.alpha = 255;
        FinishPixmaps();
        TakeEvents();
        if (dead.load()) return false;
        if (propertiesChanged) {
            for (Root &r : roots) FreeRetained(r);
            if (dead.load()) return false;
            propertiesChanged = false;
        }
        // Only the roots that do not show the colour already: a root that
        // still shows our pixel of it, unchanged since it was read, is left
        // alone.
        std::vector<char> due(roots.size());
        std::vector<unsigned long> pixels(roots.size());
        std::vector<char> cells(roots.size());
        for (size_t i = 0; i < roots.size(); i++) {
            Root &r = roots[i];
            due[i] = !(haveLast && same_rgb(last, color) && r.haveCached && !r.changed && !r.mapCheckDue &&
                       r.lastPixelValid && r.cachedPixelValid && r.cachedPixel == r.lastPixel);
            if (!due[i]) continue;
            bool cell = false;
            pixels[i] = PixelFor(dpy, r, color, &cell, r.shownMap);
            cells[i] = cell;
        }
        if (dead.load()) return false;

        // The root shows the colour: its background pixel, painted at once.
        x11::ErrorTrap trap(dpy, false);
        for (size_t i = 0; i < roots.size(); i++) {
            if (!due[i]) continue;
            XSetWindowBackground(dpy, roots[i].window, pixels[i]);
            XClearWindow(dpy, roots[i].window);
        }
        haveLast = true;
        last = color;
        // Read back: what our write did needs no notification, and anything
        // drawn after it shows in this read or raises damage afterwards. A
        // setter that came in between changed the whole root, so the point
        // the last read found uncovered shows it.
        for (size_t i = 0; i < roots.size(); i++) {
            if (!due[i]) continue;
            Root &r = roots[i];
            r.lastPixelValid = true;
            r.lastPixel = pixels[i];
            Rearm(r);
            unsigned long pixel;
            r.changed = false;
            r.wholeDamaged = false;
            r.haveCached = true;
            r.cachedPixelValid = ReadReference(r, &pixel) || (!dead.load() && ReadVisible(r, &pixel));
            // Every point covered: what a read would take from our pixmap,
            // which is filled with this colour next.
            if (!r.cachedPixelValid) pixel = pixels[i];
            r.cachedPixel = pixel;
            r.cached = r.cachedPixelValid ? ColorOf(r, pixel) : color;
        }
        // A dead pixmap id or a client already gone raise errors that change
        // nothing for us; only a lost connection is a failure.
        if (dead.load()) return false;
        // Our pixmap, for the programs that draw the root's picture
        // themselves: filled and named again once the write has returned.
        pixmapsDue = true;
        // The previous colour's cells (each allocation holds one reference,
        // also when the new colour shares the cell).
        for (size_t i = 0; i < roots.size(); i++) {
            if (!due[i]) continue;
            Root &r = roots[i];
            if (r.allocated) XFreeColors(dpy, r.colormap, &r.allocatedPixel, 1, 0);
            r.allocated = cells[i];
            r.allocatedPixel = pixels[i];
        }
        return true;
    }

    // The rest of the last write: our pixmaps filled in place and named
    // again in _XROOTPMAP_ID (which tells their readers to look), sent
    // without waiting. By the event thread once the write has returned, or
    // by the next call, whichever takes the lock first. When someone else has
    // set the properties since, they are left to the next write, which looks
    // at what they name.
    void FinishPixmaps() {
        if (!pixmapsDue || !dpy || dead.load()) return;
        pixmapsDue = false;
        TakeEvents();
        if (propertiesChanged || dead.load()) return;
        // A pixmap that holds the pixel already, named by properties that
        // are still ours, needs nothing (a rival that set the root's pixel
        // left both alone). A pixmap filled anew is named again, which
        // tells its readers to look.
        bool sent = false;
        const unsigned long from = NextRequest(dpy);
        for (Root &r : roots) {
            if (!r.lastPixelValid) continue;
            const bool fill = !r.ownFilled || r.ownPixel != r.lastPixel;
            if (!fill && r.propertiesOurs) continue;
            if (fill) {
                XSetForeground(dpy, r.fillGc, r.lastPixel);
                XFillRectangle(dpy, r.own, r.fillGc, 0, 0, (unsigned)r.width, (unsigned)r.height);
                r.ownFilled = true;
                r.ownPixel = r.lastPixel;
            }
            x11::write_id_property(dpy, r.window, aRootPmap, XA_PIXMAP, r.own);
            if (!r.propertiesOurs) XDeleteProperty(dpy, r.window, aEsetroot);
            r.propertiesOurs = true;
            if (r.retired) XFreePixmap(dpy, r.retired);
            r.retired = 0;
            sent = true;
        }
        if (!sent) return;
        ownPropertyFrom = from;
        ownPropertyTo = NextRequest(dpy) - 1;
        // Events carry the number of our last request the server had done
        // when they were made: after this one, another client's change is
        // not taken for ours.
        XNoOp(dpy);
        XFlush(dpy);
    }

    void StopWatcher() { events.Stop(); }

    void Shutdown() {
        StopWatcher();
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return;
        shutDown = true;
        AfterCalls();
        if (!dpy) return;
        // What the last write sent is done before another connection takes
        // the root; its pixmaps are not filled now (the other connection
        // names its own).
        pixmapsDue = false;
        XSync(dpy, False);
        AfterCalls();
        if (!dpy) return;
        if (haveLast && !dead.load()) {
            // Hand the colour to a connection whose resources the server
            // keeps after it closes, and mark that pixmap as retained so the
            // next setter frees it.
            if (Display *keep = x11::open_connection(Named())) {
                XSetCloseDownMode(keep, RetainPermanent);
                Atom rootPmap = XInternAtom(keep, "_XROOTPMAP_ID", False);
                Atom esetroot = XInternAtom(keep, "ESETROOT_PMAP_ID", False);
                for (const Root &r : roots) {
                    bool cell;
                    unsigned long pixel = PixelFor(keep, r, last, &cell);
                    Window root = RootWindow(keep, r.number);
                    Pixmap pm = XCreatePixmap(keep, root, (unsigned)r.width, (unsigned)r.height, (unsigned)r.depth);
                    XGCValues values{};
                    values.foreground = pixel;
                    values.graphics_exposures = False;
                    GC gc = XCreateGC(keep, pm, GCForeground | GCGraphicsExposures, &values);
                    XFillRectangle(keep, pm, gc, 0, 0, (unsigned)r.width, (unsigned)r.height);
                    XFreeGC(keep, gc);
                    XSetWindowBackgroundPixmap(keep, root, pm);
                    XClearWindow(keep, root);
                    x11::write_id_property(keep, root, rootPmap, XA_PIXMAP, pm);
                    x11::write_id_property(keep, root, esetroot, XA_PIXMAP, pm);
                }
                XSync(keep, False);
                x11::close_connection(keep);
            } else {
                report_trouble("cannot open display %s to keep the desktop colour after exit", Shown());
            }
        }
        Close();
    }

    // Frees what we hold and closes the connection: on a lost connection
    // only from the thread that met the loss (Xlib calls are then dropped),
    // and from any other thread without a call (what Xlib holds for it is
    // kept).
    void Close() {
        if (!dpy) return;
        const bool lost = dead.load();
        const bool here = !lost || lostOn.load() == std::this_thread::get_id();
        for (Root &r : roots) {
            if (here) {
                if (!lost) {
                    if (r.damage) XDamageDestroy(dpy, r.damage);
                    if (r.own) XFreePixmap(dpy, r.own);
                    if (r.retired) XFreePixmap(dpy, r.retired);
                    if (r.probe) XFreePixmap(dpy, r.probe);
                }
                if (r.probeGc) XFreeGC(dpy, r.probeGc);
                if (r.fillGc) XFreeGC(dpy, r.fillGc);
            } else {
                if (r.probeGc) x11::keep_after_loss(r.probeGc);
                if (r.fillGc) x11::keep_after_loss(r.fillGc);
            }
        }
        roots.clear();
        pixmapsDue = false;
        notifies.store(false);
        if (lost && here)
            x11::close_lost_connection(dpy);
        else
            x11::close_connection(dpy);
        dpy = nullptr;
        generation++;
        Wake();
    }
};

X11RootDesktop::X11RootDesktop() : fImpl(std::make_unique<Impl>()) { fImpl->owner = this; }

X11RootDesktop::~X11RootDesktop() {
    // Without Shutdown the server frees our pixmap with the connection; the
    // root keeps its colour, a pixel, as long as nothing else sets it.
    fImpl->StopWatcher();
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    fImpl->Close();
}

Result<std::unique_ptr<X11RootDesktop>> X11RootDesktop::Open(const char *displayName,
                                                             std::chrono::milliseconds firstRetry) {
    std::unique_ptr<X11RootDesktop> d(new X11RootDesktop());
    Impl &impl = *d->fImpl;
    impl.displayName = displayName ? displayName : "";
    impl.firstRetry = firstRetry;
    std::string why;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        if (!impl.Setup(&why)) {
            impl.Close();
            return Failure{why};
        }
    }
    impl.tokensAt = Clock::now();
    if (!impl.events.Start(
            {.prepare = [&impl](EventThread::Poll &round) { return impl.PrepareRound(round); },
             .dispatch = [&impl](const EventThread::Poll &round) { return impl.DispatchRound(round); }})) {
        std::string reason = std::string("cannot start the event thread: ") + std::strerror(errno);
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.Close();
        return Failure{reason};
    }
    return d;
}

bool X11RootDesktop::Read(rgb_color *color) { return fImpl->Read(color); }
bool X11RootDesktop::Write(rgb_color color) { return fImpl->Write(color); }
void X11RootDesktop::Shutdown() { fImpl->Shutdown(); }
bool X11RootDesktop::NotifiesChanges() const { return fImpl->notifies.load(); }

unsigned long X11RootDesktop::OwnPixmap() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->roots.empty() || !fImpl->haveLast ? 0 : fImpl->roots[0].own;
}

bool X11RootDesktop::ConnectionAlive() {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    if (!fImpl->dpy || fImpl->dead.load()) return false;
    fImpl->FinishPixmaps();
    XSync(fImpl->dpy, False);
    bool alive = !fImpl->dead.load();
    // The events the round trip brought in are taken here, as after any
    // other call.
    fImpl->TakeEvents();
    fImpl->AfterCalls();
    if (fImpl->pending) fImpl->Wake();
    return alive;
}

DesktopOpening make_x11_root_desktop(const DesktopContext &context, DesktopFamily) {
    auto opened = X11RootDesktop::Open(context.x11Display.c_str());
    if (!opened)
        return Failure{"cannot set the desktop colour on the root window of " +
                       (context.x11Display.empty() ? std::string("(DISPLAY)") : context.x11Display) + " (" +
                       opened.Reason() + "); it is kept in memory only"};
    return std::unique_ptr<DesktopBackend>(opened.Take());
}

}  // namespace platform
