// The X11 presenter's public calls, each a request to the presenter thread,
// and the setup and end of its display.
#include "display/x11/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "Report.h"
#include "display/ColorMap.h"
#include "display/Scale.h"
#include "display/x11/PresenterImpl.h"
#include "x11/Connection.h"
#include "x11/Properties.h"

namespace platform {

// Runs on the presenter thread as the start step given in Open, and its Result decides whether
// Open succeeds. It fills in what the other calls rely on: the screen, scale, frame, pixel format,
// colour space, atoms and, on a PseudoColor visual, a colormap. A failure after the connection is
// made goes through fail, which leaves dpy null so that the later Teardown makes no Xlib call.
Result<Display *> X11Presenter::Impl::Setup() {
    Result<Display *> connection = x11::connect_display(displayName.empty() ? nullptr : displayName.c_str());
    if (!connection) return connection;
    dpy = connection.Take();
    // Given up on after a failure below: the display was never open.
    auto fail = [this](std::string reason) -> Result<Display *> {
        // Also drops the loss callback registered below, which captures this. If the connection is
        // already lost, XCloseDisplay is not called.
        x11::close_connection(dpy);
        dpy = nullptr;
        return Failure{std::move(reason)};
    };
    // Registered before the queries below, so that a loss during setup is recorded and the test at
    // the end of Setup can see it.
    x11::on_connection_lost(dpy, [this] { thread.MarkLost(); });
    screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    visual = DefaultVisual(dpy, screen);
    depth = DefaultDepth(dpy, screen);
    const std::string dpi = x11::resource_string(dpy, "Xft.dpi", "Xft.Dpi");
    scale = scale_factor_from_environment(dpi.empty() ? nullptr : dpi.c_str());
    if (scale != 1) report_debug("showing every window %d times enlarged", scale);
    // BRect edges are inclusive, hence the -1, and the frame is in unscaled units: a screen 1920
    // pixels wide at scale 2 gives a right edge of 1920 / 2 - 1 = 959.
    frame = BRect(0, 0, DisplayWidth(dpy, screen) / scale - 1, DisplayHeight(dpy, screen) / scale - 1);

    int formats = 0;
    XPixmapFormatValues *list = XListPixmapFormats(dpy, &formats);
    // The depth does not tell how many bits a pixel takes in an image; depth 24, for instance, is
    // commonly stored in 32. The server's format list gives the real figure.
    for (int i = 0; i < formats; i++)
        if (list[i].depth == depth) bitsPerPixel = list[i].bits_per_pixel;
    if (list) XFree(list);

    // TrueColor needs all three masks, as pixels are composed from them. PseudoColor is taken only
    // at depth 8, where a pixel is an index into at most 256 cells.
    bool supported = (visual->c_class == TrueColor && visual->red_mask && visual->green_mask && visual->blue_mask) ||
                     (visual->c_class == PseudoColor && depth == 8);
    if (!supported || bitsPerPixel == 0)
        return fail("unsupported visual (class " + std::to_string(visual->c_class) + ", depth " +
                    std::to_string(depth) + ")");
    if (!atoms.Intern(dpy)) return fail("cannot intern the window manager's atoms");
    decoder.SetCloseAtoms(atoms.protocols, atoms.deleteWindow);
    // Any depth other than 8, 15 or 16 is offered as B_RGB32, 24 among them.
    space = depth == 8 ? B_CMAP8 : depth == 15 ? B_RGB15 : depth == 16 ? B_RGB16 : B_RGB32;
    // True when server and client agree on byte order, whichever it is: on two big-endian sides
    // both comparisons are false, and false == false gives true.
    bool native = (ImageByteOrder(dpy) == LSBFirst) == (std::endian::native == std::endian::little);
    converter.Setup(visual, depth, bitsPerPixel, native);

    if (visual->c_class == PseudoColor) {
        // AllocAll makes every cell writable by us, which XStoreColors needs below.
        systemColormap = XCreateColormap(dpy, root, visual, AllocAll);
        const color_map *map = system_colors();
        // Bounds both the cells stored and the reads from color_list, so a visual with more than
        // 256 entries gets only its first 256 cells set.
        int cells = std::min(visual->map_entries, 256);
        std::vector<XColor> colors(cells);
        for (int i = 0; i < cells; i++) {
            // Cell i holds system colour i, so a colour index and its pixel value are the same
            // number.
            colors[i].pixel = (unsigned long)i;
            // X colour components have 16 bits. Multiplying by 257 repeats the byte in both
            // halves, so 0 stays 0, 128 becomes 32896 (0x8080) and 255 becomes 65535, full
            // intensity.
            colors[i].red = (unsigned short)(map->color_list[i].red * 257);
            colors[i].green = (unsigned short)(map->color_list[i].green * 257);
            colors[i].blue = (unsigned short)(map->color_list[i].blue * 257);
            colors[i].flags = DoRed | DoGreen | DoBlue;
        }
        XStoreColors(dpy, systemColormap, colors.data(), cells);
    }

    int major, minor;
    Bool pixmaps;
    // With shared memory disallowed the server is not asked. A yes means only that it has the
    // extension; a remote server may say so and still be unable to attach a segment, which shows
    // when an image is made.
    shmAvailable = allowSharedMemory && XShmQueryVersion(dpy, &major, &minor, &pixmaps);

    // The round trip makes the server handle everything sent so far, so a connection that has died
    // is noticed before success is reported.
    XSync(dpy, False);
    // The server went away while we set up.
    if (thread.Lost()) return fail("the connection was lost while setting up the display");
    // Kept so that X11DisplayName can answer without touching the Display, which only the
    // presenter thread may use.
    windowsDisplay = DisplayString(dpy);
    return dpy;
}

// Frees the windows' resources but leaves the map entries for Teardown to clear. With dpy null
// afterwards, Teardown skips its own FreeWindow loop, so no window is freed twice.
void X11Presenter::Impl::CloseLost() {
    for (auto &[key, win] : windows) FreeWindow(win.get());
    x11::close_connection(dpy);
    dpy = nullptr;
}

// Stops the presenter thread first, because the rest uses the Display and the window maps from the
// calling thread. Both Shutdown and the destructor come here; on the second pass dpy is null and
// the maps are empty, so nothing is released again.
void X11Presenter::Impl::Teardown() {
    thread.Stop();
    if (dpy) {
        for (auto &[key, win] : windows) FreeWindow(win.get());
        // No Xlib call may be made on a lost connection, so the server-side objects are released
        // only while it is alive.
        if (instanceWindow && !thread.Lost()) XDestroyWindow(dpy, instanceWindow);
        instanceWindow = 0;
        if (systemColormap && !thread.Lost()) XFreeColormap(dpy, systemColormap);
    }
    windows.clear();
    byXid.clear();
    if (dpy) x11::close_connection(dpy);
    dpy = nullptr;
}

X11Presenter::X11Presenter() : fImpl(std::make_unique<Impl>()) {}

X11Presenter::~X11Presenter() { fImpl->Teardown(); }

Result<std::unique_ptr<X11Presenter>> X11Presenter::Open(const char *displayName, PresenterHooks hooks,
                                                         bool allowSharedMemory) {
    std::unique_ptr<X11Presenter> p(new X11Presenter());
    Impl *impl = p->fImpl.get();
    // The hooks are stored before the thread starts, so the first event finds them and no lock is
    // needed yet.
    impl->sink = std::move(hooks.input);
    impl->lostHandler = std::move(hooks.connectionLost);
    impl->relaunchHandler = std::move(hooks.relaunched);
    impl->allowSharedMemory = allowSharedMemory;
    // An empty string stands for no name; Setup turns it back into a null pointer.
    impl->displayName = displayName ? displayName : "";
    // The display is opened on the presenter thread, which keeps it.
    Result<void> opened =
        impl->thread.Start([impl] { return impl->Setup(); }, [impl](XEvent &event) { impl->HandleEvent(event); },
                           [impl] {
                               // After an ordinary stop the display is left for Teardown to close;
                               // only a loss is handled here.
                               if (!impl->thread.Lost()) return;
                               impl->CloseLost();
                               std::function<void()> handler;
                               {
                                   // Setting lostEnded and copying the handler under one lock
                                   // leaves no gap: a handler set earlier is called here, and one
                                   // set later sees lostEnded and is called by
                                   // SetConnectionLostHandler.
                                   std::lock_guard<std::mutex> lock(impl->hooksMutex);
                                   impl->lostEnded = true;
                                   handler = impl->lostHandler;
                               }
                               // Called with the mutex released, so the handler may itself replace
                               // the hooks without deadlock.
                               if (handler) handler();
                           });
    // Returning here destroys p, whose destructor runs Teardown on whatever was set up.
    if (!opened) return Failure{opened.Reason()};
    return p;
}

color_space X11Presenter::ColorSpace() { return fImpl->space; }
BRect X11Presenter::Frame() { return fImpl->frame; }
std::string X11Presenter::X11DisplayName() const { return fImpl->windowsDisplay; }

void X11Presenter::OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) {
    Impl *impl = fImpl.get();
    WindowSpec copy = spec;
    impl->thread.Call([impl, window, copy, surface] { impl->Open(window, copy, surface); });
}

