// The X11 presenter: real windows on an X server.
//
// One presenter thread owns the Display and makes every Xlib call; the other
// threads queue requests to it and wake it through an eventfd. Idle, it sleeps
// in poll() on the X connection and the eventfd.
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

class X11Presenter : public Presenter {
public:
    // Opens the display (NULL: $DISPLAY), or says in a short phrase why it
    // cannot. Input and the loss of the connection go to hooks from the
    // first event on. allowSharedMemory false puts every image with plain
    // XPutImage, as on a remote display.
    static Result<std::unique_ptr<X11Presenter>> Open(const char *displayName, PresenterHooks hooks,
                                                      bool allowSharedMemory = true);
    ~X11Presenter() override;

    const char *Name() const override { return "x11"; }
    color_space ColorSpace() override;
    BRect Frame() override;
    std::string X11DisplayName() const override;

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

    // The names are X selections owned by an unmapped window of ours, which
    // carries our user id; a second start of the same user sends that window
    // a client message, on which the presenter activates the application's
    // front window.
    Result<InstanceClaim> ClaimInstance(const std::string &signature, bool activate = true) override;
    // Held windows are kept unmapped until that client message comes.
    void HoldWindows() override;
    void ActivateFront() override;

    void Shutdown() override;

    // Replace the hooks' input sink (called on the presenter thread; without
    // one, input is dropped) and their connection-lost handler (called once,
    // on the presenter thread, when the connection to the X server is lost;
    // on the calling thread, from here, when it was lost before).
    // Afterwards the presenter makes no more Xlib calls and every
    // request returns at once.
    void SetInputSink(InputSink sink);
    void SetConnectionLostHandler(std::function<void()> handler);

    // For tests and diagnostics.
    bool ConnectionLost() const;
    bool UsesSharedMemory() const;
    bool WindowManagerRunning();                    // asks the presenter thread
    unsigned long NativeWindow(BWindow *window);    // the X window id, 0 when none
    unsigned long NativeColormap(BWindow *window);  // the window's colormap

    struct Impl;

private:
    X11Presenter();
    std::unique_ptr<Impl> fImpl;
};

}  // namespace platform
