// BRadioButton: a round button and its label; one of a group of siblings.
#include "RadioButton.h"

#include <cmath>

#include "Window.h"
#include "interface/Deliver.h"
#include "interface/Look.h"

using namespace platform::look;

namespace {

constexpr float kDiameter = 12;  // the round button, in pixels
constexpr float kLabelGap = 6;   // between the button and the label

float preferred_height(const BFont *font) { return std::fmax(line_height(font) + 2, kDiameter + 2); }

// A frame too short for the label grows downwards to its preferred height.
BRect grown(BRect frame) {
    // A BRect's Height is bottom minus top, one less than its rows of pixels, hence the + 1 here
    // and the - 1 below. With a need of 16, a frame from 10 to 20 has 11 rows and gets the bottom
    // 10 + 16 - 1 = 25.
    float need = preferred_height(be_plain_font);
    if (frame.Height() + 1 < need) frame.bottom = frame.top + need - 1;
    return frame;
}

}  // namespace

BRadioButton::BRadioButton(BRect frame, const char *name, const char *label, BMessage *message, uint32 resizingMode,
                           uint32 flags)
    : BControl(grown(frame), name, label, message, resizingMode, flags) {}

BRadioButton::~BRadioButton() = default;

void BRadioButton::GetPreferredSize(float *width, float *height) {
    BFont font;
    GetFont(&font);
    if (width) *width = std::ceil(kDiameter + kLabelGap + font.StringWidth(Label()) + 2);
    if (height) *height = preferred_height(&font);
}

void BRadioButton::Draw(BRect) {
    BRect b = Bounds();
    BFont font;
    GetFont(&font);
    float h = b.Height() + 1;
    // Rounding down keeps the circle on whole pixels when the spare height is odd. In bounds 20
    // pixels high that start at 0, top is (20 - 12) / 2 = 4 and the circle takes rows 4 to 15.
    float top = b.top + std::floor((h - kDiameter) / 2);
    BRect circle(b.left + 1, top, b.left + kDiameter, top + kDiameter - 1);
    bool on = Value() != B_CONTROL_OFF;

    rgb_color ground = ViewColor();
    SetHighColor(IsEnabled() ? kLight : tint(ground, 1.3f));
    FillEllipse(circle);
    SetHighColor(IsEnabled() ? kDarkShadow : kShadow);
    StrokeEllipse(circle);
    if (on) {
        SetHighColor(IsEnabled() ? kText : kShadow);
        FillEllipse(circle.InsetByCopy(3, 3));
    }

    float x = b.left + kDiameter + kLabelGap;
    float baseline = centred_baseline(&font, b.top, h);
    SetLowColor(ground);
    SetHighColor(IsEnabled() ? kText : kDisabledText);
    DrawString(Label(), BPoint(x, baseline));
    if (IsFocus()) {
        float w = std::ceil(font.StringWidth(Label()));
        float y = std::fmin(baseline + 2, b.bottom);
        SetHighColor(kFocus);
        StrokeLine(BPoint(x, y), BPoint(x + w - 1, y));
    }
}

void BRadioButton::AttachedToWindow() {
    BControl::AttachedToWindow();
    // Joining a group while on: the newcomer's state wins.
    if (Value() != B_CONTROL_OFF) {
        // SetValue returns early on an unchanged value, so the base class first puts the button
        // off without touching the siblings. Setting the saved value again then counts as a change
        // and turns them off.
        int32 v = Value();
        BControl::SetValue(B_CONTROL_OFF);
        SetValue(v);
    }
}

void BRadioButton::MouseDown(BPoint) {
    if (!IsEnabled()) return;
    // The value changes first, so the siblings are off by the time the control is invoked. A press
    // on a button that is already on changes nothing but still invokes it.
    SetValue(B_CONTROL_ON);
    platform::invoke_control(this);
}

void BRadioButton::KeyDown(const char *bytes, int32 numBytes) {
    if (numBytes == 1 && (bytes[0] == B_SPACE || bytes[0] == B_ENTER)) {
        // A disabled button swallows these two keys; it doesn't hand them on to BControl.
        if (!IsEnabled()) return;
        SetValue(B_CONTROL_ON);
        platform::invoke_control(this);
        return;
    }
    BControl::KeyDown(bytes, numBytes);
}

void BRadioButton::SetValue(int32 value) {
    if (value != B_CONTROL_OFF) value = B_CONTROL_ON;
    if (value == Value()) return;
    BControl::SetValue(value);
    if (value == B_CONTROL_OFF) return;
    // Turn the other radio buttons among the siblings off.
    BView *parent = Parent();
    BWindow *window = Window();
    // The group is the parent's children or, for a view directly in a window, the window's. With
    // neither the count is 0, and AttachedToWindow clears the siblings later.
    int32 count = parent ? parent->CountChildren() : window ? window->CountChildren() : 0;
    for (int32 i = 0; i < count; ++i) {
        BView *sibling = parent ? parent->ChildAt(i) : window->ChildAt(i);
        if (sibling == this) continue;
        // The nested call passes off and so returns before this loop: the recursion goes one level
        // deep and can't come back to this button.
        if (auto *radio = dynamic_cast<BRadioButton *>(sibling); radio && radio->Value() != B_CONTROL_OFF)
            radio->SetValue(B_CONTROL_OFF);
    }
}

void BRadioButton::SetLabel(const char *label) { BControl::SetLabel(label); }
