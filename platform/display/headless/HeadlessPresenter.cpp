/*
 * Keeps a pretend screen in memory: a stacked list of window records, each with its own copy of
 * the pixels last presented, and a pointer and focus state moved by injected input. Window
 * requests change the records, Present copies from the window's surface into its record, and the
 * read-back methods work from those copies, not from the live surface. Injected input is routed to
 * one record and leaves through Emit to the input hook. One non-recursive mutex, fMutex, guards
 * this state; the private helpers expect it to be held already. The hook runs under that mutex, so
 * it must not call back into the presenter.
 */
#include "display/headless/HeadlessPresenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AppDefs.h"
#include "OS.h"
#include "display/Region.h"

namespace platform::headless {

namespace {
// Compared with differences of system_time(), which counts microseconds, so this is half a second.
constexpr bigtime_t kDoubleClickTime = 500000;

bool is_popup(const WindowSpec &spec) { return spec.kind == WindowKind::Popup; }

// Takes only the origin from the frame and the size from the caller, so hit tests and drawing
// match the record's pixel buffer. Edges are inclusive: left 10.4 with width 100 covers columns 10
// to 109.
IRect frame_pixels(const BRect &frame, int32 width, int32 height) {
    int32 l = pixel_of(frame.left), t = pixel_of(frame.top);
    return IRect{l, t, l + width - 1, t + height - 1};
}
}  // namespace

// Sizes below 1 become 1, so Frame() never has its right or bottom edge before its left or top.
HeadlessPresenter::HeadlessPresenter(PresenterHooks hooks, int32 width, int32 height, color_space space)
    : fHooks(std::move(hooks)), fWidth(std::max(1, width)), fHeight(std::max(1, height)), fSpace(space) {}

HeadlessPresenter::~HeadlessPresenter() = default;

color_space HeadlessPresenter::ColorSpace() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSpace;
}

BRect HeadlessPresenter::Frame() {
    std::lock_guard<std::mutex> lock(fMutex);
    return BRect(0, 0, fWidth - 1, fHeight - 1);
}

// The caller holds fMutex. The window pointer is only compared, never followed. The returned
// Record stays at its address when the list is reordered, because the list holds owning pointers,
// but it dies when CloseWindow erases it.
HeadlessPresenter::Record *HeadlessPresenter::Find(BWindow *window) {
    for (auto &r : fWindows)
        if (r->window == window) return r.get();
    return nullptr;
}

const HeadlessPresenter::Record *HeadlessPresenter::Find(BWindow *window) const {
    for (auto &r : fWindows)
        if (r->window == window) return r.get();
    return nullptr;
}

// A null window or surface, or a window that is already open, is ignored. A new record goes on top
// of the stack but stays hidden until ShowWindow.
void HeadlessPresenter::OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!window || !surface || Find(window)) return;
    auto r = std::make_unique<Record>();
    r->window = window;
    r->surface = surface;
    r->spec = spec;
    {
        // Lock order is fMutex first, then the surface's mutex, here and in Present. Code that
        // holds a surface's mutex must not call in here, or the two could deadlock.
        std::lock_guard<std::mutex> s(surface->mutex);
        r->width = surface->width;
        r->height = surface->height;
    }
    // Nothing presented yet: black, as a new X window without background.
    r->pixels.assign((size_t)r->width * r->height, 0xff000000u);
    fWindows.push_back(std::move(r));
}

// Taking fMutex waits for a Present in progress, so the surface is no longer in use once this
// returns.
void HeadlessPresenter::CloseWindow(BWindow *window) {
    std::lock_guard<std::mutex> lock(fMutex);
    fWindows.erase(std::remove_if(fWindows.begin(), fWindows.end(), [&](auto &r) { return r->window == window; }),
                   fWindows.end());
    // Cleared directly instead of through SetActive, so the closing window gets no deactivation
    // event.
    if (fActive == window) fActive = nullptr;
    if (fPressed == window) fPressed = nullptr;
}

// Moves the record to the end of fWindows, which is the top. Only the owning pointer moves, so
// Record pointers held by a caller stay valid.
void HeadlessPresenter::Raise(BWindow *window) {
    auto it = std::find_if(fWindows.begin(), fWindows.end(), [&](auto &r) { return r->window == window; });
    if (it == fWindows.end()) return;
    std::unique_ptr<Record> r = std::move(*it);
    fWindows.erase(it);
    fWindows.push_back(std::move(r));
}

