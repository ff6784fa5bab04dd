// The command line, read before anything connects to a display.
#pragma once

// Handles the arguments. None, or --hidden alone, starts the program: the
// result is -1 and *hidden says which. -h or --help prints the usage on
// standard output, -V or --version the program's name and version;
// --autostart, --no-autostart and --restore-desktop do their work; each of
// these ends the program with the result as its status. Anything else, or
// any argument beside one of them, prints one line naming it and the usage
// on standard error: status 2.
int handle_options(int argc, char **argv, bool *hidden);

// The text that --help prints (the manual page says the same).
const char *usage_text();
