// Launch flags: one instance of an application per display.
//
// An application whose executable carries B_SINGLE_LAUNCH or
// B_EXCLUSIVE_LAUNCH (platform/storage/Resources.h) claims, as it starts, two
// names on its display (platform/x11/Names.h): one made from its signature,
// the user and the screen, and one from the signature and the screen alone,
// which says that the display -- its windows' screen and its desktop -- is
// held, and by which user. A second start of the same user finds its name
// taken, asks the instance that holds it to bring its window to the front,
// says so and ends with status 0; another user's start finds the display
// held, says by whom and ends with status 0 too. Either ends in
// BApplication's constructor, before its ReadyToRun, so it reads and writes
// nothing of its own. The display frees
// the names as soon as the holder's connection closes, however it ended.
#pragma once
#include <string>

namespace platform {

// What a launch comes to.
enum class LaunchOutcome {
    Run,        // the application runs, holding its names when it claimed them
    EndAtOnce,  // another instance holds the display, and the line saying so
                // has been printed: the application ends with status 0
};

// Called by BApplication's constructor once the display is open: when the
// launch flags allow one instance and another one of the same user holds
// the names, has it activated (unless this is a hidden launch,
// set_hidden_launch in Application.h), prints "<Name> is already running on
// this display" on standard output and says EndAtOnce; when another user's
// instance holds the display, prints "<Name> of another user (uid N) already
// holds the desktop of this display" and says EndAtOnce. Otherwise says Run;
// a hidden launch then has the display hold its windows off the screen.
// Whether another instance runs is told from the display alone: nothing of
// the application is read or written.
LaunchOutcome enforce_launch_flags(const char *signature);

// Whether set_hidden_launch asked for a hidden launch.
bool hidden_launch();

}  // namespace platform
