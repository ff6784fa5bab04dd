// The application kit's side of the display: the hooks every presenter is
// made with, so that a presenter never calls up into the kits. The headless
// presenter of the tests is made with the same hooks, so in-process tests go
// through the input path the X11 display uses.
#pragma once
#include "display/Presenter.h"

namespace platform {

// Each event becomes a BMessage posted to its window with the fields listed
// in Message.h; a window whose looper is quitting drops it.
void post_input_to_window(BWindow *window, const InputEvent &event);

// Asks the application to quit the normal way (so that its settings are
// saved), as when the display is lost.
void post_quit_to_application();
// Posts a B_SILENT_RELAUNCH to the application: another launch asked it to
// come to the front.
void post_relaunch_to_application();

// post_input_to_window for input, post_quit_to_application for a lost
// connection, post_relaunch_to_application for another launch's request.
PresenterHooks application_presenter_hooks();

}  // namespace platform
