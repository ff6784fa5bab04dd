// BView: the tree, geometry, focus and state of views (drawing is in
// ViewDrawing.cpp).
#include "View.h"

#include <algorithm>

#include "Window.h"
#include "display/Presenter.h"
#include "interface/WindowPrivate.h"

using platform::IRect;

namespace {

// Attaches a view before its children. The window is set before the hook runs, so a child that
// AttachedToWindow adds is attached by AddChild at once; the early return then keeps the loop
// below from attaching it again.
void attach(BView *view, BWindow *window) {
    BView::Data *d = ViewAccess::Of(view);
    if (d->window) return;
    d->window = window;
    window->AddHandler(view);
    view->AttachedToWindow();
    // Hooks may change the child list, so the loop walks a copy, and the parent test passes over a
    // child that a hook has moved out.
    std::vector<BView *> children = d->children;
    for (BView *c : children)
        if (ViewAccess::Of(c)->parent == view) attach(c, window);
}

// Runs from the leaves up, and AddChild calls it only after attach has gone through the subtree,
// so AllAttached finds the views below it attached.
void all_attached(BView *view) {
    std::vector<BView *> children = ViewAccess::Of(view)->children;
    for (BView *c : children) all_attached(c);
    view->AllAttached();
}

// A view counts as its own ancestor here; Hide relies on that to catch focus held by the hidden
// view itself.
bool is_ancestor(const BView *maybe, const BView *of) {
    for (const BView *v = of; v; v = ViewAccess::Of(v)->parent)
        if (v == maybe) return true;
    return false;
}

// Hidden itself or through one of its ancestors.
bool hidden_in_tree(const BView *view) {
    for (const BView *v = view; v; v = ViewAccess::Of(v)->parent)
        if (ViewAccess::Of(v)->hidden) return true;
    return false;
}

// Moves a child's edges after its parent grew by dw and dh. The mode packs four 4-bit rules: top
// in bits 12 to 15, then left, bottom and right. An edge tied to the parent's right or bottom
// moves by the full change, a centred one by half, others stay. With dw = 20, left tied left and
// right tied right widens the child by 20; both tied right shifts it by 20; both centred shifts it
// by 10.
void apply_resizing(BView *child, float dw, float dh) {
    BView::Data *c = ViewAccess::Of(child);
    uint32 m = c->resizingMode;
    auto move = [](uint32 rule, float d, uint32 far) -> float {
        if (rule == far) return d;
        if (rule == _VIEW_CENTER_) return d / 2;
        return 0;
    };
    BRect f = c->frame;
    float l = move((m >> 8) & 15, dw, _VIEW_RIGHT_), r = move(m & 15, dw, _VIEW_RIGHT_);
    float t = move((m >> 12) & 15, dh, _VIEW_BOTTOM_), b = move((m >> 4) & 15, dh, _VIEW_BOTTOM_);
    if (l == 0 && r == 0 && t == 0 && b == 0) return;
    BRect n(f.left + l, f.top + t, f.right + r, f.bottom + b);
    // f is a copy, so the size test below still compares with the old frame after MoveTo. Going
    // through MoveTo and ResizeTo brings the redraw, the frame hooks and the resizing of
    // grandchildren.
    if (n.LeftTop() != f.LeftTop()) child->MoveTo(n.LeftTop());
    if (n.Width() != f.Width() || n.Height() != f.Height()) child->ResizeTo(n.Width(), n.Height());
}

}  // namespace

// Gives what must be added to a point in the view's coordinates to get window coordinates. A child
// at (10, 20) scrolled to (0, 5), in a top view at (3, 3), gives (10, 15) + (3, 3) = (13, 18).
BPoint ViewAccess::Offset(const BView *v) {
    BPoint p(0, 0);
    for (const BView *cur = v; cur; cur = cur->fData->parent) {
        const BView::Data *d = cur->fData;
        p += d->frame.LeftTop() - d->origin;
    }
    return p;
}

