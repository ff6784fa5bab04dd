// The vertical colour slider and its mouse poller.
#pragma once
#include <Control.h>

class SHColorControl : public BControl {
public:
    SHColorControl(BPoint where, int32 index);
    virtual ~SHColorControl();

    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void Draw(BRect update);
    virtual void MouseDown(BPoint where);
    virtual void KeyDown(const char *bytes, int32 numBytes);
    virtual void SetValue(int32 value);

private:
    friend int32 mousethread(void *data);
    thread_id poller = 0;
    int32 index;
};

int32 mousethread(void *data);
