// Inside the interface kit: the state of windows and views, and what other
// parts of the kit (menus, alerts) and the tests need beyond the public API.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include "Font.h"
#include "View.h"
#include "Window.h"
#include "display/Presenter.h"
#include "display/Region.h"

namespace platform {

// Private message codes of a window.
enum : uint32 {
    kWindowUpdate = '_hUP',   // carry out the pending update
    kWindowBarrier = '_hBR',  // update, present, then signal a waiter
};

// Before the window's first Show: make it a popup (a menu: no frame, above
// everything; with grab, all pointer and keyboard input goes to it while it
// is shown) or a modal dialog. Popups are never activated.
void set_window_kind(BWindow *window, WindowKind kind, bool grab = false);

// The window's own pixels (what it has drawn, presented or not).
const Surface *window_surface(const BWindow *window);

// Waits until the window has handled every message posted to it before the
// call and has drawn and presented its pending updates; false when that
// takes longer than timeout microseconds (the window's thread is blocked).
bool wait_for_window(BWindow *window, bigtime_t timeout = 5000000);

// The views of the window in tree order, parents before children.
std::vector<BView *> window_views(const BWindow *window);

// Moves the focus to the next (or previous) navigable, visible view after
// from in tree order (from NULL: the first or the last).
void navigate(BWindow *window, BView *from, bool backward);

}  // namespace platform

struct BView::Data {
    BRect frame;
    BPoint origin;  // Bounds().LeftTop(): the scroll position
    uint32 resizingMode = 0;
    uint32 flags = 0;
    BView *parent = nullptr;
    BWindow *window = nullptr;
    std::vector<BView *> children;
    bool hidden = false;
    bool isRoot = false;  // the window's own top view
    bool focused = false;
    rgb_color viewColor = {255, 255, 255, 255};
    rgb_color high = {0, 0, 0, 255};
    rgb_color low = {255, 255, 255, 255};
    BFont font;
    BPoint pen;
    // While the window updates this view: the pixels Draw may touch, in
    // window coordinates.
    const std::vector<platform::IRect> *updateClip = nullptr;
};

// A keyboard shortcut of a window (Window.h).
struct WindowShortcut {
    uint32 key = 0;        // a character, lower case for ASCII letters, or function_key_shortcut
    uint32 modifiers = 0;  // B_SHIFT_KEY, B_OPTION_KEY, B_NO_COMMAND_KEY
    std::unique_ptr<BMessage> message;
    BHandler *target = nullptr;  // a handler of the window; NULL: the window
    bool toApplication = false;  // posted to be_app instead
};

struct BWindow::Data {
    BView *root = nullptr;
    platform::Surface surface;

    // Guarded by regionMutex: what needs an update, what was drawn outside
    // an update and still needs presenting, and whether an update message
    // is on its way.
    std::mutex regionMutex;
    platform::Region dirty;
    platform::Region drawn;
    bool updatePosted = false;

    std::string title;
    window_look look = B_TITLED_WINDOW_LOOK;
    uint32 flags = 0;
    BRect frame;  // content area on the screen
    platform::WindowKind kind = platform::WindowKind::Titled;
    bool grab = false;

    bool opened = false;   // the presenter knows the window
    bool running = false;  // the looper thread was started
    std::atomic<bool> shown{false};
    std::atomic<bool> active{false};
    bool detached = false;

    std::vector<WindowShortcut> shortcuts;  // used on the window's thread, with the window locked

    BView *focus = nullptr;
    BView *mouseView = nullptr;  // got the last mouse-down while a button is held
    BView *lastMoved = nullptr;  // under the pointer at the last mouse-moved
};

struct WindowAccess {
    static BWindow::Data *Of(const BWindow *w) { return w->fData; }
    // Carries out the pending update and presents what was drawn.
    static void Update(BWindow *w);
    // A barrier message of wait_for_window: update, present, signal.
    static void AnswerBarrier(BWindow *w, BMessage *message);
    static void InvalidateWindowRect(BWindow *w, platform::IRect r);
    static void NoteDrawn(BWindow *w, platform::IRect r);
    static void Detach(BView *view);
    // A B_KEY_DOWN that is one of the window's shortcuts posts its message;
    // false when it is none (WindowShortcuts.cpp).
    static bool RunShortcut(BWindow *w, BMessage *keyDown);
    // The shortcuts every window starts with: Command+Q, and Command+W
    // unless the window is not closable.
    static void AddStandardShortcuts(BWindow *w);
    // Forgets the shortcuts aimed at a handler that leaves the window.
    static void DropShortcutsTo(BWindow *w, BHandler *target);
};

struct ViewAccess {
    static BView::Data *Of(const BView *v) { return v->fData; }
    // Window coordinates of the view's (0, 0).
    static BPoint Offset(const BView *v);
    // The view's pixels inside its ancestors and the window, in window
    // coordinates; empty when it or an ancestor is hidden or not attached.
    static platform::IRect Visible(const BView *v);
    // The part of area (window coordinates) that is the view's own: what its
    // shown children cover is left out, unless it draws on its children.
    static std::vector<platform::IRect> OwnClip(const BView *v, std::vector<platform::IRect> area);
};