// The part of the view, in window coordinates, that the surface and the frames of its ancestors
// leave over. It is empty without a window or when the view or an ancestor is hidden. Children and
// siblings lying on top are not taken out; OwnClip does that for children.
IRect ViewAccess::Visible(const BView *v) {
    const BView::Data *d = v->fData;
    if (!d->window) return IRect{};
    const platform::Surface &s = WindowAccess::Of(d->window)->surface;
    IRect area{0, 0, s.width - 1, s.height - 1};
    // From the top view down: each frame, in window coordinates, clips.
    // The chain of ancestors lives on the stack for trees of usual depth.
    constexpr int kStackDepth = 32;
    const BView *onStack[kStackDepth];
    std::vector<const BView *> deep;
    int n = 0;
    for (const BView *cur = v; cur; cur = cur->fData->parent) {
        if (cur->fData->hidden) return IRect{};
        if (n < kStackDepth) {
            onStack[n] = cur;
        } else {
            // On the 33rd view the 32 already on the stack are copied over first, so that deep
            // holds the whole chain from index 0 and the loop below can index either store alike.
            if (deep.empty()) deep.assign(onStack, onStack + kStackDepth);
            deep.push_back(cur);
        }
        n++;
    }
    const BView *const *chain = deep.empty() ? onStack : deep.data();
    BPoint offset(0, 0);  // window coordinates of the parent's (0, 0)
    for (int i = n - 1; i >= 0; i--) {
        const BView::Data *cd = chain[i]->fData;
        area = area & platform::to_irect(cd->frame.OffsetByCopy(offset.x, offset.y));
        if (area.Empty()) return area;
        // This comes after the clipping because a frame is in its parent's coordinates, while the
        // next frame down is in this view's scrolled ones.
        offset += cd->frame.LeftTop() - cd->origin;
    }
    return area;
}

// Cuts the visible area of each shown child out of the given rectangles, which must be in window
// coordinates like Visible's result. With B_DRAW_ON_CHILDREN the area comes back whole.
std::vector<IRect> ViewAccess::OwnClip(const BView *v, std::vector<IRect> area) {
    const BView::Data *d = v->fData;
    if (d->flags & B_DRAW_ON_CHILDREN) return area;
    for (const BView *c : d->children) {
        if (area.empty()) break;
        if (c->fData->hidden) continue;
        IRect cover = Visible(c);
        if (cover.Empty()) continue;
        std::vector<IRect> next;
        for (const IRect &r : area) platform::Region::Subtract(r, cover, &next);
        area.swap(next);
    }
    return area;
}

// Takes a whole subtree off its window in two passes: the hooks first, while Window() still
// answers, then the clearing of the links. DetachedFromWindow runs from the parent down,
// AllDetached in the reverse order.
void WindowAccess::Detach(BView *view) {
    BView::Data *d = ViewAccess::Of(view);
    BWindow *w = d->window;
    if (!w) return;
    std::vector<BView *> all;
    auto collect = [&](auto &&self, BView *v) -> void {
        all.push_back(v);
        for (BView *c : ViewAccess::Of(v)->children) self(self, c);
    };
    collect(collect, view);
    for (BView *v : all) v->DetachedFromWindow();
    for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->AllDetached();
    BWindow::Data *wd = w->fData;
    for (BView *v : all) {
        // The window keeps plain pointers to views. They are dropped here because a detached view
        // may be deleted next, as when its destructor calls RemoveChild.
        if (wd->focus == v) wd->focus = nullptr;
        if (wd->mouseView == v) wd->mouseView = nullptr;
        if (wd->lastMoved == v) wd->lastMoved = nullptr;
        ViewAccess::Of(v)->focused = false;
        WindowAccess::DropShortcutsTo(w, v);
        w->RemoveHandler(v);
        ViewAccess::Of(v)->window = nullptr;
    }
}

// --- construction -----------------------------------------------------------

BView::BView(BRect frame, const char *name, uint32 resizingMode, uint32 flags) : BHandler(name), fData(new Data) {
    fData->frame = frame;
    fData->resizingMode = resizingMode;
    fData->flags = flags;
}

// Leaves the parent first, while fData is still there for the detaching. By then the derived part
// is gone, so this view's own detach hooks resolve to BView's empty ones; a view that needs its
// hooks must be removed before it is deleted. Children are deleted with their parent.
BView::~BView() {
    if (fData->parent) fData->parent->RemoveChild(this);
    std::vector<BView *> children;
    children.swap(fData->children);
    for (BView *c : children) {
        // With the parent cleared, the child's destructor does not call back into RemoveChild on
        // this half-destroyed view.
        c->fData->parent = nullptr;
        delete c;
    }
    delete fData;
}

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}
void BView::Draw(BRect) {}
void BView::MouseDown(BPoint) {}
void BView::MouseUp(BPoint) {}
void BView::MouseMoved(BPoint, uint32, const BMessage *) {}
void BView::KeyUp(const char *, int32) {}
void BView::FrameMoved(BPoint) {}
void BView::FrameResized(float, float) {}
void BView::WindowActivated(bool) {}
void BView::MessageReceived(BMessage *message) { BHandler::MessageReceived(message); }

void BView::KeyDown(const char *bytes, int32 numBytes) {
    // Only Tab does anything here. Shift is read from the message the window is handling, and
    // without a current message counts as not pressed.
    if (!bytes || numBytes < 1 || bytes[0] != B_TAB || !fData->window) return;
    int32 modifiers = 0;
    if (BMessage *m = fData->window->CurrentMessage()) modifiers = m->GetInt32("modifiers", 0);
    platform::navigate(fData->window, this, (modifiers & B_SHIFT_KEY) != 0);
}

