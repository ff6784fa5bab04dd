// The command line, read before anything connects to a display.
#pragma once

// Handles the arguments with getopt_long, by GNU conventions ("--" ends the
// options, unique beginnings of long options, bundled short options). None,
// or --hidden alone, starts the program: the result is -1 and *hidden says
// which. Otherwise the result is the status the program ends with: -h or
// --help prints the usage on standard output, -V or --version the name,
// version, copyright and licence (the first of them given wins over
// everything else); --autostart, --no-autostart and --restore-desktop do
// their work; --get, --set, --pause, --resume, --show and --quit talk to the
// running instance (app/Remote.h). A bad option, an operand, or two actions
// together: one line naming it and a pointer to --help on standard error,
// status 2; a malformed key colour: one line, status 2, nothing sent.
int handle_options(int argc, char **argv, bool *hidden);

// The text that --help prints (the manual page says the same).
const char *usage_text();
