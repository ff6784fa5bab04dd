// A window's updates: the dirty region becomes an update message, the update
// fills and draws the views it meets and presents what changed, and a
// barrier lets another thread wait until all of that has happened.
#include <chrono>
#include <condition_variable>
#include <memory>

#include "View.h"
#include "Window.h"
#include "display/Presenter.h"
#include "interface/Raster.h"
#include "interface/WindowPrivate.h"

using platform::IRect;

namespace {

// Gathers damage into a pending update and carries it out. InvalidateWindowRect and NoteDrawn add
// rectangles to dirty or drawn under regionMutex and post an update message unless one is pending;
// do_update empties both regions, redraws the dirty views from the root down and presents the sum.
// A Barrier lets wait_for_window block until the window has answered, while Sync runs the update
// on the calling thread under the window lock.
struct Barrier {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// Fills and draws view and its descendants where they meet region.
void update_view(BWindow *window, BView *view, const platform::Region &region) {
    BView::Data *d = ViewAccess::Of(view);
    if (d->hidden) return;
    IRect visible = ViewAccess::Visible(view);
    if (visible.Empty()) return;
    std::vector<IRect> area = region.Clipped(visible);
    if (area.empty()) return;
    std::vector<IRect> clip = ViewAccess::OwnClip(view, std::move(area));
    if (d->viewColor != B_TRANSPARENT_COLOR) {
        platform::Surface &s = WindowAccess::Of(window)->surface;
        // Held for the fill only. The block ends before Draw is called, since a thread cannot take
        // a std::mutex it already holds.
        std::lock_guard<std::mutex> lock(s.mutex);
        platform::RasterTarget t{s.pixels.data(), s.width, &clip};
        platform::Paint paint;
        paint.high = d->viewColor;
        for (const IRect &c : clip) platform::fill_rect(t, c, paint);
    }
    if ((d->flags & B_WILL_DRAW) && !d->isRoot && !clip.empty()) {
        IRect box;
        for (const IRect &c : clip) box = box | c;
        // Draw gets the bounding box of the clip in its own coordinates: with the view's (0, 0) at
        // window (20, 10), a box starting at (30, 15) starts at (10, 5). The box may cover more
        // than the clip, so updateClip carries the exact pixels; it points at a local and must be
        // reset before this call returns.
        BPoint o = ViewAccess::Offset(view);
        d->updateClip = &clip;
        view->Draw(box.ToBRect().OffsetByCopy(-o.x, -o.y));
        d->updateClip = nullptr;
    }
    // Draw may change the child list, so the loop walks a copy, and the parent test skips a child
    // that now belongs elsewhere.
    std::vector<BView *> children = d->children;
    for (BView *c : children)
        if (ViewAccess::Of(c)->parent == view) update_view(window, c, region);
}

void present_region(BWindow *window, const platform::Region &region) {
    BWindow::Data *d = WindowAccess::Of(window);
    platform::Presenter *p = platform::presenter();
    // Regions of a window that is not open are dropped here; Show invalidates the whole surface
    // once it has opened it.
    if (!p || !d->opened) return;
    for (const IRect &r : region.Rects()) p->Present(window, r.ToBRect());
}

// The looper-side handling of an update, and of drawing done outside one.
void do_update(BWindow *window) {
    BWindow::Data *d = WindowAccess::Of(window);
    platform::Region region, drawn;
    {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        std::swap(region, d->dirty);
        std::swap(drawn, d->drawn);
        // Cleared together with the regions and before drawing: damage that arrives during the
        // drawing then posts its own message instead of relying on the one being handled.
        d->updatePosted = false;
    }
    if (!region.Empty()) update_view(window, d->root, region);
    for (const IRect &r : region.Rects()) drawn.Include(r);
    present_region(window, drawn);
}

void post_update(BWindow *window) {
    BWindow::Data *d = WindowAccess::Of(window);
    {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        if (d->updatePosted) return;
        // Set before posting. Set afterwards, it could overwrite the reset made by a fast window
        // thread and block later updates.
        d->updatePosted = true;
    }
    if (window->PostMessage(platform::kWindowUpdate) != B_OK) {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        // The regions are kept when posting fails, and the reset lets the next invalidation try
        // again.
        d->updatePosted = false;
    }
}

}  // namespace

void WindowAccess::Update(BWindow *w) { do_update(w); }

void WindowAccess::InvalidateWindowRect(BWindow *w, IRect r) {
    BWindow::Data *d = w->fData;
    {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        IRect area{0, 0, d->surface.width - 1, d->surface.height - 1};
        r = r & area;
        if (r.Empty()) return;
        d->dirty.Include(r);
    }
    post_update(w);
}

void WindowAccess::NoteDrawn(BWindow *w, IRect r) {
    if (r.Empty()) return;
    {
        std::lock_guard<std::mutex> lock(w->fData->regionMutex);
        w->fData->drawn.Include(r);
    }
    post_update(w);
}

void WindowAccess::AnswerBarrier(BWindow *w, BMessage *message) {
    do_update(w);
    if (platform::Presenter *p = platform::presenter(); p && w->fData->opened) p->Flush(w);
    void *ptr = nullptr;
    if (message->FindPointer("barrier", &ptr) == B_OK && ptr) {
        // Takes over the heap-held shared_ptr from the message. The lock is declared later and so
        // released first, before the barrier can be freed.
        std::unique_ptr<std::shared_ptr<Barrier>> holder((std::shared_ptr<Barrier> *)ptr);
        Barrier &b = **holder;
        std::lock_guard<std::mutex> lock(b.mutex);
        b.done = true;
        b.cv.notify_all();
    }
}

namespace platform {

bool wait_for_window(BWindow *window, bigtime_t timeout) {
    if (!window) return false;
    // One deadline covers both rounds, so the whole wait is bounded by a single timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
    // Twice: messages handled in the first round may post more.
    for (int round = 0; round < 2; round++) {
        auto barrier = std::make_shared<Barrier>();
        BMessage m(kWindowBarrier);
        // The message carries its own reference, so the barrier outlives a waiter that has timed
        // out.
        m.AddPointer("barrier", new std::shared_ptr<Barrier>(barrier));
        if (window->PostMessage(&m) != B_OK) return false;
        std::unique_lock<std::mutex> lock(barrier->mutex);
        if (!barrier->cv.wait_until(lock, deadline, [&] { return barrier->done; })) return false;
    }
    return true;
}

}  // namespace platform

void BWindow::Sync() {
    Lock();
    // Also takes the damage of an update message still in the queue, which then finds nothing left
    // to draw unless more has been added.
    do_update(this);
    Unlock();
    platform::Presenter *p = platform::presenter();
    if (p && fData->opened) p->Flush(this);
}
