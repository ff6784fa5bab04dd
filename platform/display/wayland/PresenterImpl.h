// The Wayland presenter's state, shared by its files: WaylandPresenter.cpp
// (the public calls, the connection and the compositor's globals),
// PresenterWindows.cpp (surfaces, their roles, showing, pop-ups, activation)
// and PresenterEvents.cpp (the seat: pointer, keyboard, key repeat, cursor).
// Everything below is used on the presenter thread only, except where a
// member says otherwise.
#pragma once
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/wayland/ShmBuffer.h"
#include "display/wayland/WaylandPresenter.h"
#include "kernel/EventThread.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
#ifdef HALCYRA_HAVE_LIBDECOR
#include <libdecor.h>
#endif

namespace platform {

using WaylandClock = std::chrono::steady_clock;

struct WaylandWindow {
    WaylandPresenter::Impl *impl = nullptr;
    BWindow *key = nullptr;
    WindowSpec spec;  // spec.frame: where the window is on the presenter's screen
    Surface *pixels = nullptr;
    int width = 0, height = 0;  // in kit pixels

    wl_surface *surface = nullptr;
    // The role, made when shown and destroyed when hidden.
    xdg_surface *xdgSurface = nullptr;
    xdg_toplevel *toplevel = nullptr;
    xdg_popup *popup = nullptr;
    zxdg_toplevel_decoration_v1 *decoration = nullptr;
#ifdef HALCYRA_HAVE_LIBDECOR
    // Where the compositor draws no frames: libdecor's, which owns the
    // xdg_surface and the xdg_toplevel above.
    libdecor_frame *frame = nullptr;
#endif
    WaylandWindow *parent = nullptr;  // pop-ups: the surface it opens from
    bool grabbing = false;            // pop-ups: holds an explicit grab
    // Pop-ups: where the compositor showed it less where the kit asked (it
    // slides one that would leave the output), the parent's included. Its
    // frame stays the one the kit asked for, which the kit's own hit tests
    // use: a point on the surface maps there (see KitPoint).
    BPoint placed;
    bool configured = false;   // the first configure was acknowledged
    bool shown = false;        // between Show and Hide
    bool held = false;         // shown by the kit during a hidden launch, not yet on screen
    bool closeAsked = false;   // the compositor asked to close it (said once per showing)
    uint64_t focusSerial = 0;  // when it last had the keyboard; 0: never

    // Two buffers: the compositor reads one while we fill the other.
    ShmBuffer buffers[2];
    BRect damage;  // drawn since the last commit, in kit pixels
    int bufferScale = 1;
};

struct WaylandPresenter::Impl {
    WaylandPresenter::Options options;

    // Set up before Open returns.
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    xdg_wm_base *wmBase = nullptr;
    zxdg_decoration_manager_v1 *decorations = nullptr;
    xdg_activation_v1 *activation = nullptr;
#ifdef HALCYRA_HAVE_LIBDECOR
    libdecor *decor = nullptr;  // only where there is no zxdg_decoration_manager_v1
#endif
    wl_seat *seat = nullptr;
    uint32_t seatVersion = 0;

    struct Output {
        uint32_t name = 0;
        wl_output *output = nullptr;
        int scale = 1;
        int width = 0, height = 0;  // the current mode, in the output's pixels
    };
    std::list<Output> outputs;

    EventThread thread{"wl presenter"};
    std::atomic<bool> lost{false};
    std::string protocolError;  // under hooksMutex

    // Requests from other threads, run on the presenter thread.
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
    bool stopping = false;  // under queueMutex
    bool Post(std::function<void()> fn);
    bool Call(std::function<void()> fn);
    void RunQueue();

    std::mutex pointerMutex;  // any thread
    PointerState pointerState;

    std::mutex hooksMutex;  // any thread
    InputSink sink;
    std::function<void()> lostHandler;
    bool lostEnded = false;

    std::mutex frameMutex;  // any thread
    BRect frame{0, 0, 1023, 767};
    std::atomic<int> scale{1};

