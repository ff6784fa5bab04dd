// The X root back end's reads: what the roots show, sample points first.
#include "desktop/x11root/X11RootImpl.h"

namespace platform {

rgb_color X11RootDesktop::Impl::ColorOf(const Root &r, unsigned long pixel) {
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

Pixmap X11RootDesktop::Impl::PixmapProperty(const Root &r, Atom property) {
    return x11::read_id_property(dpy, r.window, property, XA_PIXMAP);
}

bool X11RootDesktop::Impl::ReadVisible(Root &r, unsigned long *pixel, int only) {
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
        r.uncovered = covered[i] ? r.uncovered & ~(1u << i) : r.uncovered | (1u << i);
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

bool X11RootDesktop::Impl::ReadReference(Root &r, unsigned long *pixel) {
    return r.reference >= 0 && ReadVisible(r, pixel, r.reference) && !dead.load();
}

bool X11RootDesktop::Impl::ReadPixmap(Root &r, unsigned long *pixel) {
    // Our pixmap holds the colour written last before it is read.
    FinishPixmaps(true);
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

void X11RootDesktop::Impl::Rearm(Root &r) {
    if (!haveDamage) return;
    r.damageFrom = NextRequest(dpy);
    XDamageSubtract(dpy, r.damage, None, None);
}

Result<rgb_color> X11RootDesktop::Impl::ReadRoot(Root &r) {
    if (r.mapCheckDue) {
        r.mapCheckDue = false;
        Colormap now = InstalledMap(r);
        if (dead.load()) return LostFailure();
        // Our colour is to be shown through another map now: unknown,
        // so that it is set again in that map's terms.
        if (now != r.shownMap) {
            r.shownMap = now;
            r.haveCached = false;
            if (r.lastPixelValid)
                return Failure{"screen " + std::to_string(r.number) + " shows the root through another colour map now"};
        }
    }
    if (haveDamage && r.haveCached && !r.changed) return r.cached;
    const bool whole = haveDamage && r.wholeDamaged;
    Rearm(r);
    r.changed = false;
    r.wholeDamaged = false;
    r.haveCached = false;
    r.cachedPixelValid = false;
    unsigned long pixel;
    if (!(whole && ReadReference(r, &pixel)) && !ReadVisible(r, &pixel) && (dead.load() || !ReadPixmap(r, &pixel)))
        return dead.load() ? LostFailure()
                           : Failure{"windows cover the root of screen " + std::to_string(r.number) +
                                     ", and no pixmap of its background can be read"};
    if (dead.load()) return LostFailure();
    r.cached = ColorOf(r, pixel);
    r.haveCached = true;
    r.cachedPixelValid = true;
    r.cachedPixel = pixel;
    return r.cached;
}

Result<rgb_color> X11RootDesktop::Impl::Read() {
    CallsLock lock(*this);
    if (shutDown) return ShutDownFailure();
    bool reconnected = false;
    if (Result<void> connected = Connected(&reconnected); !connected) return Failure{connected.Reason()};
    // A new connection: the root may still show our colour, which
    // _XROOTPMAP_ID names in a pixmap the server freed with the old one;
    // reading as unknown has the colour set again.
    if (reconnected)
        return Failure{std::string("connected again to ") + Shown() + ": the root may show a pixmap freed since"};
    Result<rgb_color> known = ReadLocked();
    TakeEvents();
    AfterCalls();
    if (pending || (pixmapsDue && !fillWaited)) Wake();
    if (known && !dpy) return LostFailure();
    return known;
}

Result<rgb_color> X11RootDesktop::Impl::ReadLocked() {
    FinishPixmaps();
    TakeEvents();
    if (dead.load()) return LostFailure();
    CheckCover();
    if (dead.load()) return LostFailure();
    rgb_color first = {0, 0, 0, 255};
    for (size_t i = 0; i < roots.size(); i++) {
        Result<rgb_color> c = ReadRoot(roots[i]);
        if (dead.load()) return LostFailure();
        if (!c) return c;
        // Screens that show different colours show none we can name.
        if (i == 0)
            first = *c;
        else if (!same_rgb(*c, first))
            return Failure{"the screens show different colours"};
    }
    return first;
}

}  // namespace platform
