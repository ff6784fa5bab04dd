// BRadioButton: a round button with a label. Siblings that are radio
// buttons are exclusive: turning one on turns the others off. Picking one
// (click, or space/Enter with the focus) turns it on and invokes. A frame of
// zero height grows to the height its label needs.
#pragma once
#include "Control.h"

class BRadioButton : public BControl {
public:
    BRadioButton(BRect frame, const char *name, const char *label, BMessage *message,
                 uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    virtual ~BRadioButton();

    virtual void Draw(BRect updateRect);
    virtual void AttachedToWindow();
    virtual void MouseDown(BPoint where);
    virtual void KeyDown(const char *bytes, int32 numBytes);
    virtual void SetValue(int32 value);
    virtual void SetLabel(const char *label);
    virtual void GetPreferredSize(float *width, float *height);
};