void BView::MakeFocus(bool focused) {
    BWindow *w = fData->window;
    if (!w) return;
    BWindow::Data *wd = WindowAccess::Of(w);
    if (focused) {
        if (fData->focused && wd->focus == this) return;
        // A view that cannot be seen cannot have the keys either.
        if (hidden_in_tree(this)) return;
        // The new focus is stored before the old view is told. The old view's MakeFocus(false)
        // then finds that the window's focus is no longer itself and leaves the new one in place;
        // the other order would call it while it still held the focus.
        BView *previous = wd->focus;
        wd->focus = this;
        fData->focused = true;
        if (previous && previous != this) previous->MakeFocus(false);
        Invalidate();
    } else {
        if (!fData->focused) return;
        fData->focused = false;
        if (wd->focus == this) wd->focus = nullptr;
        Invalidate();
    }
}

bool BView::IsFocus() const { return fData->window && WindowAccess::Of(fData->window)->focus == this; }

// --- tree -------------------------------------------------------------------

void BView::AddChild(BView *child, BView *before) {
    // Refused without any notice: null, the view itself, a view that has a parent, a window's root
    // view, and an ancestor of this view, which would close the tree into a loop.
    if (!child || child == this || child->fData->parent || child->fData->isRoot || is_ancestor(child, this)) return;
    // A view still attached elsewhere (without a parent: a window's top view)
    // cannot be added twice.
    if (child->fData->window) return;
    auto &list = fData->children;
    // A before that is not among the children gives end(), so the child is appended, just as with
    // null.
    auto at = std::find(list.begin(), list.end(), before);
    list.insert(before ? at : list.end(), child);
    // The parent is set before attaching because hooks use it: BStringView::AttachedToWindow takes
    // its colours from Parent().
    child->fData->parent = this;
    if (fData->window) {
        attach(child, fData->window);
        all_attached(child);
        child->Invalidate();
    }
}

// Unlinks the child without deleting it, so the caller has to keep or delete it. The detach hooks
// run while the child still has its parent.
bool BView::RemoveChild(BView *child) {
    if (!child || child->fData->parent != this) return false;
    BWindow *w = fData->window;
    if (w) {
        // Measured before Detach, since Visible returns an empty area once the view has no window.
        IRect area = ViewAccess::Visible(child);
        WindowAccess::Detach(child);
        WindowAccess::InvalidateWindowRect(w, area);
    }
    auto &list = fData->children;
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
    child->fData->parent = nullptr;
    return true;
}

int32 BView::CountChildren() const { return (int32)fData->children.size(); }
BView *BView::ChildAt(int32 index) const {
    if (index < 0 || index >= (int32)fData->children.size()) return nullptr;
    return fData->children[index];
}

// The window's root view is kept out of sight: a view directly under it reports no parent, though
// ViewAccess still walks through the root.
BView *BView::Parent() const {
    BView *p = fData->parent;
    return (p && p->fData->isRoot) ? nullptr : p;
}

BWindow *BView::Window() const { return fData->window; }

// --- geometry ---------------------------------------------------------------

BRect BView::Bounds() const {
    // The frame's size placed at the scroll origin: a frame of (10, 10, 59, 29) scrolled to (0, 5)
    // gives (0, 5, 49, 24).
    const BRect &f = fData->frame;
    return BRect(fData->origin.x, fData->origin.y, fData->origin.x + f.Width(), fData->origin.y + f.Height());
}

BRect BView::Frame() const { return fData->frame; }

// Takes a position in the parent's coordinates. Both the old and the new area are invalidated, one
// on each side of the change. Children need no update, as their frames are relative to this view.
void BView::MoveTo(BPoint where) {
    if (where == fData->frame.LeftTop()) return;
    BWindow *w = fData->window;
    if (w) WindowAccess::InvalidateWindowRect(w, ViewAccess::Visible(this));
    fData->frame.OffsetTo(where);
    if (w) {
        WindowAccess::InvalidateWindowRect(w, ViewAccess::Visible(this));
        if (fData->flags & B_FRAME_EVENTS) FrameMoved(where);
    }
}

void BView::MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }

void BView::ResizeTo(float width, float height) {
    BRect &f = fData->frame;
    // Width and height are differences of inclusive edges, so a view covering 100 pixels has width
    // 99.
    float dw = width - f.Width(), dh = height - f.Height();
    if (dw == 0 && dh == 0) return;
    BWindow *w = fData->window;
    if (w) WindowAccess::InvalidateWindowRect(w, ViewAccess::Visible(this));
    f.right = f.left + width;
    f.bottom = f.top + height;
    // A copy, because a child's frame hooks may change the list. Children are laid out before this
    // view's own FrameResized, which therefore sees their new frames.
    std::vector<BView *> children = fData->children;
    for (BView *c : children) apply_resizing(c, dw, dh);
    if (w) {
        WindowAccess::InvalidateWindowRect(w, ViewAccess::Visible(this));
        if (fData->flags & B_FRAME_EVENTS) FrameResized(width, height);
    }
}

