// BStringView: one line of text, aligned left, centred or right in its
// frame and centred vertically.
#include "StringView.h"

#include <cmath>

#include "Window.h"
#include "interface/Look.h"

using namespace platform::look;

// A null text is kept as the empty string, as in SetText, so Text(), Draw and the comparison in
// SetText have a real string to work on.
BStringView::BStringView(BRect frame, const char *name, const char *text, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fText(text ? text : "") {}

BStringView::~BStringView() = default;

void BStringView::AttachedToWindow() {
    if (BView *parent = Parent()) {
        // The colours are copied once, on attaching; a later change of the parent's colour is not
        // followed. A view directly under the window's root view gets null from Parent() and keeps
        // its own.
        SetViewColor(parent->ViewColor());
        SetLowColor(parent->ViewColor());
    }
}

void BStringView::SetText(const char *text) {
    std::string t = text ? text : "";
    if (t == fText) return;
    fText = std::move(t);
    if (Window()) Invalidate();
}

const char *BStringView::Text() const { return fText.c_str(); }

void BStringView::SetAlignment(alignment flag) {
    if (flag != B_ALIGN_LEFT && flag != B_ALIGN_RIGHT && flag != B_ALIGN_CENTER) return;
    if (flag == fAlign) return;
    fAlign = flag;
    if (Window()) Invalidate();
}

alignment BStringView::Alignment() const { return fAlign; }

void BStringView::Draw(BRect) {
    if (fText.empty()) return;
    BRect b = Bounds();
    BFont font;
    GetFont(&font);
    float width = font.StringWidth(fText.c_str());
    float x = b.left;
    // Edges are inclusive, hence the + 1: with bounds 0 to 99 and text 41 wide, centred text
    // starts at floor(59 / 2) = 29 and right-aligned text at 59.
    if (fAlign == B_ALIGN_CENTER)
        x = b.left + std::floor((b.Width() + 1 - width) / 2);
    else if (fAlign == B_ALIGN_RIGHT)
        x = b.right + 1 - std::ceil(width);
    DrawString(fText.c_str(), BPoint(x, centred_baseline(&font, b.top, b.Height() + 1)));
}
