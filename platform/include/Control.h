// BControl: a view with a value, an enabled state and a message.
//
// SetValue stores the value and redraws only when it changes. The base
// AttachedToWindow takes the parent's view colour and, when no target was
// set, targets the window. The base KeyDown invokes on space and Enter and
// hands other keys to BView (Tab navigation). A disabled control gives up
// the focus and does not take it (Tab passes over it).
#pragma once
#include <string>
#include "Invoker.h"
#include "View.h"

class BControl : public BView, public BInvoker {
public:
    BControl(BRect frame, const char *name, const char *label, BMessage *message, uint32 resizingMode, uint32 flags);
    virtual ~BControl();

    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void MessageReceived(BMessage *message);
    virtual void MakeFocus(bool focused = true);
    virtual void KeyDown(const char *bytes, int32 numBytes);
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage *dragMessage);

    virtual void SetLabel(const char *label);
    const char *Label() const;
    virtual void SetValue(int32 value);
    int32 Value() const;
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const;

    virtual status_t Invoke(BMessage *message = nullptr);
    // A target set here is kept when the control moves to another window.
    virtual status_t SetTarget(const BHandler *handler, const BLooper *looper = nullptr);
    using BInvoker::Target;

protected:
    bool IsTracking() const;
    void SetTracking(bool tracking);

private:
    std::string fLabel;
    int32 fValue = 0;
    bool fEnabled = true;
    bool fTracking = false;
    bool fTargetIsWindow = false;  // the target was chosen by AttachedToWindow
};
