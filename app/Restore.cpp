// halcyra --restore-desktop, in a build that records nothing to restore.
#include "app/Restore.h"

#include <Report.h>

int restore_desktop_main() {
    report_trouble("restoring the desktop is not available in this build");
    return 1;
}
