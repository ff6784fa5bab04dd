// The names an X client gives itself: its class in WM_CLASS, and the
// selection a single-launch application holds on its display.
#pragma once
#include <string>

namespace platform {

// The name an instance claims on its display: the signature in capitals with
// every character but letters and digits as '_', the user id and the screen,
// as "_BE_APP_APPLICATION_X_VND_EXAMPLE_U1000_S0". Empty for an empty
// signature (which cannot be told apart from another one).
std::string instance_name(const std::string &signature, unsigned long uid, int screen);

// How the program calls itself to the user: its process name with a
// capital, as in its windows' class ("Halcyra").
std::string program_display_name(const char *processName);

}  // namespace platform
