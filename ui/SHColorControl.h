// The vertical colour slider and its mouse poller.
#pragma once
#include <atomic>

#include <Control.h>
#include <OS.h>

class BWindow;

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
    // The window the running poller locks, fixed when it is started.
    BWindow *pollwindow = nullptr;
    // Set while the slider leaves its window: a poller waiting for the
    // window's lock gives up instead of waiting for ever.
    std::atomic<bool> removing{false};
};

int32 mousethread(void *data);
