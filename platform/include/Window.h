// BWindow: a looper with a tree of views, shown by the display.
//
// Each window owns a 32-bit framebuffer and a dirty region. Invalidate adds
// to the region and schedules an update on the window's thread, which fills
// each affected view with its view colour (unless transparent), calls Draw,
// and hands the changed rectangles to the display. Sync, called with the
// window locked, carries out any pending update at once and returns when it
// is on screen.
//
// When QuitRequested returns true after a close request, the window is
// hidden at once but stays alive; the application deletes its windows only
// after its own QuitRequested has returned true (Quit still deletes at once).
//
// Keyboard shortcuts: a key pressed with the Command key (Alt) held is
// looked up among the window's shortcuts before the focus view sees it; one
// that matches posts its message and the key goes no further. The Control
// key works as the Command key here, as Linux desktops have it. Every window
// has two from the start: Command+Q posts B_QUIT_REQUESTED to the
// application, and Command+W posts B_QUIT_REQUESTED to the window, unless it
// is B_NOT_CLOSABLE.
#pragma once
#include <string>
#include "InterfaceDefs.h"
#include "Looper.h"

class BView;

// A shortcut's modifiers: the Command key is implied unless this is given
// (for keys that work on their own, such as Shift+F10).
constexpr uint32 B_NO_COMMAND_KEY = 0x80000000u;

// The key of a shortcut on a key without a character: a B_FUNCTION_KEY key
// by its code (B_F10_KEY, B_CONTEXT_MENU_KEY, ...).
constexpr uint32 function_key_shortcut(int32 code) { return 0x40000000u | (uint32)code; }

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char *title, window_look look, window_feel feel, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    BWindow(BRect frame, const char *title, window_type type, uint32 flags, uint32 workspace = B_CURRENT_WORKSPACE);
    virtual ~BWindow();

    virtual void Quit();
    virtual bool QuitRequested();  // base: true
    virtual void MessageReceived(BMessage *message);
    virtual void DispatchMessage(BMessage *message, BHandler *target);
    virtual void ScreenChanged(BRect screenFrame, color_space space);
    virtual void WindowActivated(bool active);
    // A display that moves or resizes the window posts B_WINDOW_MOVED
    // ("where", BPoint, the new top-left of the content on the screen) or
    // B_WINDOW_RESIZED ("width", "height", floats as Bounds() gives them);
    // Frame() follows and these hooks run.
    virtual void FrameMoved(BPoint newPosition);
    virtual void FrameResized(float newWidth, float newHeight);

    void Show();
    void Hide();
    bool IsHidden() const;
    bool IsActive() const;

    void AddChild(BView *child, BView *before = nullptr);
    bool RemoveChild(BView *child);
    int32 CountChildren() const;
    BView *ChildAt(int32 index) const;
    BView *FindView(BPoint point) const;  // deepest visible view under a window point
    BView *CurrentFocus() const;

    BRect Frame() const;   // content area in screen coordinates
    BRect Bounds() const;  // (0, 0)-(width - 1, height - 1)
    void MoveTo(BPoint where);
    void ResizeTo(float width, float height);

    // key: a character (letters match either case) or function_key_shortcut;
    // modifiers: B_SHIFT_KEY, B_OPTION_KEY and B_NO_COMMAND_KEY as needed,
    // matched exactly. The window owns the message; it is posted to target
    // (a handler of this window, or the window itself when NULL). A shortcut
    // on the same key and modifiers is replaced.
    void AddShortcut(uint32 key, uint32 modifiers, BMessage *message);
    void AddShortcut(uint32 key, uint32 modifiers, BMessage *message, BHandler *target);
    void RemoveShortcut(uint32 key, uint32 modifiers);
    bool HasShortcut(uint32 key, uint32 modifiers) const;

    void SetTitle(const char *title);  // UTF-8
    const char *Title() const;
    window_look Look() const;
    uint32 Flags() const;

    void Sync();

    BPoint ConvertToScreen(BPoint point) const;

    // The kit's own state of the window (interface/WindowPrivate.h).
    struct Data;

private:
    friend class BView;
    friend struct WindowAccess;
    Data *fData;
};
