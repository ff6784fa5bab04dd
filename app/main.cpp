#include <Application.h>

#include "app/Options.h"
#include "app/SHApplication.h"
#include "app/Zone.h"

int main(int argc, char **argv) {
    // Before anything else: the standard streams, and SIGTERM from the first
    // moment on.
    prepare_application_process();
    // Before the first localtime(): a zone "file" that is a FIFO would hold
    // it up for good.
    refuse_irregular_zone_file();
    // Every option but --hidden answers without a display.
    bool hidden = false;
    if (int status = handle_options(argc, argv, &hidden); status >= 0) return status;
    set_hidden_launch(hidden);
    SHApplication app;
    return 0;
}
