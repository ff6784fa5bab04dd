/*
 * Reads and sets the colour of the X root window over a connection of its own. A write turns the
 * colour into a pixel value, fills a screen-sized pixmap with it, makes that the root's background
 * and announces it in _XROOTPMAP_ID. A read samples what the root shows, falls back to the
 * announced pixmap when that fails, and turns the pixel back into a colour. One mutex guards the
 * connection and the remembered last colour, and a flag set on connection loss is tested between
 * steps because no Xlib call may follow a loss. Shutdown has to run before destruction if the
 * colour is to outlive the connection.
 */
#include "desktop/X11RootDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Report.h"
#include "x11/Channels.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "x11/Properties.h"

namespace platform {

namespace {
constexpr int kSamples = 5;
}  // namespace

struct X11RootDesktop::Impl {
    std::string displayName;
    mutable std::mutex mutex;
    Display *dpy = nullptr;
    // Set from the connection-lost callback and not cleared again: a lost connection is not
    // reopened.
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

    // One pixel per sample point: the pixel at x = i holds sample i, which is how exposure events
    // are matched to points.
    Pixmap probe = 0;
    GC probeGc = nullptr;
    GC fillGc = nullptr;
    int sampleX[kSamples]{}, sampleY[kSamples]{};

    // The pixmap of the last write, 0 before the first one and after Close.
    Pixmap own = 0;
    bool haveLast = false;
    rgb_color last{0, 0, 0, 255};
    unsigned long lastPixel = 0;
    bool allocated = false;  // lastPixel is a cell we allocated
    // Kept apart from lastPixel because Write frees it only when `allocated` is set.
    unsigned long allocatedPixel = 0;

    bool Setup() {
        dpy = x11::open_connection(displayName.empty() ? nullptr : displayName.c_str());
        if (!dpy) return false;
        x11::on_connection_lost(dpy, [this] { dead.store(true); });
        screen = DefaultScreen(dpy);
        root = RootWindow(dpy, screen);
        visual = DefaultVisual(dpy, screen);
        depth = DefaultDepth(dpy, screen);
        width = DisplayWidth(dpy, screen);
        height = DisplayHeight(dpy, screen);
        colormap = DefaultColormap(dpy, screen);
        // Other visual classes, DirectColor included, go through the colormap instead of the
        // channel masks.
        trueColor = visual->c_class == TrueColor;
        aRootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
        aEsetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);

        // XCopyArea needs source and destination of the same depth, so the probe takes the root's.
        probe = XCreatePixmap(dpy, root, kSamples, 1, (unsigned)depth);
        XGCValues values{};
        values.subwindow_mode = ClipByChildren;
        // Without exposures switched on, the server would not report which sample points could not
        // be copied.
        values.graphics_exposures = True;
        probeGc = XCreateGC(dpy, probe, GCSubwindowMode | GCGraphicsExposures, &values);
        values.graphics_exposures = False;
        fillGc = XCreateGC(dpy, probe, GCGraphicsExposures, &values);

        // The centre and a point near each corner: on 1920x1080 these are (960,540), (2,2),
        // (1917,2), (2,1077) and (1917,1077). The clamp below matters on tiny screens, where width
        // - 3 can fall below 0.
        int xs[kSamples] = {width / 2, 2, width - 3, 2, width - 3};
        int ys[kSamples] = {height / 2, 2, 2, height - 3, height - 3};
        for (int i = 0; i < kSamples; i++) {
            sampleX[i] = std::clamp(xs[i], 0, width - 1);
            sampleY[i] = std::clamp(ys[i], 0, height - 1);
        }
        // A round trip, so that a connection lost during the setup shows in `dead` before the
        // object is handed out.
        XSync(dpy, False);
        return !dead.load();
    }

