// Telling the user about trouble they would not otherwise see.
//
// Every failure that has no window of its own to show it in (a save that
// failed at quit, a grab the server refused, a desktop that cannot be driven)
// is one line on standard error, prefixed with the program's name:
//     halcyra: cannot save settings: Permission denied
// With HALCYRA_DEBUG=1 in the environment, report_debug adds lines about the
// choices the kit made (which desktop back end, and why).
#pragma once
#include <string>
#include <string_view>

// One line on standard error, "NAME: " + the formatted text (a line feed is
// added). The line is written with a single write, so lines of several
// threads never interleave.
void report_trouble(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As report_trouble, but only when HALCYRA_DEBUG is set to 1.
void report_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether HALCYRA_DEBUG=1 (read once).
bool debug_reports_enabled();

// Bytes from outside the program (a file's contents, an environment
// variable) made safe to put in a line of report_trouble: control
// characters (C0, DEL and C1, raw or UTF-8 encoded) and bytes that are not
// UTF-8 become \xNN, and a backslash becomes \\, so that nothing read can
// move the cursor, clear the terminal or pass for a line of its own. Valid
// UTF-8 text is kept as it is.
std::string printable(std::string_view bytes);
