// Turns a presenter's decoded events into the messages windows receive.
#include "Application.h"
#include "Message.h"
#include "OS.h"
#include "Point.h"
#include "Window.h"
#include "app/DisplayHooks.h"

namespace platform {

void post_input_to_window(BWindow *window, const InputEvent &event) {
    if (!window) return;
    BMessage message(event.what);
    message.AddInt64("when", system_time());
    switch (event.what) {
        case B_MOUSE_DOWN:
        case B_MOUSE_UP:
        case B_MOUSE_MOVED:
            message.AddPoint("where", event.where);
            message.AddPoint("screen_where", event.screenWhere);
            message.AddInt32("buttons", event.buttons);
            message.AddInt32("modifiers", event.modifiers);
            if (event.what == B_MOUSE_DOWN) message.AddInt32("clicks", event.clicks);
            break;
        case B_KEY_DOWN:
        case B_KEY_UP:
            message.AddString("bytes", event.bytes.c_str());
            message.AddInt32("raw_char", event.rawChar);
            message.AddInt32("key", event.key);
            message.AddInt32("modifiers", event.modifiers);
            break;
        case B_WINDOW_ACTIVATED: message.AddBool("active", event.active); break;
        case B_SCREEN_CHANGED:
            message.AddRect("frame", event.frame);
            message.AddInt32("mode", event.mode);
            break;
        default: break;
    }
    // A window is a looper; the conversion needs its class, no call into the
    // interface kit. A window whose looper is quitting takes no more
    // messages: its input has nowhere to go and is dropped.
    BLooper *looper = window;
    (void)looper->PostMessage(&message);
}

void post_quit_to_application() {
    // Refused only when the application is quitting already.
    if (be_app) (void)be_app->PostMessage(B_QUIT_REQUESTED);
}

void post_relaunch_to_application() {
    if (be_app) (void)be_app->PostMessage(B_SILENT_RELAUNCH);
}

PresenterHooks application_presenter_hooks() {
    return PresenterHooks{post_input_to_window, post_quit_to_application, post_relaunch_to_application};
}

}  // namespace platform