    std::unordered_map<BWindow *, std::unique_ptr<WaylandWindow>> windows;
    uint64_t focusCount = 0;
    bool holding = false;
    // One instance (PresenterInstance.cpp): the lock held, the socket a
    // second start sends its request on.
    int instanceLock = -1;
    int instanceSocket = -1;
    std::string instanceSocketPath;
    std::string startToken;  // XDG_ACTIVATION_TOKEN, for the first window shown

    // The seat.
    wl_pointer *pointer = nullptr;
    wl_keyboard *keyboard = nullptr;
    WaylandWindow *pointerFocus = nullptr;
    WaylandWindow *keyboardFocus = nullptr;
    uint32_t pointerEnterSerial = 0;
    uint32_t inputSerial = 0;                  // of the last press of a button or a key
    double pointerX = 0, pointerY = 0;         // surface coordinates on pointerFocus
    uint32_t buttons = 0;                      // B_PRIMARY_MOUSE_BUTTON etc.
    uint32_t menuPressBits = 0;                // buttons pressed while a grabbing menu took the input
    uint32_t swallowedBits = 0;                // buttons whose press closed a menu: their release is not delivered
    bool menuDismissed = false;                // the compositor closed the grabbing menu (popup_done)...
    WaylandClock::time_point menuDismissedAt;  // ...at this time
    uint32_t lastClickTime = 0, lastClickButton = 0;
    BPoint lastClickWhere;
    int32 clickCount = 0;

    xkb_context *xkb = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *keyState = nullptr;
    int32 repeatRate = 25, repeatDelay = 600;  // keys a second (0: none), ms
    uint32_t repeatKey = 0;                    // the held key's xkb code; 0: none
    WaylandClock::time_point repeatNext;

    wl_cursor_theme *cursorTheme = nullptr;
    wl_surface *cursorSurface = nullptr;
    ShmBuffer fallbackCursor;
    int cursorScale = 0;

    // WaylandPresenter.cpp
    Result<void> Connect();
    void Teardown();
    void Lose(const char *why);
    bool Prepare(EventThread::Poll &poll);
    bool Dispatch(const EventThread::Poll &poll);
    void UpdateFrame();

    // PresenterWindows.cpp
    WaylandWindow *Find(BWindow *key);
    WaylandWindow *Find(wl_surface *surface);
    void Open(BWindow *key, const WindowSpec &spec, Surface *pixels);
    void Close(BWindow *key);
    void Show(BWindow *key);
    void Hide(BWindow *key);
    void Activate(BWindow *key, const std::string &token);
    void ActivateFront(const std::string &token);
    void Resize(BWindow *key, int width, int height);
    void SetTitle(BWindow *key, const std::string &title);
    void Commit(WaylandWindow *win);
    void DropRole(WaylandWindow *win);
    void PopupDone(WaylandWindow *win);
    WaylandWindow *GrabbingPopup();
    void ApplyScale();

    // Decorations.cpp: libdecor's frames.
    void StartDecorations();
    bool DecorateToplevel(WaylandWindow *win);  // false: no libdecor here
    void DropFrame(WaylandWindow *win);
    // Where a window's content lies in its window geometry (libdecor's
    // frame around it moves it right and down).
    BPoint ContentOffset(const WaylandWindow *win);
    void StopDecorations();

    // PresenterInstance.cpp
    Result<InstanceClaim> ClaimInstance(const std::string &signature, bool activate);
    void TakeInstanceRequest();
    void DropInstance();

    // PresenterEvents.cpp
    void SeatCapabilities(uint32_t caps);
    void Emit(WaylandWindow *win, const InputEvent &event);
    void UpdatePointer();
    void SetCursor();
    void KeyRepeat();
    int RepeatTimeout() const;
    void DropSeat();
    // Where input for a surface goes: to the open grabbing menu whatever
    // surface the compositor names, else to that surface's window.
    WaylandWindow *InputTarget(WaylandWindow *surfaceWindow);
    // A surface point as the presenter's screen has it.
    static BPoint ScreenPoint(const WaylandWindow *win, double x, double y);
    // A point on from (surface coordinates x, y) in the kit's screen
    // coordinates, for input delivered to to.
    static BPoint KitPoint(const WaylandWindow *from, const WaylandWindow *to, double x, double y);
};

}  // namespace platform
