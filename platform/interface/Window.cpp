// BWindow: a looper with a view tree, a framebuffer and a dirty region.
#include "Window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>

#include "View.h"
#include "app/AppInternal.h"
#include "display/Presenter.h"
#include "interface/Raster.h"
#include "interface/WindowPrivate.h"

using platform::IRect;

namespace {

// Private message codes of the window.
enum : uint32 {
    kUpdateMessage = '_hUP',  // carry out the pending update
    kBarrierMessage = '_hBR',  // update, present, then signal a waiter
};

struct Barrier {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

void collect(BView *v, std::vector<BView *> *out) {
    out->push_back(v);
    for (BView *c : ViewAccess::Of(v)->children) collect(c, out);
}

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
        std::lock_guard<std::mutex> lock(s.mutex);
        platform::RasterTarget t{s.pixels.data(), s.width, &clip};
        platform::Paint paint;
        paint.high = d->viewColor;
        for (const IRect &c : clip) platform::fill_rect(t, c, paint);
    }
    if ((d->flags & B_WILL_DRAW) && !d->isRoot && !clip.empty()) {
        IRect box;
        for (const IRect &c : clip) box = box | c;
        BPoint o = ViewAccess::Offset(view);
        d->updateClip = &clip;
        view->Draw(box.ToBRect().OffsetByCopy(-o.x, -o.y));
        d->updateClip = nullptr;
    }
    std::vector<BView *> children = d->children;
    for (BView *c : children)
        if (ViewAccess::Of(c)->parent == view) update_view(window, c, region);
}

void present_region(BWindow *window, const platform::Region &region) {
    BWindow::Data *d = WindowAccess::Of(window);
    platform::Presenter *p = platform::presenter();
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
        d->updatePosted = true;
    }
    if (window->PostMessage(kUpdateMessage) != B_OK) {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        d->updatePosted = false;
    }
}

BPoint offset_of(BView *view) { return ViewAccess::Offset(view); }

BView *deepest_at(BView *view, int32 x, int32 y) {
    BView::Data *d = ViewAccess::Of(view);
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
        if (!ViewAccess::Visible(*it).Contains(x, y)) continue;
        return deepest_at(*it, x, y);
    }
    return view;
}

window_look look_of(window_type type) {
    switch (type) {
        case B_MODAL_WINDOW: return B_MODAL_WINDOW_LOOK;
        case B_DOCUMENT_WINDOW: return B_DOCUMENT_WINDOW_LOOK;
        case B_BORDERED_WINDOW: return B_BORDERED_WINDOW_LOOK;
        case B_FLOATING_WINDOW: return B_FLOATING_WINDOW_LOOK;
        default: return B_TITLED_WINDOW_LOOK;
    }
}

void size_surface(platform::Surface *s, BRect frame) {
    IRect r = platform::to_irect(BRect(0, 0, frame.Width(), frame.Height()));
    int32 w = std::max(1, std::min(r.right + 1, 16384)), h = std::max(1, std::min(r.bottom + 1, 16384));
    std::lock_guard<std::mutex> lock(s->mutex);
    s->width = w;
    s->height = h;
    s->pixels.assign((size_t)w * h, 0xffffffffu);
}

}  // namespace

// --- kit internals ----------------------------------------------------------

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

