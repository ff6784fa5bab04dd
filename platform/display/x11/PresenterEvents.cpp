// The X11 presenter's events: exposures answered from the framebuffer,
// input decoded and handed to the sink, the pointer state kept current.
#include <X11/Xutil.h>

#include <algorithm>

#include "Report.h"
#include "display/x11/PresenterImpl.h"

namespace platform {

namespace {

KeyLookup look_up_key(XKeyEvent *event) {
    KeyLookup key;
    char buf[32];
    int n = XLookupString(event, buf, sizeof buf, &key.sym, nullptr);
    // XLookupString returns a length and adds no terminating zero, so the text is cut by that
    // count, held to what buf can contain.
    key.text.assign(buf, (size_t)std::clamp(n, 0, (int)sizeof buf));
    key.plain = XLookupKeysym(event, 0);
    return key;
}

}  // namespace

// Events that concern only a window's state or pixels end in the switch. The rest pass the
// instance window, the pointer state and the decoder, in that order, and reach the sink through
// Emit.
void X11Presenter::Impl::HandleEvent(XEvent &event) {
    switch (event.type) {
        case Expose:
            if (PresentedWindow *win = Find(event.xexpose.window)) {
                // The kit's pixels that cover the exposed X pixels.
                const XExposeEvent &x = event.xexpose;
                // The start is rounded down and the end up, so that partly exposed kit pixels are
                // painted too: at scale 2, x 3 and width 4 give x0 1 and x1 4, which covers the X
                // pixels 2 to 7.
                int x0 = x.x / scale, y0 = x.y / scale;
                int x1 = (x.x + x.width + scale - 1) / scale, y1 = (x.y + x.height + scale - 1) / scale;
                Paint(win, x0, y0, x1 - x0, y1 - y0);
            }
            return;
        case MotionNotify:
            // Only the latest of a run of motions matters; a motion after a
            // press or release stays after it.
            while (XEventsQueued(dpy, QueuedAlready) > 0) {
                // Peeked at first, so that an event which ends the run stays queued. The loop's
                // check keeps XPeekEvent from blocking on an empty queue.
                XEvent next;
                XPeekEvent(dpy, &next);
                if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
                XNextEvent(dpy, &event);
            }
            break;
        case MapNotify:
            if (PresentedWindow *win = Find(event.xmap.window)) win->mapped = true;
            return;
        case UnmapNotify:
            if (PresentedWindow *win = Find(event.xunmap.window)) win->mapped = false;
            return;
        case DestroyNotify: Gone(event.xdestroywindow.window); return;
        // Xlib caches the keyboard mapping; without the refresh look_up_key would go on using the
        // old one.
        case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); return;
        case FocusIn:
            // The highest serial marks the latest focus, by which ActivateFront chooses its
            // window.
            if (PresentedWindow *win = Find(event.xfocus.window)) win->focusSerial = ++focusCount;
            break;
        default: break;
    }
    if (HandleInstanceEvent(event)) return;
    PointerState after;
    // Done before the window is looked up, so the pointer stays current even when the event yields
    // no input.
    if (InputDecoder::PointerAfter(event, &after)) {
        after.where = ToKit((int)after.where.x, (int)after.where.y);
        UpdatePointer(after);
    }
    PresentedWindow *win = Find(event.xany.window);
    if (!win) return;
    KeyLookup key;
    if (event.type == KeyPress || event.type == KeyRelease) key = look_up_key(&event.xkey);
    InputEvent in;
    if (!decoder.Decode(event, key, &in)) return;
    if (scale != 1) {
        in.where = ToKit((int)in.where.x, (int)in.where.y);
        in.screenWhere = ToKit((int)in.screenWhere.x, (int)in.screenWhere.y);
    }
    Emit(win, in);
}

BPoint X11Presenter::Impl::ToKit(int x, int y) const {
    // Integer division truncates towards zero, which at scale 2 would turn -1 into 0, inside the
    // window; this gives -1, and -2 for -3.
    auto down = [this](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
    return BPoint((float)down(x), (float)down(y));
}

void X11Presenter::Impl::Emit(PresentedWindow *win, const InputEvent &event) {
    InputSink s;
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
        // Copied so that the sink runs without the mutex held: a slow sink then does not block
        // threads that want the hooks.
        s = sink;
    }
    if (s) s(win->key, event);
}

void X11Presenter::Impl::UpdatePointer(const PointerState &state) {
    std::lock_guard<std::mutex> lock(pointerMutex);
    pointer = state;
}

void X11Presenter::Impl::Paint(PresentedWindow *win, int x, int y, int w, int h) {
    if (!win->xid || !win->surface) return;
    Surface *surface = win->surface;
    std::unique_lock<std::mutex> lock(surface->mutex);
    int sw = surface->width, sh = surface->height;
    if (sw <= 0 || sh <= 0 || surface->pixels.size() < (size_t)sw * sh) return;
    if (!win->image || win->image->Width() != ToX(sw) || win->image->Height() != ToX(sh)) {
        // A new size: making the image takes a round trip, so let the window
        // draw meanwhile, then check the size again.
        lock.unlock();
        win->image.reset();
        Result<std::unique_ptr<SharedImage>> made =
            SharedImage::Create(dpy, visual, depth, bitsPerPixel, ToX(sw), ToX(sh), &shmAvailable);
        // Said once for as long as the window's images keep failing.
        if (!made && !win->imageFailed) report_trouble("cannot show a window's pixels: %s", made.Reason().c_str());
        win->imageFailed = !made;
        win->image = made.Take();
        lock.lock();
        // The surface may have been resized while unlocked; the new image then no longer fits, and
        // a later Paint makes another.
        if (!win->image || surface->width != sw || surface->height != sh) return;
    }
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
    if (x1 <= x0 || y1 <= y0) return;
    // Converted under the surface's mutex, as the window draws into these pixels. Put needs only
    // the image, so the lock is given up before it.
    converter.ConvertScaled(surface->pixels.data(), sw, win->image->Image(), x0, y0, x1 - x0, y1 - y0, scale);
    lock.unlock();
    win->image->Put(win->xid, win->gc, ToX(x0), ToX(y0), ToX(x1 - x0), ToX(y1 - y0));
}

}  // namespace platform
