// The command line: one option at a time, each but --hidden ending the
// program before it opens a display, and a usage that the manual page
// repeats.
#include "app/Options.h"

#include <cstdio>
#include <cstring>

#include <Report.h>

#include "app/Autostart.h"
#include "app/Restore.h"
#include "app/SunChoice.h"

#ifndef HALCYRA_VERSION
#error "HALCYRA_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

const char kUsage[] =
    "Usage: halcyra [--hidden | --autostart | --no-autostart | --restore-desktop\n"
    "                | --sun off|auto|LAT,LON | --help | --version]\n"
    "Keep the desktop a colour that drifts through the day.\n"
    "\n"
    "  --hidden           start without showing the window; starting Halcyra\n"
    "                     again shows it\n"
    "  --autostart        start Halcyra hidden at every login, then exit\n"
    "  --no-autostart     stop starting Halcyra at login, then exit\n"
    "  --restore-desktop  write back the desktop settings Halcyra recorded\n"
    "                     before it first changed them, then exit\n"
    "  --sun LAT,LON      let the key times follow the sun at that place (decimal\n"
    "                     degrees, north and east positive): midnight, 6 AM, noon\n"
    "                     and 6 PM become solar midnight, sunrise, solar noon and\n"
    "                     sunset; --sun auto asks the location service (GeoClue)\n"
    "                     for the place; --sun off (the default) keeps the fixed\n"
    "                     times; then exit\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "One Halcyra runs on each display: started again on the same display, it\n"
    "brings the window of the one already running to the front and exits.\n"
    "\n"
    "In the window, Ctrl+Q (or Alt+Q) quits and Ctrl+W (or Alt+W) closes the\n"
    "window, which quits too; Shift+F10 or the Menu key opens the menu.\n"
    "\n"
    "On a high-density screen the window is shown enlarged by a whole number\n"
    "from 1 to 8: HALCYRA_SCALE if set, else GDK_SCALE, else the Xft.dpi\n"
    "resource divided by 96 and rounded; HALCYRA_SCALE=1 keeps it at its own size.\n";

enum class Option { None, Help, Version, Hidden, Autostart, NoAutostart, RestoreDesktop };

Option option_named(const char *arg) {
    static const struct {
        const char *name;
        Option option;
    } kOptions[] = {
        {"-h", Option::Help},
        {"--help", Option::Help},
        {"-V", Option::Version},
        {"--version", Option::Version},
        {"--hidden", Option::Hidden},
        {"--autostart", Option::Autostart},
        {"--no-autostart", Option::NoAutostart},
        {"--restore-desktop", Option::RestoreDesktop},
    };
    for (const auto &o : kOptions)
        if (std::strcmp(arg, o.name) == 0) return o.option;
    return Option::None;
}

int usage_error() {
    std::fputs(kUsage, stderr);
    return 2;
}

int print(const char *text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

const char *usage_text() { return kUsage; }

int handle_options(int argc, char **argv, bool *hidden) {
    *hidden = false;
    if (argc < 2) return -1;
    // --sun takes a value, which may begin with a minus sign: --sun VALUE or
    // --sun=VALUE, alone.
    if (std::strcmp(argv[1], "--sun") == 0 || std::strncmp(argv[1], "--sun=", 6) == 0) {
        const bool joined = argv[1][5] == '=';
        const int extra = joined ? 2 : 3;
        if (!joined && argc < 3) {
            report_trouble("--sun needs off, auto or LAT,LON");
            return 2;
        }
        if (argc > extra) {
            report_trouble("'--sun' takes no other argument, not '%s'", argv[extra]);
            return 2;
        }
        return sun_command(joined ? argv[1] + 6 : argv[2]);
    }
    // Every argument is looked at, the first unknown one named.
    for (int i = 1; i < argc; i++) {
        if (option_named(argv[i]) != Option::None) continue;
        if (argv[i][0] == '-')
            report_trouble("unknown option '%s'", argv[i]);
        else
            report_trouble("unexpected argument '%s'", argv[i]);
        return usage_error();
    }
    if (argc > 2) {
        report_trouble("'%s' takes no other argument, not '%s'", argv[1], argv[2]);
        return usage_error();
    }
    switch (option_named(argv[1])) {
        case Option::Help: return print(kUsage);
        case Option::Version: return print("Halcyra " HALCYRA_VERSION "\n");
        case Option::Hidden: *hidden = true; return -1;
        case Option::Autostart: return autostart_command(true);
        case Option::NoAutostart: return autostart_command(false);
        case Option::RestoreDesktop: return restore_desktop_main();
        case Option::None: break;
    }
    return usage_error();
}
