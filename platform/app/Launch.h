// Launch flags: one instance of an application per display and user.
//
// An application whose executable carries B_SINGLE_LAUNCH or
// B_EXCLUSIVE_LAUNCH (platform/storage/Resources.h) claims, as it starts, a
// name on its display made from its signature, the user and the screen
// (platform/x11/Names.h). A second start finds the name taken, asks the
// instance that holds it to bring its window to the front, says so and ends
// with status 0 -- before its ReadyToRun, so it reads and writes nothing of its own. The display frees
// the name as soon as the holder's connection closes, however it ended.
#pragma once
#include <string>

namespace platform {

// Called by BApplication's constructor once the display is open: when the
// launch flags allow one instance and another one holds the name, has it
// activated (unless this is a hidden launch, set_hidden_launch in
// Application.h), prints "<Name> is already running on this display" on
// standard output and exits with status 0. Otherwise returns (the
// application then holds the name, when it claimed one); a hidden launch
// has the display hold its windows off the screen.
void enforce_launch_flags(const char *signature);

// Whether set_hidden_launch asked for a hidden launch.
bool hidden_launch();

}  // namespace platform
