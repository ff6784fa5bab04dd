// BButton: a bevelled push button; the default one has a dark ring and also
// answers Enter.
#include "Button.h"

#include <cmath>

#include "Window.h"
#include "interface/Deliver.h"
#include "interface/Look.h"

using namespace platform::look;

namespace {
constexpr float kDefaultRing = 3;  // the ring of the default button, inside the frame
constexpr float kUsualWidth = 75;
}  // namespace

BButton::BButton(BRect frame, const char *name, const char *label, BMessage *message, uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags) {}

BButton::~BButton() = default;

// Either pointer may be null. A label 40.2 wide gives 41 + 20 = 61, raised to 75, or 81 with the
// ring of a default button. Nothing is resized here.
void BButton::GetPreferredSize(float *width, float *height) {
    BFont font;
    GetFont(&font);
    float extra = fDefault ? 2 * kDefaultRing : 0;
    if (width) *width = std::fmax(kUsualWidth, std::ceil(font.StringWidth(Label())) + 20) + extra;
    if (height) *height = line_height(&font) + 10 + extra;
}

void BButton::Draw(BRect) {
    BRect r = Bounds();
    BFont font;
    GetFont(&font);
    if (fDefault) {
        SetHighColor(IsEnabled() ? kDarkShadow : kShadow);
        StrokeRect(r);
        // The ring is a single line at the edge; the inset leaves two pixels of the view's colour
        // between it and the button's face.
        r.InsetBy(kDefaultRing, kDefaultRing);
    }
    // A default button in a very small frame has nothing left after the inset.
    if (!r.IsValid()) return;
    bool down = fPressed && IsEnabled();
    rgb_color face = down ? kButtonPressed : kButtonFace;
    SetHighColor(face);
    FillRect(r);
    SetHighColor(IsEnabled() ? kDarkShadow : kShadow);
    StrokeRect(r);
    if (r.Width() >= 3 && r.Height() >= 3) {
        BRect in = r.InsetByCopy(1, 1);
        // Swapping the light and dark edges makes the pressed button look sunken.
        SetHighColor(down ? kShadow : kLight);
        StrokeLine(in.LeftTop(), in.RightTop());
        StrokeLine(in.LeftTop(), in.LeftBottom());
        SetHighColor(down ? kLight : tint(kButtonFace, 0.75f));
        StrokeLine(in.LeftBottom(), in.RightBottom());
        StrokeLine(in.RightTop(), in.RightBottom());
    }
    float w = font.StringWidth(Label());
    float x = r.left + std::floor((r.Width() + 1 - w) / 2);
    float baseline = centred_baseline(&font, r.top, r.Height() + 1);
    SetLowColor(face);
    SetHighColor(IsEnabled() ? kText : kDisabledText);
    DrawString(Label(), BPoint(x, baseline));
    if (IsFocus()) {
        // The focus line sits under the label but no lower than bottom - 2, clear of the bevel at
        // bottom - 1 and the outline at bottom.
        float y = std::fmin(baseline + 2, r.bottom - 2);
        SetHighColor(kFocus);
        StrokeLine(BPoint(x, y), BPoint(x + std::ceil(w) - 1, y));
    }
}

void BButton::MouseDown(BPoint) {
    if (!IsEnabled()) return;
    fPressed = true;
    SetTracking(true);
    Invalidate();
}

// Acts only on a press that began on this button. Releasing outside the bounds cancels it, and the
// enabled state is checked again as it may have changed meanwhile. The pressed state is cleared
// before invoking.
void BButton::MouseUp(BPoint where) {
    if (!IsTracking()) return;
    SetTracking(false);
    fPressed = false;
    Invalidate();
    if (IsEnabled() && Bounds().Contains(where)) platform::invoke_control(this);
}

void BButton::KeyDown(const char *bytes, int32 numBytes) {
    if (numBytes == 1 && (bytes[0] == B_SPACE || bytes[0] == B_ENTER)) {
        // A disabled button still swallows Space and Enter, without invoking or passing them on.
        if (IsEnabled()) platform::invoke_control(this);
        return;
    }
    BControl::KeyDown(bytes, numBytes);
}

// Changes only this button; another default button in the window keeps its flag. The Window()
// check allows the call before attaching, as BAlert does when measuring.
void BButton::MakeDefault(bool flag) {
    if (flag == fDefault) return;
    fDefault = flag;
    if (Window()) Invalidate();
}

bool BButton::IsDefault() const { return fDefault; }
