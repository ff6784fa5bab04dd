// BBox: a bevelled (fancy), plain or absent border, with an optional label
// set into its top edge.
#include "Box.h"

#include <cmath>

#include "Window.h"
#include "interface/Look.h"

using namespace platform::look;

BBox::BBox(BRect frame, const char *name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), fBorder(border) {}

BBox::~BBox() = default;

void BBox::AttachedToWindow() {
    if (BView *parent = Parent()) {
        SetViewColor(parent->ViewColor());
        SetLowColor(parent->ViewColor());
    }
}

void BBox::FrameResized(float, float) {
    if (Window()) Invalidate();
}

void BBox::SetBorder(border_style border) {
    if (border == fBorder) return;
    fBorder = border;
    if (Window()) Invalidate();
}

border_style BBox::Border() const { return fBorder; }

void BBox::SetLabel(const char *label) {
    std::string text = label ? label : "";
    if (text == fLabel) return;
    fLabel = std::move(text);
    if (Window()) Invalidate();
}

const char *BBox::Label() const { return fLabel.empty() ? nullptr : fLabel.c_str(); }

void BBox::Draw(BRect) {
    BRect r = Bounds();
    BFont font;
    GetFont(&font);
    float labelLeft = r.left + 8, labelRight = labelLeft - 1;
    if (!fLabel.empty()) {
        // The border's top edge runs through the middle of the label.
        font_height fh;
        font.GetHeight(&fh);
        float lh = std::ceil(fh.ascent + fh.descent);
        r.top += std::floor(lh / 2);
        labelRight = labelLeft + std::ceil(font.StringWidth(fLabel.c_str())) + 3;
    }
    rgb_color ground = ViewColor();
    rgb_color dark = tint(ground, 0.6f), light = kLight;

    auto top_edge = [&](float y, float left, float right) {
        // The top line is broken where the label sits.
        if (fLabel.empty() || labelRight < left || labelLeft - 2 > right) {
            StrokeLine(BPoint(left, y), BPoint(right, y));
            return;
        }
        if (labelLeft - 2 >= left) StrokeLine(BPoint(left, y), BPoint(labelLeft - 2, y));
        if (labelRight + 1 <= right) StrokeLine(BPoint(labelRight + 1, y), BPoint(right, y));
    };

    switch (fBorder) {
        case B_FANCY_BORDER:
            if (r.Width() >= 1 && r.Height() >= 1) {
                // An engraved groove: dark outside-top-left and inside-bottom-right.
                SetHighColor(dark);
                top_edge(r.top, r.left, r.right - 1);
                StrokeLine(BPoint(r.left, r.top), BPoint(r.left, r.bottom - 1));
                StrokeLine(BPoint(r.left + 1, r.bottom - 1), BPoint(r.right - 1, r.bottom - 1));
                StrokeLine(BPoint(r.right - 1, r.top + 1), BPoint(r.right - 1, r.bottom - 1));
                SetHighColor(light);
                top_edge(r.top + 1, r.left + 1, r.right - 2);
                StrokeLine(BPoint(r.left + 1, r.top + 1), BPoint(r.left + 1, r.bottom - 2));
                StrokeLine(BPoint(r.left, r.bottom), BPoint(r.right, r.bottom));
                StrokeLine(BPoint(r.right, r.top), BPoint(r.right, r.bottom));
            }
            break;
        case B_PLAIN_BORDER:
            SetHighColor(dark);
            top_edge(r.top, r.left, r.right);
            StrokeLine(BPoint(r.left, r.top), BPoint(r.left, r.bottom));
            StrokeLine(BPoint(r.left, r.bottom), BPoint(r.right, r.bottom));
            StrokeLine(BPoint(r.right, r.top), BPoint(r.right, r.bottom));
            break;
        case B_NO_BORDER:
            break;
    }
    if (!fLabel.empty()) {
        SetLowColor(ground);
        SetHighColor(kText);
        font_height fh;
        font.GetHeight(&fh);
        DrawString(fLabel.c_str(), BPoint(labelLeft, Bounds().top + std::floor(fh.ascent + 0.5f)));
    }
}
