// BWindow: a looper with a view tree, a framebuffer and a dirty region.
#include "Window.h"

#include <algorithm>

#include "Report.h"
#include "View.h"
#include "app/AppInternal.h"
#include "display/Presenter.h"
#include "interface/WindowPrivate.h"
#include "kernel/KernelInternal.h"

using platform::IRect;

namespace {

// Carries a window from construction to deletion and keeps its frame, pixel surface and presenter
// in step. The constructor builds the surface and a root view, the first Show opens the window in
// the presenter and then starts the looper thread, and Quit or the destructor detaches the views
// and closes the presenter's window. Presenter calls are skipped until Show has set opened, so
// earlier moves, resizes and title changes reach the presenter through the WindowSpec that Show
// fills from Data. Child calls go straight to the root view.
void collect(BView *v, std::vector<BView *> *out) {
    out->push_back(v);
    for (BView *c : ViewAccess::Of(v)->children) collect(c, out);
}

// A modal type maps to the modal look, which the main constructor in turn makes WindowKind::Modal.
// Types without a case of their own get the titled look.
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
    // The edges of an IRect are inclusive, hence the + 1: a right edge of 99 gives 100 columns. An
    // empty or negative size still yields one pixel, and neither side exceeds 16384.
    int32 w = std::max(1, std::min(r.right + 1, 16384)), h = std::max(1, std::min(r.bottom + 1, 16384));
    // Size and buffer change under one lock, so a reader that holds the mutex sees a width that
    // matches the pixels. The assign discards the old picture and may move the buffer, so pointers
    // into it do not survive a resize.
    std::lock_guard<std::mutex> lock(s->mutex);
    s->width = w;
    s->height = h;
    s->pixels.assign((size_t)w * h, 0xffffffffu);
}

}  // namespace

namespace platform {

// Only stores the values. Show copies them into the WindowSpec when it opens the window, so a
// later call does not reach OpenWindow. A grab asked for with any kind but Popup is stored as
// false.
void set_window_kind(BWindow *window, WindowKind kind, bool grab) {
    if (!window) return;
    BWindow::Data *d = WindowAccess::Of(window);
    d->kind = kind;
    d->grab = kind == WindowKind::Popup && grab;
}

const Surface *window_surface(const BWindow *window) { return window ? &WindowAccess::Of(window)->surface : nullptr; }

// The root itself is left out. A view A with children A1 and A2, followed by a sibling B, comes
// out as A, A1, A2, B; a null window gives an empty list.
std::vector<BView *> window_views(const BWindow *window) {
    std::vector<BView *> all;
    if (window)
        for (BView *c : ViewAccess::Of(WindowAccess::Of(window)->root)->children) collect(c, &all);
    return all;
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
    // Bounds() reads this frame, so it has to be stored before the root view is created from it.
    fData->frame = frame;
    if (look == B_MODAL_WINDOW_LOOK) fData->kind = platform::WindowKind::Modal;
    size_surface(&fData->surface, frame);
    fData->root = new BView(Bounds(), "", B_FOLLOW_ALL_SIDES, 0);
    BView::Data *root = ViewAccess::Of(fData->root);
    // The root has no parent to attach it, so its window link is set by hand. isRoot keeps
    // update_view from calling Draw on it, though its view color is still filled.
    root->isRoot = true;
    root->window = this;
    AddHandler(fData->root);
    // Reads the flags to decide whether Command+W is added, so they must be stored by now.
    WindowAccess::AddStandardShortcuts(this);
    platform::register_window(this);
}

BWindow::BWindow(BRect frame, const char *title, window_type type, uint32 flags, uint32 workspace)
    : BWindow(frame, title, look_of(type), B_NORMAL_WINDOW_FEEL, flags, workspace) {}

// Repeats the detaching and closing of Quit for a window deleted without it; the detached and
// opened flags make each step run once whichever way the window ends.
BWindow::~BWindow() {
    if (!fData->detached) {
        fData->detached = true;
        // Walks a copy, so the loop stays valid if detaching changes the child list.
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
    // Has to stay last: the window may be deleted in here, so no member can be used afterwards.
    BLooper::Quit();
}

bool BWindow::QuitRequested() { return true; }
void BWindow::MessageReceived(BMessage *message) { BLooper::MessageReceived(message); }
void BWindow::ScreenChanged(BRect, color_space) {}
void BWindow::WindowActivated(bool) {}
void BWindow::FrameMoved(BPoint) {}
void BWindow::FrameResized(float, float) {}

void BWindow::Show() {
    Data *d = fData;
    platform::Presenter *p = platform::presenter();
    auto showOnScreen = [&] {
        d->shown = true;
        if (p && d->opened) {
            p->ShowWindow(this);
            // Popups and windows with B_AVOID_FOCUS appear without becoming the active window.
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
            // The presenter receives the address of the surface, which lives in Data. This is why
            // CloseWindow comes before fData is deleted.
            p->OpenWindow(this, spec, &d->surface);
            d->opened = true;
            // Marks the whole surface dirty, so the first update draws everything; a 100 by 80
            // surface gives the inclusive rectangle 0, 0, 99, 79.
            WindowAccess::InvalidateWindowRect(this, IRect{0, 0, d->surface.width - 1, d->surface.height - 1});
        }
        showOnScreen();
        // Set before Run, because by the time Run returns the new thread may already have deleted
        // the window and d with it.
        d->running = true;
        // Nothing of the window may be touched once Run has started it; a
        // failed Run started nothing (the kernel has said why).
        if (thread_id t = Run(); t < 0)
            report_trouble("window \"%s\" cannot run: %s", d->title.c_str(), platform::status_text(t));
        return;
    }
    Lock();
    if (!d->shown) showOnScreen();
    Unlock();
}

// The thread, the surface and the presenter's window all stay, so a later Show only has to take
// the locked path and call ShowWindow. Hiding a hidden window does nothing.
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
    // A B_WINDOW_RESIZED message that reports the size already stored ends here, without a new
    // surface or another ResizeWindow call.
    if (width == d->frame.Width() && height == d->frame.Height()) return;
    // A width is right minus left: with left 10 and width 99 the right edge is 109, and the
    // surface is 100 pixels wide.
    d->frame.right = d->frame.left + width;
    d->frame.bottom = d->frame.top + height;
    size_surface(&d->surface, d->frame);
    {
        std::lock_guard<std::mutex> lock(d->regionMutex);
        // The collected rectangles belong to the old surface. Dropping them loses nothing, since
        // the whole new surface is invalidated at the end.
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

BPoint BWindow::ConvertToScreen(BPoint point) const { return point + fData->frame.LeftTop(); }