void BView::ResizeBy(float dw, float dh) { ResizeTo(fData->frame.Width() + dw, fData->frame.Height() + dh); }

void BView::ScrollTo(BPoint where) {
    if (where == fData->origin) return;
    // The frame stays put; the contents and children shift because Offset and Visible subtract the
    // origin. Scrolling down by 5 thus draws everything 5 pixels higher.
    fData->origin = where;
    if (fData->window) WindowAccess::InvalidateWindowRect(fData->window, ViewAccess::Visible(this));
}

void BView::ScrollTo(float x, float y) { ScrollTo(BPoint(x, y)); }

BPoint BView::ConvertToParent(BPoint p) const { return p - fData->origin + fData->frame.LeftTop(); }
BRect BView::ConvertToParent(BRect r) const {
    BPoint d = fData->frame.LeftTop() - fData->origin;
    return r.OffsetByCopy(d.x, d.y);
}

void BView::ConvertToScreen(BPoint *p) const {
    if (!p) return;
    *p += ViewAccess::Offset(this);
    // Without a window the result stops at the coordinates of the topmost view.
    if (fData->window) *p += fData->window->Frame().LeftTop();
}
BPoint BView::ConvertToScreen(BPoint p) const {
    ConvertToScreen(&p);
    return p;
}
void BView::ConvertToScreen(BRect *r) const {
    if (!r) return;
    // Views are only shifted, never scaled, so converting (0, 0) gives the one offset that fits
    // any point or rectangle; ConvertFromScreen subtracts the same offset.
    BPoint d = ConvertToScreen(BPoint(0, 0));
    r->OffsetBy(d);
}
BRect BView::ConvertToScreen(BRect r) const {
    ConvertToScreen(&r);
    return r;
}
void BView::ConvertFromScreen(BPoint *p) const {
    if (!p) return;
    *p -= ConvertToScreen(BPoint(0, 0));
}
BPoint BView::ConvertFromScreen(BPoint p) const {
    ConvertFromScreen(&p);
    return p;
}

// --- state ------------------------------------------------------------------

uint32 BView::Flags() const { return fData->flags; }
uint32 BView::ResizingMode() const { return fData->resizingMode; }

void BView::Show() {
    if (!fData->hidden) return;
    fData->hidden = false;
    // Visible is empty while an ancestor is still hidden. Focus given up in Hide is not taken back
    // here.
    if (fData->window) WindowAccess::InvalidateWindowRect(fData->window, ViewAccess::Visible(this));
}

void BView::Hide() {
    if (fData->hidden) return;
    // Measured before the flag is set, because Visible returns an empty area for a hidden view.
    IRect area = ViewAccess::Visible(this);
    fData->hidden = true;
    if (!fData->window) return;
    // The focus goes with the view that holds it or one of its ancestors.
    BView *focus = WindowAccess::Of(fData->window)->focus;
    if (focus && is_ancestor(this, focus)) focus->MakeFocus(false);
    WindowAccess::InvalidateWindowRect(fData->window, area);
}

// The colour setters only store the value; to change what is already on screen the caller must
// also call Invalidate.
void BView::SetViewColor(rgb_color color) { fData->viewColor = color; }
void BView::SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a) { SetViewColor(rgb_color{r, g, b, a}); }
rgb_color BView::ViewColor() const { return fData->viewColor; }
void BView::SetHighColor(rgb_color color) { fData->high = color; }
void BView::SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a) { SetHighColor(rgb_color{r, g, b, a}); }
void BView::SetLowColor(rgb_color color) { fData->low = color; }

void BView::SetFont(const BFont *font, uint32 mask) {
    // The kit has one family and style, so the size is all a font carries.
    if (font && (mask & B_FONT_SIZE)) fData->font.SetSize(font->Size());
}
void BView::GetFont(BFont *font) const {
    if (font) *font = fData->font;
}
float BView::StringWidth(const char *string) const { return string ? fData->font.StringWidth(string) : 0; }

void BView::GetMouse(BPoint *location, uint32 *buttons, bool) {
    platform::PointerState state;
    // Without a presenter the default PointerState is reported. The position is converted from the
    // screen to this view's coordinates, and the last argument is ignored.
    if (platform::Presenter *p = platform::presenter()) state = p->Pointer();
    if (location) *location = ConvertFromScreen(state.where);
    if (buttons) *buttons = state.buttons;
}
