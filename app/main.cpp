#include "app/Options.h"
#include "app/SHApplication.h"

int main(int argc, char **argv) {
    // --help and --version answer without a display.
    if (int status = handle_options(argc, argv); status >= 0) return status;
    SHApplication app;
    return 0;
}
