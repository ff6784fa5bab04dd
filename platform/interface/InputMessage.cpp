// Turns a presenter's decoded input into the messages windows receive.
#include "Message.h"
#include "OS.h"
#include "Point.h"
#include "Window.h"
#include "display/Presenter.h"

namespace platform {

void post_input_to_window(BWindow *window, const InputEvent &event) {
    if (!window) return;
    BMessage message(event.what);
    switch (event.what) {
        case B_MOUSE_DOWN:
        case B_MOUSE_UP:
        case B_MOUSE_MOVED:
            message.AddInt64("when", system_time());
            message.AddPoint("where", event.where);
            message.AddPoint("screen_where", event.screenWhere);
            message.AddInt32("buttons", event.buttons);
            message.AddInt32("modifiers", event.modifiers);
            if (event.what == B_MOUSE_DOWN) message.AddInt32("clicks", event.clicks);
            break;
        case B_KEY_DOWN:
        case B_KEY_UP:
            message.AddInt64("when", system_time());
            message.AddString("bytes", event.bytes.c_str());
            message.AddInt32("raw_char", event.rawChar);
            message.AddInt32("key", event.key);
            message.AddInt32("modifiers", event.modifiers);
            break;
        case B_WINDOW_ACTIVATED: message.AddBool("active", event.active); break;
        default: break;
    }
    // A window whose looper is quitting takes no more messages: its input
    // has nowhere to go and is dropped.
    if (window->PostMessage(&message) != B_OK) return;
}

}  // namespace platform
