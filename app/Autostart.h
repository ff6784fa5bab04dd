// Starting at login: the XDG autostart entry halcyra.desktop in the user's
// autostart directory, $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// XDG_CONFIG_HOME is unset or not an absolute path), which starts this very
// program with --hidden.
#pragma once
#include <string>

extern const char kAutostartFileName[];  // "halcyra.desktop"

// One argument of an entry's Exec key as the file holds it: quoted where it
// holds a character the Desktop Entry format reserves, '%' doubled, and the
// file's own escapes applied. The argument holds no control character.
std::string exec_argument(const std::string &argument);

// The entry for the program at the absolute path program.
std::string autostart_entry(const std::string &program);

// --autostart (enable true) writes the entry, replacing one that is there,
// in a single step; --no-autostart removes it. Either says what it did in
// one line on standard output and gives status 0, or says why it could not
// in one line on standard error and gives status 1. Needs no display.
int autostart_command(bool enable);
