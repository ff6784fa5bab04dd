// The command line: two options, each ending the program before it opens a
// display, and a usage that the manual page repeats.
#include "app/Options.h"

#include <cstdio>
#include <cstring>

#include <Report.h>

#ifndef HALCYRA_VERSION
#error "HALCYRA_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

const char kUsage[] =
    "Usage: halcyra [--help | --version]\n"
    "Keep the desktop a colour that drifts through the day.\n"
    "\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "One Halcyra runs on each display: started again on the same display, it\n"
    "brings the window of the one already running to the front and exits.\n"
    "\n"
    "On a high-density screen the window is shown enlarged by a whole number\n"
    "from 1 to 8: HALCYRA_SCALE if set, else GDK_SCALE, else the Xft.dpi\n"
    "resource divided by 96 and rounded; HALCYRA_SCALE=1 keeps it at its own size.\n";

}  // namespace

const char *usage_text() { return kUsage; }

int handle_options(int argc, char **argv) {
    // The first argument decides, as with the usual option parsers: an option
    // that ends the program ends it before the rest is looked at.
    if (argc < 2) return -1;
    const char *arg = argv[1];
    if (std::strcmp(arg, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::fputs("Halcyra " HALCYRA_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg[0] == '-')
        report_trouble("unknown option '%s'", arg);
    else
        report_trouble("unexpected argument '%s'", arg);
    std::fputs(kUsage, stderr);
    return 2;
}
