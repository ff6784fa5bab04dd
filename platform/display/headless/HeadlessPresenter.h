// The headless display: windows without an OS, for tests.
//
// The screen's size and colour space are set by the test; input is injected
// in screen coordinates and handed to the hooks' input sink as the X11
// presenter hands it over (the application's hooks post it to the windows
// the way they post real input); what each window has presented, and the whole screen composited
// over the desktop colour, can be read back and written as PNG.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "AppDefs.h"
#include "desktop/Desktop.h"
#include "display/Presenter.h"

namespace platform::headless {

class HeadlessPresenter : public Presenter {
public:
    explicit HeadlessPresenter(PresenterHooks hooks, int32 width = 1024, int32 height = 768,
                               color_space space = B_RGB32);
    ~HeadlessPresenter() override;

    const char *Name() const override { return "headless"; }
    color_space ColorSpace() override;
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
    // A MemoryDesktop, the headless desktop; the last one made is what
    // Desktop() returns. install() installs one with the presenter.
    std::unique_ptr<DesktopBackend> MakeDesktopBackend();

    // --- what tests drive ---
    // Both hand a B_SCREEN_CHANGED (frame, mode) for every open window to
    // the input sink when something changes.
    void SetScreenSize(int32 width, int32 height);
    void SetColorSpace(color_space space);
    MemoryDesktop *Desktop() const;

    // The pointer in screen coordinates. Input goes to the shown popup that
    // grabs, else (while a button is held) to the window that got the press,
    // else to the topmost shown window under the pointer. A press activates
    // the window it reaches (popups excepted). Each call updates the pointer
    // state first, then hands the event on.
    void MouseMove(BPoint where, int32 modifiers = 0);
    void MouseDown(BPoint where, uint32 buttons = B_PRIMARY_MOUSE_BUTTON, int32 modifiers = 0);
    void MouseUp(BPoint where, int32 modifiers = 0);
    void Click(BPoint where, uint32 buttons = B_PRIMARY_MOUSE_BUTTON, int32 modifiers = 0);
    // Keys go to the grabbing popup, else to the active window. bytes is the
    // kit's key byte (B_TAB, B_UP_ARROW...) or UTF-8 text.
    void KeyDown(const char *bytes, int32 modifiers = 0, int32 key = 0);
    void KeyUp(const char *bytes, int32 modifiers = 0, int32 key = 0);
    void Type(const char *bytes, int32 modifiers = 0);  // down then up

    struct WindowInfo {
        WindowSpec spec;  // as opened; frame and title follow later changes
        bool shown = false;
        int32 presents = 0;            // Present calls so far
        std::vector<BRect> presented;  // their rectangles since ClearPresented
    };
    bool Info(BWindow *window, WindowInfo *info) const;
    void ClearPresented(BWindow *window);
    std::vector<BWindow *> Windows() const;  // open windows, bottom to top
    BWindow *ActiveWindow() const;
    // The topmost shown window under a screen point, or NULL.
    BWindow *WindowAt(BPoint where) const;

    // What the screen shows of a window (its presented pixels, 0xFFRRGGBB,
    // row-major). Empty for a window the presenter does not know.
    std::vector<uint32> WindowPixels(BWindow *window, int32 *width, int32 *height) const;
    // One presented pixel; 0 when outside or unknown.
    uint32 WindowPixel(BWindow *window, int32 x, int32 y) const;
    // The whole screen: the desktop colour with the shown windows over it,
    // bottom to top.
    std::vector<uint32> ScreenPixels(int32 *width, int32 *height) const;
    // The window's framebuffer as a PNG file (write_png), or why not.
    Result<void> WriteWindowPNG(BWindow *window, const char *path) const;

private:
    struct Record {
        BWindow *window = nullptr;
        Surface *surface = nullptr;
        WindowSpec spec;
        bool shown = false;
        int32 presents = 0;
        std::vector<BRect> presented;
        int32 width = 0, height = 0;
        std::vector<uint32> pixels;  // as presented
    };
    Record *Find(BWindow *window);
    const Record *Find(BWindow *window) const;
    Record *InputTarget(BPoint where);
    Record *GrabbingPopup();
    void Raise(BWindow *window);
    void SetActive(BWindow *window);
    void Emit(BWindow *window, const InputEvent &event);
    void PostMouse(Record *r, uint32 what, BPoint where, int32 modifiers, int32 clicks);
    void PostKey(uint32 what, const char *bytes, int32 modifiers, int32 key);
    void PostScreenChanged();
    void Compose(std::vector<uint32> *out, int32 *width, int32 *height) const;

    const PresenterHooks fHooks;
    mutable std::mutex fMutex;
    int32 fWidth, fHeight;
    color_space fSpace;
    std::vector<std::unique_ptr<Record>> fWindows;  // bottom to top
    BWindow *fActive = nullptr;
    BWindow *fPressed = nullptr;  // got the press while buttons are held
    PointerState fPointer;
    MemoryDesktop *fDesktop = nullptr;
    bigtime_t fLastClick = 0;
    BPoint fLastClickAt;
    int32 fClicks = 0;
};

// Installs a new headless presenter made with hooks, and a memory desktop
// (replacing any presenter and desktop before them), and returns it. Call
// before making windows, after every window of an earlier presenter is gone.
// An application's tests pass platform::application_presenter_hooks()
// (app/DisplayHooks.h), the hooks the X11 display is opened with.
HeadlessPresenter *install(PresenterHooks hooks, int32 width = 1024, int32 height = 768, color_space space = B_RGB32);

// Writes 0xFFRRGGBB pixels as an 8-bit RGB PNG, or says why it cannot.
Result<void> write_png(const char *path, const uint32 *pixels, int32 width, int32 height);

}  // namespace platform::headless
