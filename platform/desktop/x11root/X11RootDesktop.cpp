#include "desktop/x11root/X11RootDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "Report.h"
#include "desktop/x11root/X11CoveringDesktop.h"
#include "x11/Channels.h"
#include "x11/Colormaps.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "x11/Properties.h"

namespace platform {

namespace {
constexpr int kSamples = 5;
using Clock = std::chrono::steady_clock;
// Reconnecting after the connection was lost: at once, then after these
// pauses, doubling up to the last.
constexpr std::chrono::milliseconds kFirstRetry{500}, kLastRetry{30000};
// A connection that lived this long was not lost in a loop: the next loss
// starts the pauses again from the first.
constexpr std::chrono::seconds kSteadyConnection{30};
// Looking for a desktop window over the root at most this often.
constexpr std::chrono::seconds kCoverCheckInterval{1};
// The covering desktop is reported once per process, also across
// reconnections and back ends.
std::atomic<bool> gCoverReported{false};
}  // namespace

struct X11RootDesktop::Impl {
    std::string displayName;  // empty: $DISPLAY
    const char *Named() const { return displayName.empty() ? nullptr : displayName.c_str(); }
    const char *Shown() const { return displayName.empty() ? "(DISPLAY)" : displayName.c_str(); }
    mutable std::mutex mutex;
    Display *dpy = nullptr;
    std::atomic<bool> dead{false};
    bool shutDown = false;
    int screen = 0;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    int width = 0, height = 0;
    Colormap colormap = 0;
    bool trueColor = false;
    Atom aRootPmap = 0, aEsetroot = 0;

    Pixmap probe = 0;
    GC probeGc = nullptr;
    GC fillGc = nullptr;
    int sampleX[kSamples]{}, sampleY[kSamples]{};

    // The root watched with Damage: a read is needed only after the root
    // changed (damage, a new background pixmap named, our own write) since
    // the last read; otherwise the colour read last stands.
    bool haveDamage = false;
    int damageEventBase = 0;
    Damage damage = 0;
    bool changed = true;
    bool haveCached = false;
    rgb_color cached{0, 0, 0, 255};

    // On a screen with colour maps: the map the root's pixel is chosen in.
    // The root's own map is the default one, but while another map is
    // installed in its place (a window's own map, put there by the window
    // manager or by the program), the root shows its pixel through that one.
    Colormap shownMap = 0;
    bool mapCheckDue = false;

    // Looking for a desktop window that covers the root, until one is found.
    bool coverCheckDue = true;
    Clock::time_point nextCoverCheck{};

    // After a lost connection.
    bool lostReported = false;
    Clock::time_point connectedAt{};
    Clock::time_point nextRetry{};
    std::chrono::milliseconds retryPause{0};

    Pixmap own = 0;
    bool haveLast = false;  // last: the colour written last (kept across reconnections)
    rgb_color last{0, 0, 0, 255};
    bool lastPixelValid = false;  // lastPixel: its pixel on this connection
    unsigned long lastPixel = 0;
    bool allocated = false;  // allocatedPixel is a cell we allocated
    unsigned long allocatedPixel = 0;

    bool Setup(std::string *why) {
        dead.store(false);
        dpy = x11::open_connection(Named(), why);
        if (!dpy) return false;
        x11::on_connection_lost(dpy, [this] { dead.store(true); });
        screen = DefaultScreen(dpy);
        root = RootWindow(dpy, screen);
        visual = DefaultVisual(dpy, screen);
        depth = DefaultDepth(dpy, screen);
        width = DisplayWidth(dpy, screen);
        height = DisplayHeight(dpy, screen);
        colormap = DefaultColormap(dpy, screen);
        trueColor = visual->c_class == TrueColor;
        aRootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
        aEsetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);

        probe = XCreatePixmap(dpy, root, kSamples, 1, (unsigned)depth);
        XGCValues values{};
        values.subwindow_mode = ClipByChildren;
        values.graphics_exposures = True;
        probeGc = XCreateGC(dpy, probe, GCSubwindowMode | GCGraphicsExposures, &values);
        values.graphics_exposures = False;
        fillGc = XCreateGC(dpy, probe, GCGraphicsExposures, &values);

        int xs[kSamples] = {width / 2, 2, width - 3, 2, width - 3};
        int ys[kSamples] = {height / 2, 2, 2, height - 3, height - 3};
        for (int i = 0; i < kSamples; i++) {
            sampleX[i] = std::clamp(xs[i], 0, width - 1);
            sampleY[i] = std::clamp(ys[i], 0, height - 1);
        }

