// The boundary between the kits and a display.
//
// A presenter shows the windows' framebuffers and hands the display's input
// up as InputEvents. The interface kit never includes a presenter's own
// headers; it talks to the current one through this interface. Presenters
// take only their own locks and a surface's mutex, never a window's lock.
//
// A presenter never calls up into the application or interface kit: no
// BMessage, no be_app, no BWindow member. Everything it tells the kits above
// goes through the PresenterHooks it is handed when it is made (its Open or
// its constructor takes them), and the system colour map it installs on
// 8-bit screens is the display layer's own (display/ColorMap.cpp). A
// presenter for another display system (Wayland) implements the same class:
//   - it is made with PresenterHooks and calls hooks.input for every event
//     of a window (on any one thread of its own; never while holding a lock
//     a window thread may wait for), and hooks.connectionLost once when its
//     connection ends;
//   - BWindow pointers are keys only: it stores them, compares them and
//     hands them back, and never dereferences them;
//   - after CloseWindow returns it never touches the window or its surface.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "GraphicsDefs.h"
#include "Point.h"
#include "Rect.h"
#include "Result.h"

class BWindow;
class BLooper;

namespace platform {

// A window's pixels, 0xFFRRGGBB, row-major, width * height, owned by the
// window. The window draws into it and the presenter copies from it, each
// holding mutex.
struct Surface {
    mutable std::mutex mutex;
    int32 width = 0;
    int32 height = 0;
    std::vector<uint32> pixels;
};

enum class WindowKind {
    Titled,  // a normal top-level window with a frame from the window manager
    Popup,   // override-redirect, save-under: menus
    Modal,   // a top-level dialog (alerts), kept above its application's windows
};

struct WindowSpec {
    WindowKind kind = WindowKind::Titled;
    BRect frame;  // content area in screen coordinates, both edges inclusive
    std::string title;
    bool resizable = true;
    // What the window manager may offer besides moving (titled windows).
    bool zoomable = true;
    bool minimizable = true;
    bool closable = true;
    // Popups only: grab the pointer and the keyboard while shown, so that all
    // input goes to this window (mouse coordinates relative to it, possibly
    // outside it). Popups without grab only show (submenus of a grabbing one).
    bool grab = false;
};

struct PointerState {
    BPoint where;  // screen coordinates
    uint32 buttons = 0;
};

// One event for a window, as a presenter decodes it. The application kit
// turns it into a BMessage posted to the window (application_presenter_hooks
// in app/DisplayHooks.h, with the fields listed in Message.h); tests may
// capture it instead.
struct InputEvent {
    uint32 what = 0;      // B_MOUSE_DOWN, B_KEY_DOWN, B_QUIT_REQUESTED, ...
    BPoint where;         // window coordinates
    BPoint screenWhere;   // screen coordinates
    int32 buttons = 0;    // B_PRIMARY_MOUSE_BUTTON etc., after the event
    int32 modifiers = 0;  // B_SHIFT_KEY etc.
    int32 clicks = 0;     // B_MOUSE_DOWN: 1, 2 for a double click, ...
    std::string bytes;    // keys: the kit's key byte or the UTF-8 text
    int32 rawChar = 0;    // keys: the character without modifiers
    int32 key = 0;        // keys: the X key code
    bool active = false;  // B_WINDOW_ACTIVATED
    BRect frame;          // B_SCREEN_CHANGED: the screen's new frame
    int32 mode = 0;       // B_SCREEN_CHANGED: its colour space
};

using InputSink = std::function<void(BWindow *window, const InputEvent &event)>;

// The way up from a presenter, handed to it when it is made. Either may be
// empty: events are then dropped, a lost connection goes unsaid.
// Every member has an initializer, so that a list naming only the first
// ones draws no -Wmissing-field-initializers.
struct PresenterHooks {
    // Every event for a window: pointer, keys, activation, screen changes,
    // the window manager's close (B_QUIT_REQUESTED). Called on a thread of
    // the presenter's (the test's own for the headless presenter), never
    // with a window's lock held; it must not wait for the presenter.
    InputSink input = {};
    // Called once when the connection to the display is lost; afterwards the
    // presenter's requests return at once.
    std::function<void()> connectionLost = {};
    // Called when another launch asked this one to come to the front, once
    // the presenter has brought its windows forward (the application may
    // show windows it has hidden).
    std::function<void()> relaunched = {};
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual const char *Name() const = 0;

