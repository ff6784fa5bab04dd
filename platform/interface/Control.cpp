// BControl: value, enabled state, label and the message it sends.
#include "Control.h"

#include "InterfaceDefs.h"
#include "OS.h"
#include "Window.h"
#include "interface/Deliver.h"

BControl::BControl(BRect frame, const char *name, const char *label, BMessage *message, uint32 resizingMode,
                   uint32 flags)
    : BView(frame, name, resizingMode, flags), BInvoker(message, nullptr), fLabel(label ? label : "") {}

BControl::~BControl() = default;

void BControl::AttachedToWindow() {
    if (BView *parent = Parent()) {
        SetViewColor(parent->ViewColor());
        SetLowColor(parent->ViewColor());
    }
    if (!Target() || fTargetIsWindow) {
        BInvoker::SetTarget(Window());
        fTargetIsWindow = true;
    }
}

void BControl::DetachedFromWindow() {
    // A default target belongs to the window being left.
    if (fTargetIsWindow) {
        BInvoker::SetTarget(nullptr, nullptr);
        fTargetIsWindow = false;
    }
}

status_t BControl::SetTarget(const BHandler *handler, const BLooper *looper) {
    fTargetIsWindow = false;
    return BInvoker::SetTarget(handler, looper);
}

void BControl::MessageReceived(BMessage *message) { BView::MessageReceived(message); }

// BView redraws the view when its focus changes; Draw shows the focus. A
// disabled control takes no keys, so it never holds the focus.
void BControl::MakeFocus(bool focused) {
    if (focused && !IsEnabled()) return;
    BView::MakeFocus(focused);
}

void BControl::KeyDown(const char *bytes, int32 numBytes) {
    // Space and Enter invoke; the value is the subclass's business (a
    // slider's value must not jump because a key was pressed).
    if (numBytes == 1 && (bytes[0] == B_SPACE || bytes[0] == B_ENTER)) {
        if (IsEnabled()) platform::invoke_control(this);
        return;
    }
    BView::KeyDown(bytes, numBytes);
}

void BControl::MouseDown(BPoint where) { BView::MouseDown(where); }
void BControl::MouseUp(BPoint where) { BView::MouseUp(where); }
void BControl::MouseMoved(BPoint where, uint32 transit, const BMessage *dragMessage) {
    BView::MouseMoved(where, transit, dragMessage);
}

void BControl::SetLabel(const char *label) {
    std::string text = label ? label : "";
    if (text == fLabel) return;
    fLabel = std::move(text);
    if (Window()) Invalidate();
}

const char *BControl::Label() const { return fLabel.c_str(); }

void BControl::SetValue(int32 value) {
    if (value == fValue) return;
    fValue = value;
    if (Window()) Invalidate();
}

int32 BControl::Value() const { return fValue; }

void BControl::SetEnabled(bool enabled) {
    if (enabled == fEnabled) return;
    fEnabled = enabled;
    if (!enabled && IsFocus()) MakeFocus(false);
    if (Window()) Invalidate();
}

bool BControl::IsEnabled() const { return fEnabled; }

status_t BControl::Invoke(BMessage *message) {
    BMessage *m = message ? message : Message();
    if (!m) return B_BAD_VALUE;
    BMessage copy(*m);
    copy.AddInt64("when", system_time());
    copy.AddPointer("source", this);
    return BInvoker::Invoke(&copy);
}

bool BControl::IsTracking() const { return fTracking; }
void BControl::SetTracking(bool tracking) { fTracking = tracking; }

status_t platform::invoke_control(BControl *control) {
    std::string what = std::string("control \"") + control->Label() + "\"";
    return invoke_and_report(control, nullptr, what.c_str());
}
