// BBox: a bevelled frame around a group of views.
#pragma once
#include "View.h"

// Takes its border style at construction and by default asks for B_FRAME_EVENTS, which a view
// needs for FrameResized to be called when its size changes.
class BBox : public BView {
public:
    BBox(BRect frame, const char *name = nullptr, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, border_style border = B_FANCY_BORDER);
    virtual ~BBox();

    virtual void Draw(BRect updateRect);
    virtual void AttachedToWindow();
    virtual void FrameResized(float width, float height);

private:
    border_style fBorder;
};
