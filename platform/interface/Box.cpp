// BBox: a bevelled (fancy), plain or absent border.
#include "Box.h"

#include "Window.h"
#include "interface/Look.h"

using namespace platform::look;

BBox::BBox(BRect frame, const char *name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), fBorder(border) {}

BBox::~BBox() = default;

// Takes over the parent's colour so that the box blends in; Draw derives its dark lines from the
// same colour. This happens only on attaching, so a later change of the parent's colour is not
// followed.
void BBox::AttachedToWindow() {
    if (BView *parent = Parent()) {
        SetViewColor(parent->ViewColor());
        SetLowColor(parent->ViewColor());
    }
}

// The border follows the edges, so a resize needs a full redraw; otherwise the old right and
// bottom lines could stay inside the box.
void BBox::FrameResized(float, float) {
    if (Window()) Invalidate();
}

void BBox::Draw(BRect) {
    BRect r = Bounds();
    rgb_color dark = tint(ViewColor(), 0.6f), light = kLight;
    switch (fBorder) {
        case B_FANCY_BORDER:
            // A width of 1 means two pixels, the least that holds a dark and a light line side by
            // side.
            if (r.Width() >= 1 && r.Height() >= 1) {
                // An engraved groove: dark outside-top-left and inside-bottom-right.
                SetHighColor(dark);
                StrokeLine(BPoint(r.left, r.top), BPoint(r.right - 1, r.top));
                StrokeLine(BPoint(r.left, r.top), BPoint(r.left, r.bottom - 1));
                StrokeLine(BPoint(r.left + 1, r.bottom - 1), BPoint(r.right - 1, r.bottom - 1));
                StrokeLine(BPoint(r.right - 1, r.top + 1), BPoint(r.right - 1, r.bottom - 1));
                SetHighColor(light);
                // Stops at right - 2 to spare the dark line at right - 1. In a box from 0 to 9,
                // dark runs at 0 and 8, light at 1 and 9.
                StrokeLine(BPoint(r.left + 1, r.top + 1), BPoint(r.right - 2, r.top + 1));
                StrokeLine(BPoint(r.left + 1, r.top + 1), BPoint(r.left + 1, r.bottom - 2));
                StrokeLine(BPoint(r.left, r.bottom), BPoint(r.right, r.bottom));
                StrokeLine(BPoint(r.right, r.top), BPoint(r.right, r.bottom));
            }
            break;
        case B_PLAIN_BORDER:
            SetHighColor(dark);
            StrokeLine(BPoint(r.left, r.top), BPoint(r.right, r.top));
            StrokeLine(BPoint(r.left, r.top), BPoint(r.left, r.bottom));
            StrokeLine(BPoint(r.left, r.bottom), BPoint(r.right, r.bottom));
            StrokeLine(BPoint(r.right, r.top), BPoint(r.right, r.bottom));
            break;
        case B_NO_BORDER: break;
    }
}