// Raises the window but does not activate it; focus changes through ActivateWindow or a press.
void HeadlessPresenter::ShowWindow(BWindow *window) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (Record *r = Find(window)) {
        r->shown = true;
        Raise(window);
    }
}

void HeadlessPresenter::HideWindow(BWindow *window) {
    std::lock_guard<std::mutex> lock(fMutex);
    Record *r = Find(window);
    if (!r) return;
    r->shown = false;
    if (fPressed == window) fPressed = nullptr;
    // Unlike closing, hiding tells the window that it lost activation. No other window is
    // activated in its place.
    if (fActive == window) SetActive(nullptr);
}

void HeadlessPresenter::SetTitle(BWindow *window, const std::string &title) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (Record *r = Find(window)) r->spec.title = title;
}

void HeadlessPresenter::MoveWindow(BWindow *window, BPoint where) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (Record *r = Find(window)) r->spec.frame.OffsetTo(where);
}

// Keeps the overlapping top left part of the old picture and fills new area with black. Sizes
// below 1 are ignored.
void HeadlessPresenter::ResizeWindow(BWindow *window, int32 width, int32 height) {
    std::lock_guard<std::mutex> lock(fMutex);
    Record *r = Find(window);
    if (!r || width < 1 || height < 1) return;
    std::vector<uint32> pixels((size_t)width * height, 0xff000000u);
    for (int32 y = 0; y < std::min(height, r->height); y++)
        for (int32 x = 0; x < std::min(width, r->width); x++)
            pixels[(size_t)y * width + x] = r->pixels[(size_t)y * r->width + x];
    r->pixels.swap(pixels);
    r->width = width;
    r->height = height;
    // Edges are inclusive, hence the - 1: left 10 and width 100 give right 109.
    r->spec.frame.right = r->spec.frame.left + width - 1;
    r->spec.frame.bottom = r->spec.frame.top + height - 1;
}

// fActive is changed before any event goes out, and the old window hears of its loss before the
// new one hears of its gain. Passing nullptr only deactivates.
void HeadlessPresenter::SetActive(BWindow *window) {
    if (window == fActive) return;
    BWindow *old = fActive;
    fActive = window;
    InputEvent event;
    event.what = B_WINDOW_ACTIVATED;
    if (old && Find(old)) {
        event.active = false;
        Emit(old, event);
    }
    if (window) {
        event.active = true;
        Emit(window, event);
    }
}

void HeadlessPresenter::ActivateWindow(BWindow *window) {
    std::lock_guard<std::mutex> lock(fMutex);
    Record *r = Find(window);
    // Hidden windows and popups cannot become active; keys reach a popup through its grab instead.
    if (!r || !r->shown || is_popup(r->spec)) return;
    Raise(window);
    SetActive(window);
}

void HeadlessPresenter::Present(BWindow *window, BRect rect) {
    std::lock_guard<std::mutex> lock(fMutex);
    Record *r = Find(window);
    if (!r) return;
    // Counted and recorded as asked, before clipping, so tests see the exact rectangle the window
    // passed.
    r->presents++;
    r->presented.push_back(rect);
    std::lock_guard<std::mutex> s(r->surface->mutex);
    // The window may have resized its surface without this record following yet. The copy takes
    // the surface's size and starts again from black, so only the rectangle presented now shows
    // until more is presented.
    if (r->surface->width != r->width || r->surface->height != r->height) {
        r->width = r->surface->width;
        r->height = r->surface->height;
        r->pixels.assign((size_t)r->width * r->height, 0xff000000u);
    }
    // Clipped to the buffer: in a window 100 wide, columns 90 to 120 become 90 to 99. The + 1 in
    // the copy turns the inclusive right edge into an exclusive end.
    IRect area = to_irect(rect) & IRect{0, 0, r->width - 1, r->height - 1};
    for (int32 y = area.top; y <= area.bottom; y++) {
        const uint32 *src = r->surface->pixels.data() + (size_t)y * r->width;
        std::copy(src + area.left, src + area.right + 1, r->pixels.begin() + (size_t)y * r->width + area.left);
    }
}

void HeadlessPresenter::Flush(BWindow *) {}  // Present copies at once