void X11Presenter::CloseWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    // Waits, unlike the posted requests, so the presenter has dealt with the window before the
    // caller goes on to dispose of it.
    impl->thread.Call([impl, window] { impl->Close(window); });
}

void X11Presenter::ShowWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->thread.Call([impl, window] { impl->Show(window); });
}

void X11Presenter::HideWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->thread.Call([impl, window] { impl->Hide(window); });
}

void X11Presenter::SetTitle(BWindow *window, const std::string &title) {
    Impl *impl = fImpl.get();
    // The title is captured by value because the caller does not wait and its string may be gone
    // when the request runs.
    impl->thread.Post([impl, window, title] { impl->SetTitle(window, title); });
}

void X11Presenter::MoveWindow(BWindow *window, BPoint where) {
    Impl *impl = fImpl.get();
    impl->thread.Post([impl, window, where] { impl->Move(window, where); });
}

void X11Presenter::ResizeWindow(BWindow *window, int32 width, int32 height) {
    Impl *impl = fImpl.get();
    impl->thread.Call([impl, window, width, height] { impl->Resize(window, width, height); });
}

void X11Presenter::ActivateWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->thread.Post([impl, window] { impl->Activate(window); });
}

void X11Presenter::Present(BWindow *window, BRect rect) {
    Impl *impl = fImpl.get();
    if (!rect.IsValid()) return;
    // Edges are inclusive and fractions are cut off: a rectangle from (10, 20) to (19, 24) gives x
    // 10, y 20, w 10, h 5.
    int x = (int)rect.left, y = (int)rect.top;
    int w = (int)rect.right - x + 1, h = (int)rect.bottom - y + 1;
    impl->thread.Post([impl, window, x, y, w, h] {
        // The window may have been closed since this was posted. The pointer serves only as a
        // lookup key, and a window no longer known is skipped.
        PresentedWindow *win = impl->Find(window);
        if (win && win->mapped) impl->Paint(win, x, y, w, h);
    });
}

