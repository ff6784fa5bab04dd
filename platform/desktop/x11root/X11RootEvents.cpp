// The X root back end's event thread: the roots' events, what they change,
// and the change notifier.
#include "desktop/x11root/X11RootImpl.h"

namespace platform {

X11RootDesktop::Impl::Root *X11RootDesktop::Impl::RootOf(Window window) {
    for (Root &r : roots)
        if (r.window == window) return &r;
    return nullptr;
}

bool X11RootDesktop::Impl::Touches(const Root &r, const XRectangle &area) {
    for (int k = 0; k < kSamples; k++)
        if (r.sampleX[k] >= area.x && r.sampleX[k] < area.x + area.width && r.sampleY[k] >= area.y &&
            r.sampleY[k] < area.y + area.height)
            return true;
    return false;
}

unsigned X11RootDesktop::Impl::TouchedPoints(const Root &r, const XRectangle &area) {
    unsigned touched = 0;
    for (int k = 0; k < kSamples; k++)
        if (r.sampleX[k] >= area.x && r.sampleX[k] < area.x + area.width && r.sampleY[k] >= area.y &&
            r.sampleY[k] < area.y + area.height)
            touched |= 1u << k;
    return touched;
}

bool X11RootDesktop::Impl::Covers(const Root &r, const XRectangle &area) {
    for (int k = 0; k < kSamples; k++)
        if (!(r.sampleX[k] >= area.x && r.sampleX[k] < area.x + area.width && r.sampleY[k] >= area.y &&
              r.sampleY[k] < area.y + area.height))
            return false;
    return true;
}

void X11RootDesktop::Impl::Take(const XEvent &event) {
    if (haveDamage && event.type == damageEventBase + XDamageNotify) {
        const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
        Root *r = RootOf(damage.drawable);
        if (!r || damage.serial < r->damageFrom || !Touches(*r, damage.area)) return;
        // The box grows with each event: the last one holds all since
        // the last read.
        r->wholeDamaged = Covers(*r, damage.area);
        r->changed = true;
        pending = true;
        prompt = prompt || (TouchedPoints(*r, damage.area) & r->uncovered) != 0;
        return;
    }
    switch (event.type) {
        case PropertyNotify: {
            Root *r = RootOf(event.xproperty.window);
            if (!r || (event.xproperty.atom != aRootPmap && event.xproperty.atom != aEsetroot)) break;
            // Our own change needs nothing: what shows on the root raises
            // damage when it changes. Another's has the next write look for
            // a previous setter's pixmap. Ours are the one new value of
            // _XROOTPMAP_ID each of our writes of it makes and the deletion
            // of ESETROOT_PMAP_ID, within the serials of our requests;
            // another's change that came in between shares their serial, so
            // anything more (ESETROOT_PMAP_ID set, a second new
            // _XROOTPMAP_ID) is another's.
            const bool ours =
                event.xproperty.serial >= ownPropertyFrom && event.xproperty.serial <= ownPropertyTo &&
                (event.xproperty.atom == aRootPmap ? event.xproperty.state == PropertyNewValue && r->ownNewValues > 0
                                                   : event.xproperty.state == PropertyDelete);
            if (ours) {
                if (event.xproperty.atom == aRootPmap) r->ownNewValues--;
                break;
            }
            propertiesChanged = true;
            r->propertiesOurs = false;
            r->changed = true;
            r->wholeDamaged = false;
            pending = prompt = true;
            break;
        }
        case ColormapNotify: {
            // Installed or uninstalled; a new map of the root's own is
            // not ours to follow.
            Root *r = RootOf(event.xcolormap.window);
            if (!r || event.xcolormap.c_new) break;
            r->mapCheckDue = true;
            pending = prompt = true;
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

void X11RootDesktop::Impl::TakeEvents() {
    if (!dpy || dead.load()) return;
    while (!dead.load() && XEventsQueued(dpy, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        Take(event);
    }
}

int X11RootDesktop::Impl::NotifyWhenDue(CallsLock &lock) {
    if (!pending) return -1;
    const Clock::time_point now = Clock::now();
    auto refill = [now](double *bucket, Clock::time_point *at, double burst, std::chrono::milliseconds period) {
        const double every = std::chrono::duration<double>(period).count();
        *bucket = std::min(burst, *bucket + std::chrono::duration<double>(now - *at).count() / every);
        *at = now;
        return every;
    };
    const double every = refill(&tokens, &tokensAt, kNotifyBurst, kNotifyEvery);
    const double promptEvery = refill(&promptTokens, &promptTokensAt, kPromptBurst, kPromptEvery);
    double &bucket = prompt ? promptTokens : tokens;
    const double period = prompt ? promptEvery : every;
    if (bucket < 1) return std::max(1, (int)std::ceil((1 - bucket) * period * 1000));
    bucket -= 1;
    pending = prompt = false;
    lock.unlock();
    owner->NotifyChange();
    lock.lock();
    return 0;
}

bool X11RootDesktop::Impl::PrepareRound(EventThread::Poll &round) {
    CallsLock lock(*this);
    FinishPixmaps();
    CheckCover();
    // The calls above may have read events into Xlib's queue (a round
    // trip reads all that came before its reply): poll would not wake for
    // those, they are taken now. A loss that any of these calls met is
    // dealt with at once, on this thread, the one that met it.
    TakeEvents();
    AfterCalls();
    int timeout = NotifyWhenDue(lock);
    // A look for a covering window that waits for its interval.
    if (timeout != 0 && dpy && coverCheckDue && !gCoverReported.load()) {
        auto until = std::chrono::ceil<std::chrono::milliseconds>(nextCoverCheck - Clock::now()).count();
        int wait = (int)std::max<long long>(1, until);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    // The fill that waits for its turn.
    if (timeout != 0 && pixmapsDue && dpy) {
        auto until = std::chrono::ceil<std::chrono::milliseconds>(lastFill + kFillEvery - Clock::now()).count();
        int wait = (int)std::max<long long>(1, until);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
        fillWaited = true;
    }
    round.timeoutMs = timeout;
    if (dpy && !dead.load()) round.fds.push_back({ConnectionNumber(dpy), POLLIN, 0});
    polled = generation;
    return true;
}

bool X11RootDesktop::Impl::DispatchRound(const EventThread::Poll &round) {
    CallsLock lock(*this);
    if (!round.fds.empty() && round.fds[0].revents && generation == polled) {
        TakeEvents();
        AfterCalls();
    }
    return true;
}

void X11RootDesktop::Impl::CheckCover() {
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
        found.program.empty() ? "unset" : found.program.c_str(), Shown(),
        xdg && *xdg ? printable(xdg).c_str() : "(unset)");
    XSelectInput(dpy, r.window, RootEvents(r, false));
}

}  // namespace platform