PointerState HeadlessPresenter::Pointer() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fPointer;
}

// The caller owns the backend; fDesktop only borrows it for Desktop() and Compose, so the backend
// must outlive those uses.
std::unique_ptr<DesktopBackend> HeadlessPresenter::MakeDesktopBackend() {
    auto desktop = std::make_unique<MemoryDesktop>();
    std::lock_guard<std::mutex> lock(fMutex);
    fDesktop = desktop.get();
    return desktop;
}

MemoryDesktop *HeadlessPresenter::Desktop() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fDesktop;
}

// --- screen -----------------------------------------------------------------

void HeadlessPresenter::Emit(BWindow *window, const InputEvent &event) {
    if (fHooks.input) fHooks.input(window, event);
}

// The caller stores the new size or colour space first, since the event is built from the fields.
// Hidden windows and popups get it too.
void HeadlessPresenter::PostScreenChanged() {
    InputEvent event;
    event.what = B_SCREEN_CHANGED;
    event.frame = BRect(0, 0, fWidth - 1, fHeight - 1);
    event.mode = (int32)fSpace;
    for (auto &r : fWindows) Emit(r->window, event);
}

void HeadlessPresenter::SetScreenSize(int32 width, int32 height) {
    std::lock_guard<std::mutex> lock(fMutex);
    // Clamped before the comparison, so asking for 0 on a screen already 1 wide counts as no
    // change and sends nothing.
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == fWidth && height == fHeight) return;
    fWidth = width;
    fHeight = height;
    PostScreenChanged();
}

void HeadlessPresenter::SetColorSpace(color_space space) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (space == fSpace) return;
    fSpace = space;
    PostScreenChanged();
}

// --- input ------------------------------------------------------------------

HeadlessPresenter::Record *HeadlessPresenter::GrabbingPopup() {
    // Searches from the top down, so with nested grabbing menus the one raised last wins.
    for (auto it = fWindows.rbegin(); it != fWindows.rend(); ++it)
        if ((*it)->shown && is_popup((*it)->spec) && (*it)->spec.grab) return it->get();
    return nullptr;
}

// Pure hit testing, top down, popups in the first pass and other windows in the second. Grabs and
// held buttons play no part here, so input may go to a different window; InputTarget decides that.
BWindow *HeadlessPresenter::WindowAt(BPoint where) const {
    std::lock_guard<std::mutex> lock(fMutex);
    int32 x = pixel_of(where.x), y = pixel_of(where.y);
    // Popups stay above the other windows.
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = fWindows.rbegin(); it != fWindows.rend(); ++it) {
            const Record &r = **it;
            if (!r.shown || is_popup(r.spec) != (pass == 0)) continue;
            if (frame_pixels(r.spec.frame, r.width, r.height).Contains(x, y)) return r.window;
        }
    }
    return nullptr;
}

// Reads fPressed and fPointer.buttons as they were before the current event, so callers must ask
// for the target before changing the buttons.
HeadlessPresenter::Record *HeadlessPresenter::InputTarget(BPoint where) {
    if (Record *popup = GrabbingPopup()) return popup;
    if (fPressed && fPointer.buttons)
        if (Record *r = Find(fPressed)) return r;
    int32 x = pixel_of(where.x), y = pixel_of(where.y);
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = fWindows.rbegin(); it != fWindows.rend(); ++it) {
            Record &r = **it;
            if (!r.shown || is_popup(r.spec) != (pass == 0)) continue;
            if (frame_pixels(r.spec.frame, r.width, r.height).Contains(x, y)) return &r;
        }
    }
    return nullptr;
}

// Buttons come from fPointer, so callers update it first. With the frame at (100, 50), a pointer
// at (130, 60) gives where (30, 10); under a grab or during a drag the result can be negative or
// past the window's edge.
void HeadlessPresenter::PostMouse(Record *r, uint32 what, BPoint where, int32 modifiers, int32 clicks) {
    if (!r) return;
    InputEvent event;
    event.what = what;
    event.where = where - r->spec.frame.LeftTop();
    event.screenWhere = where;
    event.buttons = (int32)fPointer.buttons;
    event.modifiers = modifiers;
    event.clicks = what == B_MOUSE_DOWN ? clicks : 0;
    Emit(r->window, event);
}

