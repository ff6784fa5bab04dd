// halcyra --restore-desktop.
#include "app/Restore.h"

#include <Application.h>
#include <Report.h>

#include "app/Remote.h"
#include "app/SHApplication.h"

int restore_desktop_main() {
    // The running lock (restore_desktop_settings) needs no bus; the service
    // also finds an instance whose runtime and state directories are not
    // this shell's.
    if (remote_instance_answers()) {
        report_trouble(
            "Halcyra is running in this session and would set its colour again: quit it first, then restore");
        return 1;
    }
    return restore_desktop_settings(kSignature);
}
