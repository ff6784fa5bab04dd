// The X root back end's writes: the colour on every root, and the pixmaps
// published for the programs that draw the background themselves.
#include "desktop/x11root/X11RootImpl.h"

namespace platform {

unsigned long X11RootDesktop::Impl::PixelFor(Display *d, const Root &r, rgb_color c, bool *allocatedCell,
                                             Colormap shown) {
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

bool X11RootDesktop::Impl::IsPixmap(XID id) {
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

void X11RootDesktop::Impl::FreeRetained(Root &r) {
    x11::ErrorTrap trap(dpy, false);
    Pixmap current = PixmapProperty(r, aRootPmap);
    Pixmap retained = PixmapProperty(r, aEsetroot);
    if (dead.load() || !current || current != retained) return;
    for (const Root &mine : roots)
        if (current == mine.own || current == mine.retired) return;
    if (x11::owned_by_our_connections(current) || !IsPixmap(current) || dead.load()) return;
    XKillClient(dpy, current);
}

Result<void> X11RootDesktop::Impl::Write(rgb_color color) {
    CallsLock lock(*this);
    if (shutDown) return ShutDownFailure();
    bool reconnected = false;
    if (Result<void> connected = Connected(&reconnected); !connected) return connected;
    Result<void> written = WriteLocked(color);
    TakeEvents();
    AfterCalls();
    if (pending || (pixmapsDue && !fillWaited)) Wake();
    if (written && !dpy) return LostFailure();
    return written;
}

Result<void> X11RootDesktop::Impl::WriteLocked(rgb_color color) {
    color.alpha = 255;
    FinishPixmaps();
    TakeEvents();
    if (dead.load()) return LostFailure();
    if (propertiesChanged) {
        for (Root &r : roots) FreeRetained(r);
        if (dead.load()) return LostFailure();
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
    if (dead.load()) return LostFailure();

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
    if (dead.load()) return LostFailure();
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
    return {};
}

void X11RootDesktop::Impl::FinishPixmaps(bool force) {
    if (!pixmapsDue || !dpy || dead.load()) return;
    if (!force && Clock::now() - lastFill < kFillEvery) return;
    pixmapsDue = false;
    fillWaited = false;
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
            lastFill = Clock::now();
        }
        x11::write_id_property(dpy, r.window, aRootPmap, XA_PIXMAP, r.own);
        r.ownNewValues = 1;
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

}  // namespace platform
