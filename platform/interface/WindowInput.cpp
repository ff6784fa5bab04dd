// A window's input: messages from the display reach the views under the
// pointer, the view that took the mouse-down, or the focus; Tab moves the
// focus among the navigable views.
#include <cstring>

#include "View.h"
#include "Window.h"
#include "interface/WindowPrivate.h"

namespace {

// Turns the messages of the window's looper into calls on views. FindView picks the view under a
// point, mouseView keeps a drag with the view that took the press, lastMoved pairs the entered and
// exited calls, and keys go to the shortcuts first and then to the focus. Points arrive in window
// coordinates and are shifted by the view's offset before delivery. A non-null message ends with
// an update, so what a handler invalidated is drawn without waiting for another message.
BPoint offset_of(BView *view) { return ViewAccess::Offset(view); }

// Tries the children from last to first, so the later of two overlapping siblings wins, and
// descends into the first hit without going back to the others.
BView *deepest_at(BView *view, int32 x, int32 y) {
    BView::Data *d = ViewAccess::Of(view);
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
        if (!ViewAccess::Visible(*it).Contains(x, y)) continue;
        return deepest_at(*it, x, y);
    }
    return view;
}

}  // namespace

namespace platform {

void navigate(BWindow *window, BView *from, bool backward) {
    std::vector<BView *> all = window_views(window);
    int32 n = (int32)all.size();
    if (n == 0) return;
    int32 start = -1;
    for (int32 i = 0; i < n; i++)
        if (all[i] == from) start = i;
    // Tries each view at most once. With n = 4 and start = 0, a backward step gives -1 % 4 = -1,
    // and adding n turns that into index 3. When from is null or not in the list, start is -1 and
    // the walk runs from 0 up, or from n - 1 down.
    for (int32 step = 1; step <= n; step++) {
        int32 i;
        if (start < 0)
            i = backward ? n - step : step - 1;
        else
            i = ((start + (backward ? -step : step)) % n + n) % n;
        BView *v = all[i];
        // Full circle: no other view took the focus.
        if (v == from) return;
        if ((v->Flags() & B_NAVIGABLE) && !ViewAccess::Visible(v).Empty()) {
            // One that refuses it (a disabled control) is passed over.
            v->MakeFocus(true);
            if (v->IsFocus()) return;
        }
    }
}

}  // namespace platform

void BWindow::DispatchMessage(BMessage *message, BHandler *target) {
    if (!message) return;
    if (target && target != this) {
        BLooper::DispatchMessage(message, target);
        WindowAccess::Update(this);
        return;
    }
    Data *d = fData;
    switch (message->what) {
        // Nothing to do here, because the Update after the switch carries out the work.
        case platform::kWindowUpdate: break;
        case platform::kWindowBarrier: WindowAccess::AnswerBarrier(this, message); break;
        case B_MOUSE_DOWN: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            BView *view = FindView(where);
            // Overwritten even when no view was hit, so a press on the bare window leaves no
            // earlier view as the target.
            d->mouseView = view;
            if (view) view->MouseDown(where - offset_of(view));
            break;
        }
        case B_MOUSE_UP: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            // The view that took the press also gets the release, wherever the pointer is by then.
            BView *view = d->mouseView ? d->mouseView : FindView(where);
            d->mouseView = nullptr;
            if (view) view->MouseUp(where - offset_of(view));
            break;
        }
        case B_MOUSE_MOVED: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            int32 buttons = message->GetInt32("buttons", 0);
            // During a drag the pressed view gets the moves even outside its bounds. With its
            // offset at (50, 20), a pointer at (40, 30) arrives as (-10, 10), which is
            // B_OUTSIDE_VIEW for bounds starting at 0. lastMoved is left alone until the drag is
            // over.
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
                    // Cleared before the call, so lastMoved no longer names the old view while its
                    // code runs.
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
            // A shortcut takes the key before the focus view sees it.
            if (message->what == B_KEY_DOWN && WindowAccess::RunShortcut(this, message)) break;
            const char *bytes = nullptr;
            if (message->FindString("bytes", &bytes) != B_OK || !bytes) break;
            int32 length = (int32)std::strlen(bytes);
            // A focus view receives Tab like any other key; only without a focus does Tab pick the
            // first view here, or the last with Shift.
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
            // Stored before the hooks run, so IsActive already gives the new state inside them.
            d->active = active;
            WindowActivated(active);
            for (BView *v : platform::window_views(this)) v->WindowActivated(active);
            break;
        }
        case B_WINDOW_MOVED: {
            BPoint where;
            if (message->FindPoint("where", &where) != B_OK) break;
            // The move has already happened on the screen, so the frame is updated directly;
            // MoveTo would ask the presenter to move the window again.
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
    WindowAccess::Update(this);
}

BView *BWindow::FindView(BPoint point) const {
    int32 x = platform::pixel_of(point.x), y = platform::pixel_of(point.y);
    if (!ViewAccess::Visible(fData->root).Contains(x, y)) return nullptr;
    BView *v = deepest_at(fData->root, x, y);
    // A point over the root alone counts as no view, so callers get null there just as they do
    // outside the window.
    return v == fData->root ? nullptr : v;
}
