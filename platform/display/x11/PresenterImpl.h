// The X11 presenter's state, shared by its files: X11Presenter.cpp (the
// public calls and the display's setup), PresenterWindows.cpp (making,
// showing, grabbing, moving windows) and PresenterEvents.cpp (events and
// painting). Everything below is used on the presenter thread only, except
// where a member says otherwise.
#pragma once
#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "display/x11/InputDecoder.h"
#include "display/x11/PixelConverter.h"
#include "display/x11/PresenterThread.h"
#include "display/x11/SharedImage.h"
#include "display/x11/WmHints.h"
#include "display/x11/X11Presenter.h"

namespace platform {

struct PresentedWindow {
    BWindow *key = nullptr;
    WindowSpec spec;
    Surface *surface = nullptr;
    Window xid = 0;  // 0 once another client has destroyed it
    Colormap colormap = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;
    std::unique_ptr<SharedImage> image;
    bool imageFailed = false;  // the last attempt to make image failed (and was reported)
    bool mapped = false;
    bool shown = false;      // between Show and Hide (a minimised window is shown but unmapped)
    bool held = false;       // shown by the kit during a hidden launch, not yet on screen
    uint64 focusSerial = 0;  // when it last had the focus; 0: never
    bool pointerGrabbed = false;
    bool keyboardGrabbed = false;
};

struct X11Presenter::Impl {
    std::string displayName;  // as asked for; set before the thread starts
    bool allowSharedMemory = true;

    // Set up before Open returns, then only read.
    Display *dpy = nullptr;
    int screen = 0;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    int bitsPerPixel = 0;
    color_space space = B_RGB32;
    BRect frame;                 // of the screen, in the kit's pixels
    int scale = 1;               // X pixels per kit pixel, each way (display/Scale.h)
    std::string windowsDisplay;  // DisplayString of the connection, once open
    PixelConverter converter;
    Colormap systemColormap = 0;  // PseudoColor visuals: our colour map
    PresenterAtoms atoms;

    PresenterThread thread;

    std::mutex pointerMutex;  // any thread
    PointerState pointer;

    std::mutex hooksMutex;  // any thread
    InputSink sink;
    std::function<void()> lostHandler;
    std::function<void()> relaunchHandler;
    // The presenter thread has ended on a lost connection; a handler set
    // after that is called at once.
    bool lostEnded = false;

    bool shmAvailable = false;
    InputDecoder decoder;
    std::unordered_map<BWindow *, std::unique_ptr<PresentedWindow>> windows;
    std::unordered_map<Window, PresentedWindow *> byXid;
    uint64 focusCount = 0;

    // One instance per display (PresenterInstance.cpp): the window that
    // owns the instance's selections (the user's, the display's), and the
    // message a second start sends it.
    Window instanceWindow = 0;
    Atom instanceSelection = 0;
    Atom displaySelection = 0;
    Atom activateRequest = 0;
    // A hidden launch (HoldWindows): shown windows stay unmapped, held,
    // until the first activation request.
    bool holding = false;

    // The kit's pixels on the X server's, and back (flooring, so that a
    // pointer left of or above a window stays outside it).
    int ToX(int v) const { return v * scale; }
    BPoint ToKit(int x, int y) const;

    // X11Presenter.cpp
    Result<Display *> Setup();
    // On the presenter thread once its calls met the loss of the connection:
    // the only thread that can still close it, socket and all, and free what
    // the windows hold on it. Teardown then finds no display to close.
    void CloseLost();
    void Teardown();

    // PresenterEvents.cpp
    void HandleEvent(XEvent &event);
    void Emit(PresentedWindow *win, const InputEvent &event);
    void UpdatePointer(const PointerState &state);
    void Paint(PresentedWindow *win, int x, int y, int w, int h);

    // PresenterInstance.cpp
    Result<InstanceClaim> ClaimInstance(const std::string &signature, bool activate);
    bool HandleInstanceEvent(XEvent &event);  // true when it was the instance window's
    void ActivateFront(Time time);

    // PresenterWindows.cpp
    PresentedWindow *Find(Window xid);
    PresentedWindow *Find(BWindow *key);
    void Open(BWindow *key, const WindowSpec &spec, Surface *surface);
    void Close(BWindow *key);
    void Show(BWindow *key);
    void Hide(BWindow *key);
    void Activate(BWindow *key, Time time = CurrentTime);
    void Move(BWindow *key, BPoint where);
    void Resize(BWindow *key, int width, int height);
    void SetTitle(BWindow *key, const std::string &title);
    bool WindowManagerRunning();
    void FreeWindow(PresentedWindow *win);
    // A window of ours that another client destroyed.
    void Gone(Window xid);

private:
    void Grab(PresentedWindow *win);
    void Ungrab(PresentedWindow *win);
    void Focus(PresentedWindow *win);
};

}  // namespace platform
