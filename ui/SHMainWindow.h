// The main window.
#pragma once
#include <Window.h>

class SHColorControl;

class SHMainWindow : public BWindow {
public:
    SHMainWindow();
    virtual ~SHMainWindow();

    virtual void MessageReceived(BMessage *message);
    virtual bool QuitRequested();
    virtual void ScreenChanged(BRect frame, color_space space);

private:
    BView *slideview = nullptr;
    // Slider i edits channel i % 3 of group i / 3, so slider 16 is channel 1 of group 5.
    SHColorControl *sliders[27] = {};
};