void HeadlessPresenter::MouseMove(BPoint where, int32 modifiers) {
    std::lock_guard<std::mutex> lock(fMutex);
    fPointer.where = where;
    PostMouse(InputTarget(where), B_MOUSE_MOVED, where, modifiers, 0);
}

void HeadlessPresenter::MouseDown(BPoint where, uint32 buttons, int32 modifiers) {
    // Done before locking, because Pointer() and MouseMove take fMutex themselves. The window thus
    // sees the pointer arrive before the press.
    if (Pointer().where != where) MouseMove(where, modifiers);
    std::lock_guard<std::mutex> lock(fMutex);
    Record *r = InputTarget(where);
    bool first = fPointer.buttons == 0;
    fPointer.where = where;
    fPointer.buttons |= buttons;
    // A press on bare desktop still leaves the button recorded as held, but sets no pressed window
    // and no click count.
    if (!r) return;
    // Only the first button held picks the pressed window and advances the click count; a further
    // button reuses the current count.
    if (first) {
        fPressed = r->window;
        bigtime_t now = system_time();
        // Each press is measured against the one before, not the first of the series: three
        // presses 300 ms apart at one spot count 1, 2, 3. More than 4 pixels of movement on either
        // axis starts again at 1.
        bool again = now - fLastClick < kDoubleClickTime && std::fabs(where.x - fLastClickAt.x) <= 4 &&
                     std::fabs(where.y - fLastClickAt.y) <= 4;
        fClicks = again ? fClicks + 1 : 1;
        fLastClick = now;
        fLastClickAt = where;
        // Activation comes before the press is posted, so the window gets B_WINDOW_ACTIVATED ahead
        // of B_MOUSE_DOWN.
        if (!is_popup(r->spec) && fActive != r->window) {
            Raise(r->window);
            SetActive(r->window);
            r = Find(fPressed);
        }
    }
    PostMouse(r, B_MOUSE_DOWN, where, modifiers, fClicks);
}

void HeadlessPresenter::MouseUp(BPoint where, int32 modifiers) {
    if (Pointer().where != where) MouseMove(where, modifiers);
    std::lock_guard<std::mutex> lock(fMutex);
    // Chosen while the press is still recorded, so the window that got the press also gets the
    // release, even if the pointer has left it. Clearing the buttons first would send it to
    // whatever lies underneath.
    Record *r = InputTarget(where);
    fPointer.where = where;
    // One release lets go of every held button, and the event reports none.
    fPointer.buttons = 0;
    fPressed = nullptr;
    PostMouse(r, B_MOUSE_UP, where, modifiers, 0);
}

void HeadlessPresenter::Click(BPoint where, uint32 buttons, int32 modifiers) {
    MouseDown(where, buttons, modifiers);
    MouseUp(where, modifiers);
}

void HeadlessPresenter::PostKey(uint32 what, const char *bytes, int32 modifiers, int32 key) {
    if (!bytes) return;
    Record *r = GrabbingPopup();
    if (!r && fActive) r = Find(fActive);
    if (!r) return;
    InputEvent event;
    event.what = what;
    event.bytes = bytes;
    // The first byte only, widened through uint8 so that it is not negative: "a" gives 97, and a
    // UTF-8 lead byte 0xC3 gives 195 rather than -61. An empty string gives 0.
    event.rawChar = (int32)(uint8)bytes[0];
    event.key = key;
    event.modifiers = modifiers;
    Emit(r->window, event);
}

void HeadlessPresenter::KeyDown(const char *bytes, int32 modifiers, int32 key) {
    std::lock_guard<std::mutex> lock(fMutex);
    PostKey(B_KEY_DOWN, bytes, modifiers, key);
}

void HeadlessPresenter::KeyUp(const char *bytes, int32 modifiers, int32 key) {
    std::lock_guard<std::mutex> lock(fMutex);
    PostKey(B_KEY_UP, bytes, modifiers, key);
}

void HeadlessPresenter::Type(const char *bytes, int32 modifiers) {
    KeyDown(bytes, modifiers);
    KeyUp(bytes, modifiers);
}

// --- read-back --------------------------------------------------------------

