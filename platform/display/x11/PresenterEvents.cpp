// The X11 presenter's events: exposures answered from the framebuffer,
// input decoded and handed to the sink, the pointer state kept current.
#include <X11/Xutil.h>

#include <algorithm>

#include "display/x11/PresenterImpl.h"

namespace platform {

namespace {

KeyLookup look_up_key(XKeyEvent *event) {
    KeyLookup key;
    char buf[32];
    int n = XLookupString(event, buf, sizeof buf, &key.sym, nullptr);
    key.text.assign(buf, (size_t)std::clamp(n, 0, (int)sizeof buf));
    key.plain = XLookupKeysym(event, 0);
    return key;
}

}  // namespace

void X11Presenter::Impl::HandleEvent(XEvent &event) {
    switch (event.type) {
    case Expose:
        if (PresentedWindow *win = Find(event.xexpose.window))
            Paint(win, event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
        return;
    case MotionNotify:
        // Only the latest of a run of motions matters; a motion after a
        // press or release stays after it.
        while (XEventsQueued(dpy, QueuedAlready) > 0) {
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
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    case FocusIn:
        if (PresentedWindow *win = Find(event.xfocus.window)) win->focusSerial = ++focusCount;
        break;
    default:
        break;
    }
    if (HandleInstanceEvent(event)) return;
    PointerState after;
    if (InputDecoder::PointerAfter(event, &after)) UpdatePointer(after);
    PresentedWindow *win = Find(event.xany.window);
    if (!win) return;
    KeyLookup key;
    if (event.type == KeyPress || event.type == KeyRelease) key = look_up_key(&event.xkey);
    InputEvent in;
    if (decoder.Decode(event, key, &in)) Emit(win, in);
}

void X11Presenter::Impl::Emit(PresentedWindow *win, const InputEvent &event) {
    InputSink s;
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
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
    if (!win->image || win->image->Width() != sw || win->image->Height() != sh) {
        // A new size: making the image takes a round trip, so let the window
        // draw meanwhile, then check the size again.
        lock.unlock();
        win->image.reset();
        win->image = SharedImage::Create(dpy, visual, depth, bitsPerPixel, sw, sh, &shmAvailable);
        lock.lock();
        if (!win->image || surface->width != sw || surface->height != sh) return;
    }
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
    if (x1 <= x0 || y1 <= y0) return;
    converter.Convert(surface->pixels.data(), sw, win->image->Image(), x0, y0, x1 - x0, y1 - y0);
    lock.unlock();
    win->image->Put(win->xid, win->gc, x0, y0, x1 - x0, y1 - y0);
}

}  // namespace platform