        // Property changes name a new background pixmap; structure changes
        // may bring a desktop window over the root.
        long mask = PropertyChangeMask | (gCoverReported.load() ? 0 : SubstructureNotifyMask) |
                    (trueColor ? 0 : ColormapChangeMask);
        XSelectInput(dpy, root, mask);
        int errorBase = 0, major = 1, minor = 1;
        haveDamage =
            XDamageQueryExtension(dpy, &damageEventBase, &errorBase) && XDamageQueryVersion(dpy, &major, &minor);
        if (haveDamage) damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
        report_debug("desktop: x11root watches the root %s",
                     haveDamage ? "with Damage" : "by reading it on every tick");
        shownMap = trueColor ? colormap : InstalledMap();
        mapCheckDue = false;
        changed = true;
        haveCached = false;
        coverCheckDue = !gCoverReported.load();
        nextCoverCheck = Clock::now();
        XSync(dpy, False);
        connectedAt = Clock::now();
        if (dead.load()) {
            *why = "the connection was lost while setting up";
            return false;
        }
        return true;
    }

    // The connection usable now, reconnecting when it was lost and the pause
    // since the last attempt is over. *reconnected: a new connection, whose
    // root may still show our old colour from a pixmap freed with the old
    // one.
    bool Connected(bool *reconnected) {
        *reconnected = false;
        if (dpy && !dead.load()) return true;
        if (dpy) {
            if (!lostReported)
                report_trouble("the connection that sets the desktop colour on %s was closed; connecting again",
                               Shown());
            lostReported = true;
            bool steady = Clock::now() - connectedAt >= kSteadyConnection;
            Close();
            if (steady) retryPause = std::chrono::milliseconds(0);
            nextRetry = Clock::now() + retryPause;
        }
        if (Clock::now() < nextRetry) return false;
        retryPause = retryPause.count() == 0 ? kFirstRetry : std::min(retryPause * 2, kLastRetry);
        nextRetry = Clock::now() + retryPause;
        std::string why;
        if (!Setup(&why)) {
            Close();
            return false;
        }
        report_trouble("connected again to %s to set the desktop colour", Shown());
        lostReported = false;
        *reconnected = true;
        return true;
    }

