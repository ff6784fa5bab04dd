#include <Application.h>

#include "app/Options.h"
#include "app/SHApplication.h"

int main(int argc, char **argv) {
    // Before anything else: the standard streams, and SIGTERM from the first
    // moment on.
    prepare_application_process();
    // --help and --version answer without a display.
    if (int status = handle_options(argc, argv); status >= 0) return status;
    SHApplication app;
    return 0;
}