namespace platform {

void navigate(BWindow *window, BView *from, bool backward) {
    std::vector<BView *> all;
    for (BView *c : ViewAccess::Of(WindowAccess::Of(window)->root)->children) collect(c, &all);
    int32 n = (int32)all.size();
    if (n == 0) return;
    int32 start = -1;
    for (int32 i = 0; i < n; i++)
        if (all[i] == from) start = i;
    for (int32 step = 1; step <= n; step++) {
        int32 i;
        if (start < 0)
            i = backward ? n - step : step - 1;
        else
            i = ((start + (backward ? -step : step)) % n + n) % n;
        BView *v = all[i];
        if (v == from) return;
        if ((v->Flags() & B_NAVIGABLE) && !ViewAccess::Visible(v).Empty()) {
            v->MakeFocus(true);
            return;
        }
    }
}

void set_window_kind(BWindow *window, WindowKind kind, bool grab) {
    if (!window) return;
    BWindow::Data *d = WindowAccess::Of(window);
    d->kind = kind;
    d->grab = kind == WindowKind::Popup && grab;
}

const Surface *window_surface(const BWindow *window) { return window ? &WindowAccess::Of(window)->surface : nullptr; }

std::vector<BView *> window_views(const BWindow *window) {
    std::vector<BView *> all;
    if (window)
        for (BView *c : ViewAccess::Of(WindowAccess::Of(window)->root)->children) collect(c, &all);
    return all;
}

bool wait_for_window(BWindow *window, bigtime_t timeout) {
    if (!window) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
    // Twice: messages handled in the first round may post more.
    for (int round = 0; round < 2; round++) {
        auto barrier = std::make_shared<Barrier>();
        BMessage m(kBarrierMessage);
        m.AddPointer("barrier", new std::shared_ptr<Barrier>(barrier));
        if (window->PostMessage(&m) != B_OK) return false;
        std::unique_lock<std::mutex> lock(barrier->mutex);
        if (!barrier->cv.wait_until(lock, deadline, [&] { return barrier->done; })) return false;
    }
    return true;
}

}  // namespace platform

// --- BWindow ----------------------------------------------------------------

// The feel and the workspaces change nothing here: windows are ordered by
// their kind, and there is one workspace.
BWindow::BWindow(BRect frame, const char *title, window_look look, window_feel, uint32 flags, uint32)
    : BLooper(title), fData(new Data) {
    fData->title = title ? title : "";
    fData->look = look;
    fData->flags = flags;
    fData->frame = frame;
    if (look == B_MODAL_WINDOW_LOOK) fData->kind = platform::WindowKind::Modal;
    size_surface(&fData->surface, frame);
    fData->root = new BView(Bounds(), "", B_FOLLOW_ALL_SIDES, 0);
    BView::Data *root = ViewAccess::Of(fData->root);
    root->isRoot = true;
    root->window = this;
    AddHandler(fData->root);
    platform::register_window(this);
}

BWindow::BWindow(BRect frame, const char *title, window_type type, uint32 flags, uint32 workspace)
    : BWindow(frame, title, look_of(type), B_NORMAL_WINDOW_FEEL, flags, workspace) {}

BWindow::~BWindow() {
    if (!fData->detached) {
        fData->detached = true;
        for (BView *c : std::vector<BView *>(ViewAccess::Of(fData->root)->children)) WindowAccess::Detach(c);
    }
    if (fData->opened) {
        if (platform::Presenter *p = platform::presenter()) p->CloseWindow(this);
        fData->opened = false;
    }
    RemoveHandler(fData->root);
    ViewAccess::Of(fData->root)->window = nullptr;
    delete fData->root;
    platform::window_destroyed(this);
    delete fData;
}

void BWindow::Quit() {
    if (!IsLocked()) Lock();
    // Leave the registry while still locked: the application then never
    // finds (and locks) a window that is on its way to being deleted; it
    // waits for it to be gone instead.
    platform::window_quitting(this);
    if (!fData->detached) {
        fData->detached = true;
        for (BView *c : std::vector<BView *>(ViewAccess::Of(fData->root)->children)) WindowAccess::Detach(c);
    }
    fData->shown = false;
    if (fData->opened) {
        if (platform::Presenter *p = platform::presenter()) p->CloseWindow(this);
        fData->opened = false;
    }
    BLooper::Quit();
}

bool BWindow::QuitRequested() { return true; }
void BWindow::MessageReceived(BMessage *message) { BLooper::MessageReceived(message); }
void BWindow::ScreenChanged(BRect, color_space) {}
void BWindow::WindowActivated(bool) {}
void BWindow::FrameMoved(BPoint) {}
void BWindow::FrameResized(float, float) {}