void X11Presenter::Flush(BWindow *) {
    Impl *impl = fImpl.get();
    // One round trip covers the whole connection, so the window argument is not needed.
    impl->thread.Call([impl] { XSync(impl->dpy, False); });
}

PointerState X11Presenter::Pointer() {
    Impl *impl = fImpl.get();
    PointerState state;
    {
        // Held only for the copy, not across the request below, so the presenter thread is never
        // waiting for a mutex held by a thread that waits for it.
        std::lock_guard<std::mutex> lock(impl->pointerMutex);
        state = impl->pointer;
    }
    // Ask the server: between events (the pointer outside our windows, no
    // button held) the cached state would be stale.
    bool asked = impl->thread.Call([impl, &state] {
        Window rootReturn, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        // False: the pointer is on another screen; the cached state stands.
        if (XQueryPointer(impl->dpy, impl->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) {
            state.where = impl->ToKit(rx, ry);
            state.buttons = (uint32)buttons_from_state(mask);
            impl->UpdatePointer(state);
        }
    });
    // The server is gone (or the presenter has ended): no button will ever
    // be released there, so none is held.
    if (!asked || impl->thread.Lost()) state.buttons = 0;
    return state;
}

Result<Presenter::InstanceClaim> X11Presenter::ClaimInstance(const std::string &signature, bool activate) {
    Impl *impl = fImpl.get();
    // This answer stands if the request cannot be run.
    Result<InstanceClaim> claim = Failure{"the display's connection is lost"};
    impl->thread.Call([impl, &signature, activate, &claim] { claim = impl->ClaimInstance(signature, activate); });
    return claim;
}

void X11Presenter::HoldWindows() {
    Impl *impl = fImpl.get();
    // Set on the presenter thread, in turn with the requests that map windows, and in force when
    // this returns.
    impl->thread.Call([impl] { impl->holding = true; });
}

void X11Presenter::ActivateFront() {
    Impl *impl = fImpl.get();
    // No X event led to this call, so there is no event time to pass.
    impl->thread.Post([impl] { impl->ActivateFront(CurrentTime); });
}

void X11Presenter::Shutdown() { fImpl->Teardown(); }

void X11Presenter::SetInputSink(InputSink sink) {
    std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
    fImpl->sink = std::move(sink);
}

void X11Presenter::SetConnectionLostHandler(std::function<void()> handler) {
    std::function<void()> now;
    {
        std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
        fImpl->lostHandler = std::move(handler);
        // Lost before anyone listened (the server died while the display was
        // being opened, or just after): told now, or never.
        if (fImpl->lostEnded) now = fImpl->lostHandler;
    }
    // Runs on the calling thread, outside the lock. An empty handler, which clears the hook, is
    // not called even after a loss.
    if (now) now();
}

bool X11Presenter::ConnectionLost() const { return fImpl->thread.Lost(); }

bool X11Presenter::UsesSharedMemory() const {
    Impl *impl = fImpl.get();
    // Stays false when the request cannot run, as after a loss.
    bool shm = false;
    impl->thread.Call([impl, &shm] { shm = impl->shmAvailable; });
    return shm;
}

bool X11Presenter::WindowManagerRunning() {
    Impl *impl = fImpl.get();
    bool running = false;
    impl->thread.Call([impl, &running] { running = impl->WindowManagerRunning(); });
    return running;
}

unsigned long X11Presenter::NativeWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    // Zero is returned both for a window the presenter does not know and when the request cannot
    // run.
    unsigned long id = 0;
    impl->thread.Call([impl, window, &id] {
        if (PresentedWindow *win = impl->Find(window)) id = win->xid;
    });
    return id;
}

unsigned long X11Presenter::NativeColormap(BWindow *window) {
    Impl *impl = fImpl.get();
    unsigned long id = 0;
    impl->thread.Call([impl, window, &id] {
        if (PresentedWindow *win = impl->Find(window)) id = win->colormap;
    });
    return id;
}

}  // namespace platform