    // Allocates on the connection passed in, since a colormap cell belongs to the client that
    // asked for it. *allocatedCell tells whether there is a cell to free later.
    unsigned long PixelFor(Display *d, rgb_color c, bool *allocatedCell) {
        *allocatedCell = false;
        if (trueColor)
            return x11::channel_bits(c.red, visual->red_mask) | x11::channel_bits(c.green, visual->green_mask) |
                   x11::channel_bits(c.blue, visual->blue_mask);
        XColor xc{};
        // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535 and 0x80 becomes 0x8080, so
        // the >> 8 in ColorOf gives the same byte back.
        xc.red = (unsigned short)(c.red * 257);
        xc.green = (unsigned short)(c.green * 257);
        xc.blue = (unsigned short)(c.blue * 257);
        xc.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(d, DefaultColormap(d, screen), &xc)) {
            *allocatedCell = true;
            return xc.pixel;
        }
        // The colormap had no cell to give; black is not ours, so the flag stays false and Write
        // will not free it.
        return BlackPixel(d, screen);
    }

    // Needs a live connection, as the colormap path asks the server.
    rgb_color ColorOf(unsigned long pixel) {
        // A visual with few bits per channel cannot hold each 8-bit value, so decoding our own
        // pixel could give a slightly different colour than was written. Returning the remembered
        // one keeps a read after a write equal to it.
        if (haveLast && pixel == lastPixel) return last;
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
            // The event's x is in the probe's coordinates, so it is the sample number itself.
            if (event.xgraphicsexpose.drawable != probe) continue;
            for (int i = event.xgraphicsexpose.x; i < event.xgraphicsexpose.x + event.xgraphicsexpose.width; i++)
                if (i >= 0 && i < kSamples) covered[i] = true;
        }
        // Copies that succeeded in full each queue a NoExpose; taking them out keeps the queue
        // from growing with each read.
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
        // Windows cover all the points; Read then tries the announced pixmap.
        if (n == 0) return false;
        int best = 0, bestCount = 0;
        for (int i = 0; i < n; i++) {
            int count = 0;
            for (int j = 0; j < n; j++) count += values[j] == values[i];
            // Strictly greater, so a tie goes to the earlier point: with values A, B, B, A both
            // count 2 and A stays. The centre, when uncovered, is first.
            if (count > bestCount) {
                best = i;
                bestCount = count;
            }
        }
        *pixel = values[best];
        return true;
    }

    // The pixmap named by the property may belong to another client and be gone already, so the
    // error trap is in place before it is used. Its top left pixel stands for the whole.
    bool ReadPixmap(unsigned long *pixel) {
        x11::ErrorTrap trap(dpy, false);
        Pixmap pm = PixmapProperty(dpy, aRootPmap);
        if (!pm || dead.load()) return false;
        XImage *image = XGetImage(dpy, pm, 0, 0, 1, 1, AllPlanes, ZPixmap);
        if (!image || trap.Error()) {
            if (image) XDestroyImage(image);
            return false;
        }
        // A pixel of another depth cannot be decoded with this visual's masks or colormap.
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
        if (!dpy || dead.load() || shutDown) return false;
        unsigned long pixel;
        if (!ReadVisible(&pixel) && (dead.load() || !ReadPixmap(&pixel))) return false;
        // Either attempt may have lost the connection, and ColorOf may still call Xlib.
        if (dead.load()) return false;
        *color = ColorOf(pixel);
        return true;
    }

    // The caller owns the pixmap. It belongs to connection `d`, which decides how long it lives:
    // Write passes the working connection, Shutdown the one that is retained.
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
        if (!dpy || dead.load() || shutDown) return false;
        // ColorOf hands `last` back as it is, so it is stored opaque like the decoded colours.
        color.alpha = 255;
        bool cell = false;
        unsigned long pixel = PixelFor(dpy, color, &cell);

        x11::ErrorTrap trap(dpy, false);
        Pixmap pm = FilledPixmap(dpy, pixel);
        // A setter that left its pixmap behind with RetainPermanent marks it
        // in both properties; that client's resources are freed by killing
        // it. Our own pixmap is never in ESETROOT_PMAP_ID.
        Pixmap current = PixmapProperty(dpy, aRootPmap);
        Pixmap retained = PixmapProperty(dpy, aEsetroot);
        if (dead.load()) return false;
        // A pixmap named by only one property gives no sign of a client left behind, so nobody is
        // killed for it.
        if (current && current == retained && current != own) {
            XKillClient(dpy, current);
        }
        XSetWindowBackgroundPixmap(dpy, root, pm);
        // Changing the background repaints nothing by itself; clearing the window does.
        XClearWindow(dpy, root);
        x11::write_id_property(dpy, root, aRootPmap, XA_PIXMAP, pm);
        // With both properties naming our pixmap, a setter following the same convention would
        // kill this connection.
        XDeleteProperty(dpy, root, aEsetroot);
        // Freed only after the background and the property have moved to the new pixmap.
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
        // From here on ColorOf recognises the pixel, and Shutdown has a colour to hand over.
        haveLast = true;
        last = color;
        lastPixel = pixel;
        return true;
    }

    // Runs its work once; afterwards Read and Write return false. When nothing was written, the
    // root is left as it is.
    void Shutdown() {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown) return;
        shutDown = true;
        if (!dpy) return;
        if (haveLast && !dead.load()) {
            // Hand the colour to a connection whose resources the server
            // keeps after it closes, and mark that pixmap as retained so the
            // next setter frees it.
            if (Display *keep = x11::open_connection(displayName.c_str())) {
                XSetCloseDownMode(keep, RetainPermanent);
                bool cell;
                // The colour is allocated afresh on this connection, so the cell is retained with
                // it when the working connection closes.
                unsigned long pixel = PixelFor(keep, last, &cell);
                Pixmap pm = FilledPixmap(keep, pixel);
                Window r = RootWindow(keep, screen);
                XSetWindowBackgroundPixmap(keep, r, pm);
                XClearWindow(keep, r);
                Atom rootPmap = XInternAtom(keep, "_XROOTPMAP_ID", False);
                Atom esetroot = XInternAtom(keep, "ESETROOT_PMAP_ID", False);
                x11::write_id_property(keep, r, rootPmap, XA_PIXMAP, pm);
                x11::write_id_property(keep, r, esetroot, XA_PIXMAP, pm);
                // The requests must have been processed before the connection closes.
                XSync(keep, False);
                x11::close_connection(keep);
            } else {
                report_trouble("cannot open display %s to keep the desktop colour after exit",
                               displayName.empty() ? "(DISPLAY)" : displayName.c_str());
            }
        }
        Close();
    }

    // Frees what we hold and closes the connection. A lost connection takes
    // no more Xlib calls at all.
    void Close() {
        // Both callers hold the mutex. Shutdown followed by the destructor gets here twice, and
        // the null dpy ends the second call.
        if (!dpy) return;
        if (!dead.load()) {
            if (own) XFreePixmap(dpy, own);
            if (probe) XFreePixmap(dpy, probe);
            if (probeGc) XFreeGC(dpy, probeGc);
            if (fillGc) XFreeGC(dpy, fillGc);
        } else {
            if (probeGc) x11::keep_after_loss(probeGc);
            if (fillGc) x11::keep_after_loss(fillGc);
        }
        own = 0;
        probe = 0;
        probeGc = fillGc = nullptr;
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

std::unique_ptr<X11RootDesktop> X11RootDesktop::Open(const char *displayName) {
    std::unique_ptr<X11RootDesktop> d(new X11RootDesktop());
    d->fImpl->displayName = displayName ? displayName : "";
    // On failure `d` is destroyed on return, and its destructor closes whatever Setup had opened.
    if (!d->fImpl->Setup()) return nullptr;
    return d;
}

bool X11RootDesktop::Read(rgb_color *color) { return fImpl->Read(color); }
bool X11RootDesktop::Write(rgb_color color) { return fImpl->Write(color); }
void X11RootDesktop::Shutdown() { fImpl->Shutdown(); }

unsigned long X11RootDesktop::OwnPixmap() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->own;
}

// The sync forces a round trip, so a server that has gone away is noticed now and not at the next
// read or write.
bool X11RootDesktop::ConnectionAlive() {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    if (!fImpl->dpy || fImpl->dead.load()) return false;
    XSync(fImpl->dpy, False);
    return !fImpl->dead.load();
}

std::unique_ptr<DesktopBackend> make_x11_root_desktop(const char *displayName) {
    return X11RootDesktop::Open(displayName);
}

}  // namespace platform