    // The events since the last tick, without a round trip: what is queued
    // and what the socket already holds.
    void Drain() {
        // Nothing queued and nothing to read (the usual tick): one poll.
        if (XQLength(dpy) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, 0) == 0) return;
        }
        while (!dead.load() && XEventsQueued(dpy, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (haveDamage && event.type == damageEventBase + XDamageNotify) {
                changed = true;
                continue;
            }
            switch (event.type) {
                case PropertyNotify:
                    if (event.xproperty.window == root &&
                        (event.xproperty.atom == aRootPmap || event.xproperty.atom == aEsetroot))
                        changed = true;
                    break;
                case ColormapNotify:
                    // Installed or uninstalled; a new map of the root's own is
                    // not ours to follow.
                    if (event.xcolormap.window == root && !event.xcolormap.c_new) mapCheckDue = true;
                    break;
                case MapNotify:
                case ConfigureNotify:
                    if (!gCoverReported.load()) coverCheckDue = true;
                    break;
                default: break;
            }
        }
    }

    // Says once when a desktop window of some program covers the root:
    // nothing here drives that program's own picture, so the colour set on
    // the root underneath does not show.
    void CheckCover() {
        if (!coverCheckDue || gCoverReported.load() || Clock::now() < nextCoverCheck) return;
        coverCheckDue = false;
        nextCoverCheck = Clock::now() + kCoverCheckInterval;
        x11::ErrorTrap trap(dpy, false);
        x11::CoveringDesktop found;
        bool covered = x11::find_covering_desktop(dpy, root, sampleX, sampleY, kSamples, &found);
        if (dead.load() || !covered) return;
        if (gCoverReported.exchange(true)) return;
        const char *xdg = std::getenv("XDG_CURRENT_DESKTOP");
        report_trouble(
            "a desktop window (WM_CLASS %s) covers the root window of %s, and no back end here drives "
            "that desktop (XDG_CURRENT_DESKTOP=%s): the colour is set on the root underneath, where it "
            "does not show",
            found.program.empty() ? "unset" : found.program.c_str(), Shown(), xdg && *xdg ? xdg : "(unset)");
        XSelectInput(dpy, root, PropertyChangeMask);
    }

    // The map the root shows its pixel through now: the default map when it
    // is installed, else the installed one.
    Colormap InstalledMap() { return x11::shown_colormap(dpy, root, colormap); }

    // shown: the map the pixel is seen through (0: the default map).
    unsigned long PixelFor(Display *d, rgb_color c, bool *allocatedCell, Colormap shown = 0) {
        *allocatedCell = false;
        if (trueColor)
            return x11::channel_bits(c.red, visual->red_mask) | x11::channel_bits(c.green, visual->green_mask) |
                   x11::channel_bits(c.blue, visual->blue_mask);
        Colormap map = DefaultColormap(d, screen);
        // Another map in the default's place: its nearest colour, which
        // is what the screen can show now (we may not allocate in it).
        if (shown && shown != map) return x11::nearest_cell(d, screen, shown, c);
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
        return x11::nearest_cell(d, screen, map, c);
    }

    rgb_color ColorOf(unsigned long pixel) {
        if (haveLast && lastPixelValid && pixel == lastPixel) return last;
        rgb_color c{0, 0, 0, 255};
        if (trueColor) {
            c.red = (uint8)x11::channel_value(pixel, visual->red_mask);
            c.green = (uint8)x11::channel_value(pixel, visual->green_mask);
            c.blue = (uint8)x11::channel_value(pixel, visual->blue_mask);
        } else {
            XColor xc{};
            xc.pixel = pixel;
            XQueryColor(dpy, colormap, &xc);
            c.red = (uint8)(xc.red >> 8);
            c.green = (uint8)(xc.green >> 8);
            c.blue = (uint8)(xc.blue >> 8);
        }
        return c;
    }

    Pixmap PixmapProperty(Display *d, Atom property) {
        return x11::read_id_property(d, RootWindow(d, screen), property, XA_PIXMAP);
    }
    // The visible root: copy each sample point with ClipByChildren; points
    // covered by a window are not copied and raise a GraphicsExpose.
    bool ReadVisible(unsigned long *pixel) {
        for (int i = 0; i < kSamples; i++) XCopyArea(dpy, root, probe, probeGc, sampleX[i], sampleY[i], 1, 1, i, 0);
        x11::ErrorTrap trap(dpy, false);
        XImage *image = XGetImage(dpy, probe, 0, 0, kSamples, 1, AllPlanes, ZPixmap);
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
            if (event.xgraphicsexpose.drawable != probe) continue;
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
        for (int i = 0; i < kSamples; i++)
            if (!covered[i]) values[n++] = XGetPixel(image, i, 0);
        XDestroyImage(image);
        if (n == 0) return false;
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

    bool ReadPixmap(unsigned long *pixel) {
        x11::ErrorTrap trap(dpy, false);
        Pixmap pm = PixmapProperty(dpy, aRootPmap);
        if (!pm || dead.load()) return false;
        XImage *image = XGetImage(dpy, pm, 0, 0, 1, 1, AllPlanes, ZPixmap);
        if (!image || trap.Error()) {
            if (image) XDestroyImage(image);
            return false;
        }
        if (image->depth != depth) {
            XDestroyImage(image);
            return false;
        }
        *pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return true;
    }

    bool Read(rgb_color *color) {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return false;
        bool reconnected = false;
        if (!Connected(&reconnected)) return false;
        // A new connection: the root may still show our colour from a
        // pixmap the server freed with the old one, which _XROOTPMAP_ID
        // still names; reading as unknown has the colour set again.
        if (reconnected) return false;
        Drain();
        if (dead.load()) return false;
        CheckCover();
        if (mapCheckDue) {
            mapCheckDue = false;
            Colormap now = InstalledMap();
            if (dead.load()) return false;
            // Our colour is to be shown through another map now: unknown,
            // so that it is set again in that map's terms.
            if (now != shownMap) {
                shownMap = now;
                haveCached = false;
                if (lastPixelValid) return false;
            }
        }
        if (dead.load()) return false;
        if (haveDamage && haveCached && !changed) {
            *color = cached;
            return true;
        }
        // Damage from here on is reported again, and read on the next tick.
        if (haveDamage) XDamageSubtract(dpy, damage, None, None);
        changed = false;
        haveCached = false;
        unsigned long pixel;
        if (!ReadVisible(&pixel) && (dead.load() || !ReadPixmap(&pixel))) return false;
        if (dead.load()) return false;
        *color = ColorOf(pixel);
        cached = *color;
        haveCached = true;
        return true;
    }

    Pixmap FilledPixmap(Display *d, unsigned long pixel) {
        Window r = RootWindow(d, screen);
        Pixmap pm = XCreatePixmap(d, r, (unsigned)width, (unsigned)height, (unsigned)depth);
        XGCValues values{};
        values.foreground = pixel;
        values.graphics_exposures = False;
        GC gc = XCreateGC(d, pm, GCForeground | GCGraphicsExposures, &values);
        XFillRectangle(d, pm, gc, 0, 0, (unsigned)width, (unsigned)height);
        XFreeGC(d, gc);
        return pm;
    }

    bool Write(rgb_color color) {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return false;
        bool reconnected = false;
        if (!Connected(&reconnected)) return false;
        color.alpha = 255;
        bool cell = false;
        unsigned long pixel = PixelFor(dpy, color, &cell, shownMap);

        x11::ErrorTrap trap(dpy, false);
        Pixmap pm = FilledPixmap(dpy, pixel);
        // A setter that left its pixmap behind with RetainPermanent marks it
        // in both properties; that client's resources are freed by killing
        // it. Our own pixmap is never in ESETROOT_PMAP_ID.
        Pixmap current = PixmapProperty(dpy, aRootPmap);
        Pixmap retained = PixmapProperty(dpy, aEsetroot);
        if (dead.load()) return false;
        if (current && current == retained && current != own) {
            XKillClient(dpy, current);
        }
        XSetWindowBackgroundPixmap(dpy, root, pm);
        XClearWindow(dpy, root);
        x11::write_id_property(dpy, root, aRootPmap, XA_PIXMAP, pm);
        XDeleteProperty(dpy, root, aEsetroot);
        if (own) XFreePixmap(dpy, own);
        own = pm;
        // A dead pixmap id or a client already gone raise errors that change
        // nothing for us; only a lost connection is a failure.
        trap.Sync();
        if (dead.load()) return false;
        // The previous colour's cell (each allocation holds one reference,
        // also when the new colour shares the cell).
        if (allocated) XFreeColors(dpy, colormap, &allocatedPixel, 1, 0);
        allocated = cell;
        allocatedPixel = pixel;
        haveLast = true;
        last = color;
        lastPixel = pixel;
        lastPixelValid = true;
        // Our own write is read back on the next tick, like any change.
        changed = true;
        return true;
    }

    void Shutdown() {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return;
        shutDown = true;
        if (!dpy) return;
        if (haveLast && !dead.load()) {
            // Hand the colour to a connection whose resources the server
            // keeps after it closes, and mark that pixmap as retained so the
            // next setter frees it.
            if (Display *keep = x11::open_connection(Named())) {
                XSetCloseDownMode(keep, RetainPermanent);
                bool cell;
                unsigned long pixel = PixelFor(keep, last, &cell);
                Pixmap pm = FilledPixmap(keep, pixel);
                Window r = RootWindow(keep, screen);
                XSetWindowBackgroundPixmap(keep, r, pm);
                XClearWindow(keep, r);
                Atom rootPmap = XInternAtom(keep, "_XROOTPMAP_ID", False);
                Atom esetroot = XInternAtom(keep, "ESETROOT_PMAP_ID", False);
                x11::write_id_property(keep, r, rootPmap, XA_PIXMAP, pm);
                x11::write_id_property(keep, r, esetroot, XA_PIXMAP, pm);
                XSync(keep, False);
                x11::close_connection(keep);
            } else {
                report_trouble("cannot open display %s to keep the desktop colour after exit", Shown());
            }
        }
        Close();
    }

    // Frees what we hold and closes the connection. A lost connection takes
    // no more Xlib calls at all; what the server held for it is gone with it.
    void Close() {
        if (!dpy) return;
        if (!dead.load()) {
            if (damage) XDamageDestroy(dpy, damage);
            if (own) XFreePixmap(dpy, own);
            if (probe) XFreePixmap(dpy, probe);
            if (probeGc) XFreeGC(dpy, probeGc);
            if (fillGc) XFreeGC(dpy, fillGc);
        } else {
            if (probeGc) x11::keep_after_loss(probeGc);
            if (fillGc) x11::keep_after_loss(fillGc);
        }
        damage = 0;
        own = 0;
        probe = 0;
        probeGc = fillGc = nullptr;
        allocated = false;
        lastPixelValid = false;
        haveCached = false;
        x11::close_connection(dpy);
        dpy = nullptr;
    }
};

X11RootDesktop::X11RootDesktop() : fImpl(std::make_unique<Impl>()) {}

X11RootDesktop::~X11RootDesktop() {
    // Without Shutdown the server frees our pixmap with the connection; the
    // root keeps its contents only until the next exposure.
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    fImpl->Close();
}

Result<std::unique_ptr<X11RootDesktop>> X11RootDesktop::Open(const char *displayName) {
    std::unique_ptr<X11RootDesktop> d(new X11RootDesktop());
    d->fImpl->displayName = displayName ? displayName : "";
    std::string why;
    if (!d->fImpl->Setup(&why)) {
        d->fImpl->Close();
        return Failure{why};
    }
    return d;
}

bool X11RootDesktop::Read(rgb_color *color) { return fImpl->Read(color); }
bool X11RootDesktop::Write(rgb_color color) { return fImpl->Write(color); }
void X11RootDesktop::Shutdown() { fImpl->Shutdown(); }

unsigned long X11RootDesktop::OwnPixmap() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->own;
}

bool X11RootDesktop::ConnectionAlive() {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    if (!fImpl->dpy || fImpl->dead.load()) return false;
    XSync(fImpl->dpy, False);
    return !fImpl->dead.load();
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