void BWindow::DispatchMessage(BMessage *message, BHandler *target) {
    if (!message) return;
    if (target && target != this) {
        BLooper::DispatchMessage(message, target);
        do_update(this);
        return;
    }
    Data *d = fData;
    switch (message->what) {
        case kUpdateMessage: break;
        case kBarrierMessage: {
            do_update(this);
            if (platform::Presenter *p = platform::presenter(); p && d->opened) p->Flush(this);
            void *ptr = nullptr;
            if (message->FindPointer("barrier", &ptr) == B_OK && ptr) {
                std::unique_ptr<std::shared_ptr<Barrier>> holder((std::shared_ptr<Barrier> *)ptr);
                Barrier &b = **holder;
                std::lock_guard<std::mutex> lock(b.mutex);
                b.done = true;
                b.cv.notify_all();
            }
            break;
        }
        case B_MOUSE_DOWN: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            BView *view = FindView(where);
            d->mouseView = view;
            if (view) view->MouseDown(where - offset_of(view));
            break;
        }
        case B_MOUSE_UP: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            BView *view = d->mouseView ? d->mouseView : FindView(where);
            d->mouseView = nullptr;
            if (view) view->MouseUp(where - offset_of(view));
            break;
        }
        case B_MOUSE_MOVED: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            int32 buttons = message->GetInt32("buttons", 0);
            if (d->mouseView && buttons) {
                BView *view = d->mouseView;
                BPoint p = where - offset_of(view);
                view->MouseMoved(p, view->Bounds().Contains(p) ? B_INSIDE_VIEW : B_OUTSIDE_VIEW, nullptr);
                break;
            }
            if (!buttons) d->mouseView = nullptr;
            BView *under = FindView(where);
            if (under != d->lastMoved) {
                if (BView *last = d->lastMoved) {
                    d->lastMoved = nullptr;
                    last->MouseMoved(where - offset_of(last), B_EXITED_VIEW, nullptr);
                }
                d->lastMoved = under;
                if (under) under->MouseMoved(where - offset_of(under), B_ENTERED_VIEW, nullptr);
            } else if (under) {
                under->MouseMoved(where - offset_of(under), B_INSIDE_VIEW, nullptr);
            }
            break;
        }
        case B_KEY_DOWN:
        case B_KEY_UP: {
            const char *bytes = nullptr;
            if (message->FindString("bytes", &bytes) != B_OK || !bytes) break;
            int32 length = (int32)std::strlen(bytes);
            if (BView *focus = d->focus) {
                if (message->what == B_KEY_DOWN)
                    focus->KeyDown(bytes, length);
                else
                    focus->KeyUp(bytes, length);
            } else if (message->what == B_KEY_DOWN && length > 0 && bytes[0] == B_TAB) {
                platform::navigate(this, nullptr, (message->GetInt32("modifiers", 0) & B_SHIFT_KEY) != 0);
            }
            break;
        }
        case B_SCREEN_CHANGED: {
            BRect frame;
            int32 mode = 0;
            message->FindRect("frame", &frame);
            message->FindInt32("mode", &mode);
            ScreenChanged(frame, (color_space)mode);
            break;
        }
        case B_WINDOW_ACTIVATED: {
            bool active = message->GetBool("active", false);
            d->active = active;
            WindowActivated(active);
            for (BView *v : platform::window_views(this)) v->WindowActivated(active);
            break;
        }
        case B_WINDOW_MOVED: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            d->frame.OffsetTo(where);
            FrameMoved(where);
            break;
        }
        case B_WINDOW_RESIZED: {
            float w = 0, h = 0;
            if (message->FindFloat("width", &w) != B_OK || message->FindFloat("height", &h) != B_OK) break;
            ResizeTo(w, h);
            FrameResized(w, h);
            break;
        }
        case B_QUIT_REQUESTED:
            if (QuitRequested()) Hide();
            break;
        default: BLooper::DispatchMessage(message, target); break;
    }
    do_update(this);
}