    virtual color_space ColorSpace() = 0;  // of the main screen
    virtual BRect Frame() = 0;             // of the main screen

    // After CloseWindow returns the presenter never touches the window or its
    // surface again. Input for a window goes to the hooks' input sink.
    virtual void OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) = 0;
    virtual void CloseWindow(BWindow *window) = 0;
    virtual void ShowWindow(BWindow *window) = 0;
    virtual void HideWindow(BWindow *window) = 0;
    virtual void SetTitle(BWindow *window, const std::string &title) = 0;
    virtual void MoveWindow(BWindow *window, BPoint where) = 0;
    virtual void ResizeWindow(BWindow *window, int32 width, int32 height) = 0;
    virtual void ActivateWindow(BWindow *window) = 0;

    // Copy a rectangle of the surface (window coordinates) to the screen;
    // asynchronous. Flush blocks until every Present so far is on screen.
    virtual void Present(BWindow *window, BRect rect) = 0;
    virtual void Flush(BWindow *window) = 0;

    // The latest pointer state; safe from any thread.
    virtual PointerState Pointer() = 0;

    // The X display the windows are shown on, as Xlib names it (":0");
    // empty for a presenter that is not on X.
    virtual std::string X11DisplayName() const { return {}; }

    // One instance per display: claims, for as long as this presenter's
    // connection lasts, the two names of a single-launch application with
    // this signature on this screen (platform/x11/Names.h) -- the user's,
    // and the display's, which says to every user that the display is held.
    // A display without such names (headless) gives every caller its own.
    struct InstanceClaim {
        enum class Held {
            No,             // this process holds both names now
            ByThisUser,     // another process of this user holds them and, when activate
                            // is true, has been asked to bring its window to the front
            ByAnotherUser,  // another user's process holds the display
        };
        Held held = Held::No;
        // ByAnotherUser: the user id the holder's window gives, if any.
        std::optional<unsigned long> holderUid;
    };
    // A failure: whether another instance runs cannot be told.
    virtual Result<InstanceClaim> ClaimInstance(const std::string &signature, bool activate = true) {
        (void)signature;
        (void)activate;
        return InstanceClaim{};
    }

    // A hidden launch: from now until another launch asks this instance to
    // come to the front, windows other than popups that are shown stay off
    // the screen (the program sees them shown); that request puts them on
    // the screen and activates them, and later windows show as usual.
    virtual void HoldWindows() {}

    // What another launch's request to come to the front does, asked by the
    // application itself: windows held off the screen go on it, and the
    // top-level window that had the focus last is raised and activated.
    virtual void ActivateFront() {}

    // Called once when the application ends, after its windows are gone.
    virtual void Shutdown() {}
};

// The current presenter; NULL until one is installed or opened.
Presenter *presenter();
// The current presenter's frame; without one, a 1024 x 768 screen, so that
// menus and alerts are still placed somewhere sensible.
BRect screen_frame();
// Tests install the headless presenter (or another) before making windows.
void install_presenter(std::unique_ptr<Presenter> p);
// Called by BApplication's constructor: when no presenter is installed, opens
// the X11 display named by $DISPLAY with these hooks, or says why it cannot
// ("cannot open display :5: cannot connect"). An installed presenter was
// made with its own.
Result<void> open_display(PresenterHooks hooks);
// Ends the presenter (at application exit).
void close_display();

}  // namespace platform
