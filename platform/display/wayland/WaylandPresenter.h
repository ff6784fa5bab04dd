// The Wayland presenter: real windows on a Wayland compositor.
//
// One presenter thread (an EventThread) owns the wl_display and makes every
// Wayland call; other threads queue requests to it and wake it. Idle, it
// sleeps in poll() on the display's connection and its wake-up, or until
// the next repeat of a held key.
//
// The compositor tells no client where its windows are, so the presenter
// keeps a screen of its own: every top-level window is where the kit put it
// (its frame), pop-ups are placed relative to the window they open from, and
// input arrives in the coordinates of that screen, as on X11.
//
// Callers must not hold a surface's mutex while calling OpenWindow,
// CloseWindow, Flush or ResizeWindow: those wait for the presenter thread,
// which takes the mutex to copy pixels.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "display/Presenter.h"

namespace platform {

class WaylandPresenter : public Presenter {
public:
    struct Options {
        const char *display = nullptr;  // NULL: $WAYLAND_DISPLAY
        int timeoutMs = 2000;           // for the compositor's first answer
    };
    // Connects and learns the compositor's globals, or says in a short
    // phrase why it cannot (no compositor, no answer in time, no xdg-shell).
    // Input and the loss of the connection go to hooks from the first event
    // on.
    static Result<std::unique_ptr<WaylandPresenter>> Open(const Options &options, PresenterHooks hooks);
    ~WaylandPresenter() override;

    const char *Name() const override { return "wayland"; }
    color_space ColorSpace() override { return B_RGB32; }
    BRect Frame() override;

    void OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) override;
    void CloseWindow(BWindow *window) override;
    void ShowWindow(BWindow *window) override;
    void HideWindow(BWindow *window) override;
    void SetTitle(BWindow *window, const std::string &title) override;
    void MoveWindow(BWindow *window, BPoint where) override;
    void ResizeWindow(BWindow *window, int32 width, int32 height) override;
    void ActivateWindow(BWindow *window) override;

    void Present(BWindow *window, BRect rect) override;
    void Flush(BWindow *window) override;
    PointerState Pointer() override;

    // One instance per compositor and user: a lock in $XDG_RUNTIME_DIR and
    // a socket beside it, on which a second start asks this instance to come
    // to the front, with its launcher's activation token.
    Result<InstanceClaim> ClaimInstance(const std::string &signature, bool activate = true) override;
    // Held windows get no role (the compositor never sees them) until
    // ActivateFront.
    void HoldWindows() override;
    // What a second start's request does: the held windows are shown and the
    // front window is raised through xdg_activation_v1, with the token when
    // one is given (a launcher's), else with one of our own.
    void ActivateFront() override { ActivateFront(std::string()); }
    void ActivateFront(const std::string &token);

    void Shutdown() override;

    // Replace the hooks' input sink (called on the presenter thread; without
    // one, input is dropped) and their connection-lost handler (called once,
    // on the presenter thread, when the compositor closes the connection; on
    // the calling thread, from here, when it was lost before).
    void SetInputSink(InputSink sink);
    void SetConnectionLostHandler(std::function<void()> handler);

    // For tests and diagnostics.
    bool ConnectionLost() const;
    int Scale();                       // buffer pixels per kit pixel
    bool ServerSideDecorations();      // the compositor draws the frames
    bool Configured(BWindow *window);  // the compositor has placed the window
    std::string ProtocolError();       // what the compositor said at a protocol error

    struct Impl;

private:
    WaylandPresenter();
    std::unique_ptr<Impl> fImpl;
};

}  // namespace platform