bool HeadlessPresenter::Info(BWindow *window, WindowInfo *info) const {
    std::lock_guard<std::mutex> lock(fMutex);
    const Record *r = Find(window);
    // On false, *info is left untouched.
    if (!r || !info) return false;
    info->spec = r->spec;
    info->shown = r->shown;
    info->presents = r->presents;
    info->presented = r->presented;
    return true;
}

void HeadlessPresenter::ClearPresented(BWindow *window) {
    std::lock_guard<std::mutex> lock(fMutex);
    // Empties only the list of rectangles; the presents count keeps running.
    if (Record *r = Find(window)) r->presented.clear();
}

std::vector<BWindow *> HeadlessPresenter::Windows() const {
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<BWindow *> out;
    for (auto &r : fWindows) out.push_back(r->window);
    return out;
}

BWindow *HeadlessPresenter::ActiveWindow() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fActive;
}

std::vector<uint32> HeadlessPresenter::WindowPixels(BWindow *window, int32 *width, int32 *height) const {
    std::lock_guard<std::mutex> lock(fMutex);
    const Record *r = Find(window);
    if (width) *width = r ? r->width : 0;
    if (height) *height = r ? r->height : 0;
    return r ? r->pixels : std::vector<uint32>();
}

// Untouched pixels of a known window are 0xff000000, which differs from the 0 returned for a miss.
uint32 HeadlessPresenter::WindowPixel(BWindow *window, int32 x, int32 y) const {
    std::lock_guard<std::mutex> lock(fMutex);
    const Record *r = Find(window);
    if (!r || x < 0 || y < 0 || x >= r->width || y >= r->height) return 0;
    return r->pixels[(size_t)y * r->width + x];
}

// The caller holds fMutex and passes non-null pointers. Windows are painted from the bottom up,
// later ones overwriting earlier ones without blending.
void HeadlessPresenter::Compose(std::vector<uint32> *out, int32 *width, int32 *height) const {
    rgb_color desk = fDesktop ? fDesktop->Get() : rgb_color{0, 0, 0, 255};
    // Packs the colour as opaque 0xFFRRGGBB: red 51, green 102, blue 153 become 0xff336699.
    // Without a desktop the background is black.
    uint32 background = 0xff000000u | ((uint32)desk.red << 16) | ((uint32)desk.green << 8) | desk.blue;
    out->assign((size_t)fWidth * fHeight, background);
    *width = fWidth;
    *height = fHeight;
    IRect screen{0, 0, fWidth - 1, fHeight - 1};
    // The passes run opposite to those in WindowAt: popups are painted last here so that they end
    // up on top.
    for (int pass = 0; pass < 2; pass++) {
        for (auto &rp : fWindows) {
            const Record &r = *rp;
            if (!r.shown || is_popup(r.spec) != (pass == 1)) continue;
            IRect f = frame_pixels(r.spec.frame, r.width, r.height);
            // Looping over the visible part while indexing from f keeps windows partly off screen
            // aligned: with f.left at -10, screen column 0 shows window column 10.
            IRect on = f & screen;
            for (int32 y = on.top; y <= on.bottom; y++)
                for (int32 x = on.left; x <= on.right; x++)
                    (*out)[(size_t)y * fWidth + x] = r.pixels[(size_t)(y - f.top) * r.width + (x - f.left)];
        }
    }
}

std::vector<uint32> HeadlessPresenter::ScreenPixels(int32 *width, int32 *height) const {
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<uint32> out;
    int32 w, h;
    Compose(&out, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return out;
}

Result<void> HeadlessPresenter::WriteWindowPNG(BWindow *window, const char *path) const {
    int32 w = 0, h = 0;
    // WindowPixels locks by itself, so fMutex must not be held here. The file is written from a
    // copy, after the lock is released.
    std::vector<uint32> pixels = WindowPixels(window, &w, &h);
    if (pixels.empty()) return Failure{"the window has no pixels"};
    return write_png(path, pixels.data(), w, h);
}

HeadlessPresenter *install(PresenterHooks hooks, int32 width, int32 height, color_space space) {
    auto p = std::make_unique<HeadlessPresenter>(std::move(hooks), width, height, space);
    // Ownership passes to install_presenter below, so the raw pointer is taken first; the caller
    // gets it borrowed and must not delete it.
    HeadlessPresenter *raw = p.get();
    install_presenter(std::move(p));
    install_desktop(raw->MakeDesktopBackend());
    return raw;
}

}  // namespace platform::headless
