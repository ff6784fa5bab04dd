// The command line, read before anything connects to a display.
#pragma once

// Handles the arguments: --help prints the usage on standard output and
// --version the program's name and version, each giving status 0; anything
// else prints one line naming it and the usage on standard error, status 2.
// Returns -1 when there are no arguments and the program should start.
int handle_options(int argc, char **argv);

// The text that --help prints (the manual page says the same).
const char *usage_text();
