// BAlert: a small window with an icon, a text (line feeds break lines) and
// up to three buttons, the last one the default (Enter). Go() without an
// invoker shows it and returns at once; the alert deletes itself when a
// button is pressed.
#pragma once
#include "Window.h"

class BInvoker;

class BAlert : public BWindow {
public:
    BAlert(const char *title, const char *text, const char *button0, const char *button1 = nullptr,
           const char *button2 = nullptr, button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);
    virtual ~BAlert();

    // Go() shows the alert and returns at once (-1; the choice is not waited
    // for); Go(invoker) does the same and sends the invoker's message with an
    // int32 "which" (the button index) when a button is pressed.
    int32 Go();
    status_t Go(BInvoker *invoker);

    virtual void MessageReceived(BMessage *message);
    virtual void DispatchMessage(BMessage *message, BHandler *target);
    const char *Text() const;
    int32 CountButtons() const;
    const char *ButtonLabel(int32 index) const;

private:
    struct AlertData;
    AlertData *fAlert;
};
