// The main window.
#pragma once
#include <Window.h>

#include <atomic>

class SHColorControl;

class SHMainWindow : public BWindow {
public:
    SHMainWindow();
    virtual ~SHMainWindow();

    virtual void MessageReceived(BMessage *message);
    virtual bool QuitRequested();
    virtual void ScreenChanged(BRect frame, color_space space);

    // Closing hides the window instead of quitting (a hidden start).
    void HideOnClose(bool hide);

private:
    BView *slideview = nullptr;
    SHColorControl *sliders[27] = {};
    std::atomic<bool> hideOnClose{false};
};
