// halcyra --restore-desktop.
#include "app/Restore.h"

#include <Application.h>

#include "app/SHApplication.h"

// Passes the application signature on and returns the result unchanged.
int restore_desktop_main() { return restore_desktop_settings(kSignature); }
