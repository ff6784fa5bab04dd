// The X root back end: its connection (setup, loss, reconnection, the
// hand-over at the end) and its public calls.
#include "desktop/x11root/X11RootImpl.h"

namespace platform {

// Builds all the state of one connection, for Open and for Connected, with the calls lock held. A
// failure may leave the display open and some roots made, so the caller must call Close after it.
Result<void> X11RootDesktop::Impl::Setup() {
    // Cleared before connecting: the loss handler may set it at any point below, and the check
    // near the end relies on it.
    dead.store(false);
    Result<Display *> connected = x11::connect_display(Named());
    if (!connected) return Failure{connected.Reason()};
    dpy = connected.Take();
    x11::on_connection_lost(dpy, [this] { dead.store(true); });
    aRootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    aEsetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
    int errorBase = 0, major = 1, minor = 1;
    haveDamage = XDamageQueryExtension(dpy, &damageEventBase, &errorBase) && XDamageQueryVersion(dpy, &major, &minor);
    const int main = DefaultScreen(dpy);
    roots.clear();
    for (int i = 0; i < ScreenCount(dpy); i++) {
        Root r;
        // Puts the main screen first: with three screens and main 1 the order is 1, 2, 0. The
        // index i == 0 below and OwnPixmap's roots[0] depend on it.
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
        // Copies from the root with this GC leave out what child windows cover, and the graphics
        // exposures tell which parts of the source could not be copied.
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
    // Whatever changed while there was no connection sent us no event, so properties and covering
    // windows are due for a fresh look.
    propertiesChanged = true;
    coverCheckDue = !gCoverReported.load();
    nextCoverCheck = Clock::now();
    // The round trip makes the server work through everything sent so far, so that a connection
    // lost on the way shows in dead before success is claimed.
    XSync(dpy, False);
    connectedAt = Clock::now();
    if (dead.load()) return Failure{"the connection was lost while setting up"};
    notifies.store(haveDamage);
    generation++;
    Wake();
    return {};
}

// The structure flag adds news of the root's children, which Setup asks for on the main root
// alone. Colour map changes matter only where pixels are looked up in a map, so TrueColor roots
// leave them out.
long X11RootDesktop::Impl::RootEvents(const Root &r, bool structure) const {
    return PropertyChangeMask | StructureNotifyMask | (structure ? SubstructureNotifyMask : 0) |
           (r.trueColor ? 0 : ColormapChangeMask);
}

// Takes the centre and four points near the corners: 1920x1080 gives (960,540), (2,2), (1917,2),
// (2,1077) and (1917,1077). The clamp keeps tiny screens in range: at width 2, w - 3 is -1 and
// becomes 0, and 2 becomes 1.
void X11RootDesktop::Impl::PlaceSamples(Root &r) {
    const int w = r.width, h = r.height;
    int xs[kSamples] = {w / 2, 2, w - 3, 2, w - 3};
    int ys[kSamples] = {h / 2, 2, 2, h - 3, h - 3};
    for (int k = 0; k < kSamples; k++) {
        r.sampleX[k] = std::clamp(xs[k], 0, w - 1);
        r.sampleY[k] = std::clamp(ys[k], 0, h - 1);
    }
    r.reference = -1;
    // One bit for each sample, all set: five samples give 31.
    r.uncovered = (1u << kSamples) - 1;
}

// Ignores empty sizes and the size already known. Otherwise the samples move and a pixmap of the
// new size replaces the old one, to be filled later if a pixel was ever set.
void X11RootDesktop::Impl::Resize(Root &r, int width, int height) {
    if (width <= 0 || height <= 0 || (width == r.width && height == r.height)) return;
    report_debug("desktop: x11root: screen %d is %dx%d now", r.number, width, height);
    r.width = width;
    r.height = height;
    PlaceSamples(r);
    r.changed = true;
    r.wholeDamaged = false;
    pending = prompt = true;
    if (r.retired) XFreePixmap(dpy, r.retired);
    // A filled pixmap may still be the one the root's properties name, so it is kept as retired
    // instead of freed at once; an unfilled one can go now. Each root holds at most one retired
    // pixmap, the earlier one being freed above.
    r.retired = r.ownFilled ? r.own : 0;
    if (!r.retired && r.own) XFreePixmap(dpy, r.own);
    r.own = XCreatePixmap(dpy, r.window, (unsigned)width, (unsigned)height, (unsigned)r.depth);
    r.ownFilled = false;
    r.propertiesOurs = false;
    if (r.lastPixelValid) pixmapsDue = true;
}

// Tears down a dead connection and plans the next attempt. The trouble is reported once, until
// Connected succeeds and clears lostReported.
void X11RootDesktop::Impl::Lose() {
    if (!dpy) return;
    if (!lostReported)
        report_trouble("the connection that sets the desktop colour on %s was closed; connecting again", Shown());
    lostReported = true;
    bool steady = Clock::now() - connectedAt >= kSteadyConnection;
    Close();
    // After a connection that lasted, the next attempt may come at once. One that broke early
    // keeps the pause it had, so a server that drops us again and again is not hammered.
    if (steady) retryPause = std::chrono::milliseconds(0);
    nextRetry = Clock::now() + retryPause;
    // The reader learns that reads fail now, and reads on its own.
    pending = prompt = true;
    Wake();
}

// The loss handler only sets dead, as it can run inside an Xlib call; the closing waits for this
// point, after the calls are done.
void X11RootDesktop::Impl::AfterCalls() {
    if (dpy && dead.load()) Lose();
}

// Gives a usable connection or a failure, making at most one attempt per call and none before
// nextRetry. reconnected is true only when this call set up a new connection.
Result<void> X11RootDesktop::Impl::Connected(bool *reconnected) {
    *reconnected = false;
    AfterCalls();
    if (dpy) return {};
    if (Clock::now() < nextRetry)
        return Failure{std::string("the connection to ") + Shown() + " was lost; connecting again soon"};
    // With a firstRetry of 500 ms and a pause of 0, the failures in a row give 500, 1000, 2000 ms
    // and so on, up to kLastRetry. The pause is set before the attempt, so it counts from its
    // start.
    retryPause = retryPause.count() == 0 ? firstRetry : std::min(retryPause * 2, kLastRetry);
    nextRetry = Clock::now() + retryPause;
    if (Result<void> set = Setup(); !set) {
        Close();
        return Failure{std::string("the connection to ") + Shown() +
                       " was lost, and connecting again failed: " + set.Reason()};
    }
    if (lostReported) report_trouble("connected again to %s to set the desktop colour", Shown());
    lostReported = false;
    *reconnected = true;
    return {};
}

// Stops the watcher before taking the lock, so the wait for it never happens with the lock held.
// Later calls return at shutDown, and without a live connection or a colour set nothing is handed
// over.
void X11RootDesktop::Impl::Shutdown() {
    StopWatcher();
    CallsLock lock(*this);
    if (shutDown) return;
    shutDown = true;
    AfterCalls();
    if (!dpy) return;
    // What the last write sent is done before another connection takes
    // the root; its pixmaps are not filled now (the other connection
    // names its own).
    pixmapsDue = fillWaited = false;
    XSync(dpy, False);
    AfterCalls();
    if (!dpy) return;
    if (haveLast && !dead.load()) {
        // Hand the colour to a connection whose resources the server
        // keeps after it closes, and mark that pixmap as retained so the
        // next setter frees it.
        if (Display *keep = x11::connect_display(Named()).Take()) {
            // From here on, whatever this connection creates stays in the server after it closes;
            // hence the GC below is freed by hand and only the pixmap is left.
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
                // Setting the background does not repaint the window; clearing it does.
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
    // Our own pixmaps go last, once the hand-over has made the properties name the new ones.
    Close();
}

// On a live connection frees everything. After a loss the server has already dropped the pixmaps
// and damage objects, so only the GCs, which also have memory on our side, are left: they are
// freed if connection_lost_here agrees and otherwise passed to keep_after_loss. Does nothing
// without a display, so it may be called twice.
void X11RootDesktop::Impl::Close() {
    if (!dpy) return;
    const bool lost = dead.load();
    const bool here = !lost || x11::connection_lost_here(dpy);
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
    pixmapsDue = fillWaited = false;
    notifies.store(false);
    x11::close_connection(dpy);
    dpy = nullptr;
    // Setup raises this too, so work begun under an earlier connection can be told from the
    // present one.
    generation++;
    Wake();
}

X11RootDesktop::X11RootDesktop() : fImpl(std::make_unique<Impl>()) { fImpl->owner = this; }

X11RootDesktop::~X11RootDesktop() {
    // Without Shutdown the server frees our pixmap with the connection; the
    // root keeps its colour, a pixel, as long as nothing else sets it.
    fImpl->StopWatcher();
    Impl::CallsLock lock(*fImpl);
    fImpl->Close();
}

// Sets up the connection under the lock first and starts the event thread last, so that the thread
// finds complete state. On failure the destructor closes again, which then does nothing.
Result<std::unique_ptr<X11RootDesktop>> X11RootDesktop::Open(const char *displayName,
                                                             std::chrono::milliseconds firstRetry) {
    std::unique_ptr<X11RootDesktop> d(new X11RootDesktop());
    Impl &impl = *d->fImpl;
    impl.displayName = displayName ? displayName : "";
    impl.firstRetry = firstRetry;
    {
        Impl::CallsLock lock(impl);
        if (Result<void> set = impl.Setup(); !set) {
            impl.Close();
            return Failure{set.Reason()};
        }
    }
    impl.tokensAt = impl.promptTokensAt = Clock::now();
    // The callbacks hold a reference to impl, which the object owns; the destructor stops the
    // watcher before impl goes.
    if (!impl.events.Start(
            {.prepare = [&impl](EventThread::Poll &round) { return impl.PrepareRound(round); },
             .dispatch = [&impl](const EventThread::Poll &round) { return impl.DispatchRound(round); }})) {
        // Takes errno's text before the lock and Close can change it.
        std::string reason = std::string("cannot start the event thread: ") + std::strerror(errno);
        Impl::CallsLock lock(impl);
        impl.Close();
        return Failure{reason};
    }
    return d;
}

Result<rgb_color> X11RootDesktop::Read() { return fImpl->Read(); }
Result<void> X11RootDesktop::Write(rgb_color color) { return fImpl->Write(color); }
void X11RootDesktop::Shutdown() { fImpl->Shutdown(); }
bool X11RootDesktop::NotifiesChanges() const { return fImpl->notifies.load(); }

// Gives 0 until a colour has been set, even though the pixmap exists from Setup on.
unsigned long X11RootDesktop::OwnPixmap() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->roots.empty() || !fImpl->haveLast ? 0 : fImpl->roots[0].own;
}

bool X11RootDesktop::ConnectionAlive() {
    Impl::CallsLock lock(*fImpl);
    if (!fImpl->dpy || fImpl->dead.load()) return false;
    fImpl->FinishPixmaps(true);
    XSync(fImpl->dpy, False);
    // Noted before AfterCalls, which closes a dead connection and schedules the next attempt.
    bool alive = !fImpl->dead.load();
    // The events the round trip brought in are taken here, as after any
    // other call.
    fImpl->TakeEvents();
    fImpl->AfterCalls();
    if (fImpl->pending) fImpl->Wake();
    return alive;
}

// The family plays no part here. Open's reason is wrapped in a message that names the display.
DesktopOpening make_x11_root_desktop(const DesktopContext &context, DesktopFamily) {
    auto opened = X11RootDesktop::Open(context.x11Display.c_str());
    if (!opened)
        return Failure{"cannot set the desktop colour on the root window of " +
                       (context.x11Display.empty() ? std::string("(DISPLAY)") : context.x11Display) + " (" +
                       opened.Reason() + "); it is kept in memory only"};
    return std::unique_ptr<DesktopBackend>(opened.Take());
}

}  // namespace platform
