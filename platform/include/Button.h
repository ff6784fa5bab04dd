// BButton: a push button; the default button also answers Enter.
#pragma once
#include "Control.h"

// Adds push-button drawing, sizing, mouse and key handling to BControl, which holds the label,
// value, enabled state and message; the button's own state is just whether it is the default and
// whether it is pressed.
class BButton : public BControl {
public:
    BButton(BRect frame, const char *name, const char *label, BMessage *message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    virtual ~BButton();

    virtual void Draw(BRect updateRect);
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    virtual void KeyDown(const char *bytes, int32 numBytes);
    virtual void MakeDefault(bool flag);
    bool IsDefault() const;
    virtual void GetPreferredSize(float *width, float *height);

private:
    bool fDefault = false;
    bool fPressed = false;
};