void BWindow::Show() {
    Data *d = fData;
    platform::Presenter *p = platform::presenter();
    auto showOnScreen = [&] {
        d->shown = true;
        if (p && d->opened) {
            p->ShowWindow(this);
            if (d->kind != platform::WindowKind::Popup && !(d->flags & B_AVOID_FOCUS)) p->ActivateWindow(this);
        }
    };
    if (!d->running) {
        // The first Show: the window's thread does not exist yet, so nothing
        // else touches the window. Everything is set up before the thread
        // starts, and nothing after: a window may quit itself (and be
        // deleted) on its own thread as soon as it runs.
        if (!d->opened && p && !d->detached) {
            platform::WindowSpec spec;
            spec.kind = d->kind;
            spec.frame = d->frame;
            spec.title = d->title;
            spec.resizable = !(d->flags & B_NOT_RESIZABLE);
            spec.zoomable = !(d->flags & B_NOT_ZOOMABLE);
            spec.minimizable = !(d->flags & B_NOT_MINIMIZABLE);
            spec.closable = !(d->flags & B_NOT_CLOSABLE);
            spec.grab = d->grab;
            p->OpenWindow(this, spec, &d->surface);
            d->opened = true;
            WindowAccess::InvalidateWindowRect(this, IRect{0, 0, d->surface.width - 1, d->surface.height - 1});
        }
        showOnScreen();
        d->running = true;
        Run();
        return;
    }
    Lock();
    if (!d->shown) showOnScreen();
    Unlock();
}

void BWindow::Hide() {
    Lock();
    if (fData->shown) {
        fData->shown = false;
        platform::Presenter *p = platform::presenter();
        if (p && fData->opened) p->HideWindow(this);
    }
    Unlock();
}

bool BWindow::IsHidden() const { return !fData->shown; }

bool BWindow::IsActive() const { return fData->active; }

void BWindow::AddChild(BView *child, BView *before) { fData->root->AddChild(child, before); }
bool BWindow::RemoveChild(BView *child) { return fData->root->RemoveChild(child); }
int32 BWindow::CountChildren() const { return fData->root->CountChildren(); }
BView *BWindow::ChildAt(int32 index) const { return fData->root->ChildAt(index); }

BView *BWindow::FindView(BPoint point) const {
    int32 x = platform::pixel_of(point.x), y = platform::pixel_of(point.y);
    if (!ViewAccess::Visible(fData->root).Contains(x, y)) return nullptr;
    BView *v = deepest_at(fData->root, x, y);
    return v == fData->root ? nullptr : v;
}

BView *BWindow::CurrentFocus() const { return fData->focus; }

BRect BWindow::Frame() const { return fData->frame; }

BRect BWindow::Bounds() const { return BRect(0, 0, fData->frame.Width(), fData->frame.Height()); }

void BWindow::MoveTo(BPoint where) {
    fData->frame.OffsetTo(where);
    platform::Presenter *p = platform::presenter();
    if (p && fData->opened) p->MoveWindow(this, where);
}

void BWindow::ResizeTo(float width, float height) {
    Data *d = fData;
    if (width == d->frame.Width() && height == d->frame.Height()) return;
    d->frame.right = d->frame.left + width;
    d->frame.bottom = d->frame.top + height;
    size_surface(&d->surface, d->frame);
    {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        d->dirty.Clear();
        d->drawn.Clear();
    }
    d->root->ResizeTo(width, height);
    platform::Presenter *p = platform::presenter();
    if (p && d->opened) p->ResizeWindow(this, d->surface.width, d->surface.height);
    WindowAccess::InvalidateWindowRect(this, IRect{0, 0, d->surface.width - 1, d->surface.height - 1});
}

void BWindow::SetTitle(const char *title) {
    fData->title = title ? title : "";
    platform::Presenter *p = platform::presenter();
    if (p && fData->opened) p->SetTitle(this, fData->title);
}

const char *BWindow::Title() const { return fData->title.c_str(); }
window_look BWindow::Look() const { return fData->look; }
uint32 BWindow::Flags() const { return fData->flags; }

void BWindow::Sync() {
    Lock();
    do_update(this);
    Unlock();
    platform::Presenter *p = platform::presenter();
    if (p && fData->opened) p->Flush(this);
}

BPoint BWindow::ConvertToScreen(BPoint point) const { return point + fData->frame.LeftTop(); }
