// The names an X client gives itself: its class in WM_CLASS, and the
// selections a single-launch application holds on its display.
#pragma once
#include <string>

namespace platform {

// The name an instance claims on its display for its user: the signature in
// capitals with every character but letters and digits as '_', the user id
// and the screen, as "_BE_APP_APPLICATION_X_VND_EXAMPLE_U1000_S0". Empty for
// an empty signature (which cannot be told apart from another one).
std::string instance_name(const std::string &signature, unsigned long uid, int screen);

// The name an instance also claims for the whole display, whatever the user:
// "_BE_DISPLAY_APPLICATION_X_VND_EXAMPLE_S0". It never equals an
// instance_name. Empty for an empty signature.
std::string display_instance_name(const std::string &signature, int screen);

// The property (CARDINAL, 32 bits) on the window that owns an instance's
// names, holding the user id of the process the window belongs to.
inline constexpr char kInstanceUserProperty[] = "_BE_APP_UID";

// How the program calls itself to the user: its process name with a
// capital, as in its windows' class ("Halcyra").
std::string program_display_name(const char *processName);

}  // namespace platform
