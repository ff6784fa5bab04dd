// halcyra --restore-desktop: puts back the desktop settings Halcyra recorded
// before it first changed them, then ends.
#pragma once

// Runs the command; its result is the program's exit status.
int restore_desktop_main();
