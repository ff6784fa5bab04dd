#include <Application.h>

#include "app/Options.h"
#include "app/SHApplication.h"
#include "app/Zone.h"

int main(int argc, char **argv) {
    // Before anything else: the standard streams.
    prepare_standard_streams();
    // Before the first localtime(): a zone "file" that is a FIFO would hold
    // it up for good.
    refuse_irregular_zone_file();
    // Every option but --hidden answers without a display, and without
    // catching a signal: Ctrl+C stops it as it stops any command.
    bool hidden = false;
    if (int status = handle_options(argc, argv, &hidden); status >= 0) return status;
    // The application starts: SIGTERM and SIGINT become its quit requests
    // from here on.
    prepare_application_process();
    set_hidden_launch(hidden);
    SHApplication app;
    return 0;
}
