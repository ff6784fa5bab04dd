// BView: a rectangle of a window that draws itself and takes input.
//
// Frames are in the parent's coordinates; a view's own coordinates start at
// its Bounds().LeftTop(), which ScrollTo moves (children shift with it).
// Drawing is pixel-exact: lines and rectangles include both end points, pen
// width 1; everything is clipped to the view (and its ancestors) and, inside
// Draw, to the region being updated. Before Draw the view is filled with its
// view colour unless that is B_TRANSPARENT_32_BIT. Draw is called only for
// views with B_WILL_DRAW. A view's drawing and fill leave out the areas of
// its shown children (unless B_DRAW_ON_CHILDREN), which are drawn after it.
// The keyboard focus belongs to a shown view: Hide takes it from the view
// that has it (or from a child of the hidden view), and a hidden view does
// not take it.
#pragma once
#include <string>
#include <vector>
#include "Font.h"
#include "Handler.h"
#include "InterfaceDefs.h"

class BBitmap;
class BWindow;

enum { B_ENTERED_VIEW = 0, B_INSIDE_VIEW, B_EXITED_VIEW, B_OUTSIDE_VIEW };
enum : uint32 { B_FONT_FAMILY_AND_STYLE = 0x1, B_FONT_SIZE = 0x2, B_FONT_ALL = 0xff };

class BView : public BHandler {
public:
    BView(BRect frame, const char *name, uint32 resizingMode, uint32 flags);
    virtual ~BView();

    // Hooks.
    virtual void AttachedToWindow();
    virtual void AllAttached();
    virtual void DetachedFromWindow();
    virtual void AllDetached();
    virtual void Draw(BRect updateRect);
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage *dragMessage);
    virtual void KeyDown(const char *bytes, int32 numBytes);  // base: Tab navigation
    virtual void KeyUp(const char *bytes, int32 numBytes);
    virtual void FrameMoved(BPoint newPosition);
    virtual void FrameResized(float newWidth, float newHeight);
    virtual void WindowActivated(bool active);
    virtual void MakeFocus(bool focused = true);
    virtual void MessageReceived(BMessage *message);

    // Tree.
    void AddChild(BView *child, BView *before = nullptr);
    bool RemoveChild(BView *child);  // false when child is not a child of this view
    int32 CountChildren() const;
    BView *ChildAt(int32 index) const;
    BView *Parent() const;
    BWindow *Window() const;

    // Geometry.
    BRect Bounds() const;
    BRect Frame() const;
    void MoveTo(BPoint where);
    void MoveTo(float x, float y);
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    void ScrollTo(BPoint where);
    void ScrollTo(float x, float y);

    void ConvertToScreen(BPoint *point) const;
    BPoint ConvertToScreen(BPoint point) const;
    void ConvertToScreen(BRect *rect) const;
    BRect ConvertToScreen(BRect rect) const;
    void ConvertFromScreen(BPoint *point) const;
    BPoint ConvertFromScreen(BPoint point) const;
    BPoint ConvertToParent(BPoint point) const;
    BRect ConvertToParent(BRect rect) const;

    // State.
    uint32 Flags() const;
    uint32 ResizingMode() const;
    void Show();
    void Hide();
    bool IsFocus() const;

    virtual void SetViewColor(rgb_color color);
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
    rgb_color ViewColor() const;
    virtual void SetHighColor(rgb_color color);
    void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
    virtual void SetLowColor(rgb_color color);

    virtual void SetFont(const BFont *font, uint32 mask = B_FONT_ALL);
    void GetFont(BFont *font) const;
    float StringWidth(const char *string) const;

    // Drawing (in the view's coordinates).
    void MovePenTo(float x, float y);
    BPoint PenLocation() const;
    void StrokeLine(BPoint end, pattern p = B_SOLID_HIGH);  // from the pen
    void StrokeLine(BPoint start, BPoint end, pattern p = B_SOLID_HIGH);
    void StrokeRect(BRect rect, pattern p = B_SOLID_HIGH);
    void FillRect(BRect rect, pattern p = B_SOLID_HIGH);
    void StrokeEllipse(BRect rect, pattern p = B_SOLID_HIGH);
    void FillEllipse(BRect rect, pattern p = B_SOLID_HIGH);
    void DrawBitmap(const BBitmap *bitmap);  // at the origin
    void DrawBitmap(const BBitmap *bitmap, BPoint where);
    void DrawString(const char *string);                // at the pen, which then moves
    void DrawString(const char *string, BPoint where);  // where: the baseline's left end

    void Invalidate();
    void Invalidate(BRect rect);
    void Sync() const;  // returns once what has been drawn so far is on screen

    // The pointer in the view's coordinates and the buttons held, current
    // even while the window's thread is blocked.
    void GetMouse(BPoint *location, uint32 *buttons, bool checkMessageQueue = true);

    // The kit's own state of the view (interface/WindowPrivate.h).
    struct Data;

private:
    friend class BWindow;
    friend struct ViewAccess;
    Data *fData;
};
