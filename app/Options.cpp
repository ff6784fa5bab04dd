// The command line, read with getopt_long as GNU programs read theirs: "--"
// ends the options, a long option may be shortened to any unique beginning,
// short options bundle. Every option but --hidden ends the program before it
// opens a display; the usage is what the manual page repeats.
#include "app/Options.h"

#include <getopt.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Report.h>

#include "app/Autostart.h"
#include "app/Remote.h"
#include "app/Restore.h"
#include "app/SunChoice.h"

#ifndef HALCYRA_VERSION
#error "HALCYRA_VERSION comes from the project's version in CMakeLists.txt"
#endif
#ifndef HALCYRA_BUG_ADDRESS
#error "HALCYRA_BUG_ADDRESS comes from CMakeLists.txt"
#endif

namespace {

// This text is not built from kLongOptions, so an option added to the table has to be added here
// by hand. HALCYRA_BUG_ADDRESS, like HALCYRA_VERSION below, must expand to a string literal, since
// the compiler joins it to the literals beside it.
const char kUsage[] =
    "Usage: halcyra [--hidden]\n"
    "  or:  halcyra --get | --set KEY=#RRGGBB... | --pause | --resume | --show | --quit\n"
    "  or:  halcyra --autostart | --no-autostart | --restore-desktop\n"
    "  or:  halcyra --sun off|auto|LAT,LON | --help | --version\n"
    "Keep the desktop a colour that drifts through the day.\n"
    "\n"
    "  --hidden           start without showing the window; starting Halcyra\n"
    "                     again shows it, and closing the window hides it\n"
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
    "To the Halcyra running in this session (no display needed):\n"
    "  --get              print the colour of now, the key colours, the mode,\n"
    "                     whether it is paused, the key times by the sun and\n"
    "                     today's four key times, one per line\n"
    "  --set KEY=#RRGGBB  set a key colour (midnight, sunrise, noon or sunset)\n"
    "                     as its sliders would; may be given more than once\n"
    "  --pause            leave the desktop alone until --resume or the end\n"
    "  --resume           put the colour of now back on the desktop\n"
    "  --show             show its window\n"
    "  --quit             quit it, saving its settings\n"
    "These exit with status 1 when no Halcyra runs, 2 for a malformed argument.\n"
    "\n"
    "One Halcyra runs on each display: started again on the same display, it\n"
    "brings the window of the one already running to the front and exits.\n"
    "\n"
    "In the window, Ctrl+Q (or Alt+Q) quits and Ctrl+W (or Alt+W) closes the\n"
    "window, which quits too unless Halcyra was started with --hidden;\n"
    "Shift+F10 or the Menu key opens the menu.\n"
    "\n"
    "On a high-density screen the window is shown enlarged by a whole number\n"
    "from 1 to 8: HALCYRA_SCALE if set, else GDK_SCALE, else the Xft.dpi\n"
    "resource divided by 96 and rounded; HALCYRA_SCALE=1 keeps it at its own size.\n"
    "\n"
    "Report bugs to: <" HALCYRA_BUG_ADDRESS ">\n";

const char kVersion[] = "Halcyra " HALCYRA_VERSION
                        "\n"
                        "Copyright (c) 2026 The Halcyra developers\n"
                        "License MIT: <https://opensource.org/licenses/MIT>.\n"
                        "This is free software: you are free to change and redistribute it.\n"
                        "There is NO WARRANTY, to the extent permitted by law.\n";

// What the command line asks for; each but Start ends the program.
enum class Action {
    // No entry of kLongOptions maps to Start; handle_options also uses it to mean that no action
    // has been seen yet.
    Start,
    // Goes on into the program just as Start does, with -1 as the result; the difference is that
    // *hidden becomes true.
    Hidden,
    Help,
    Version,
    Autostart,
    NoAutostart,
    RestoreDesktop,
    Sun,
    Get,
    Set,
    Pause,
    Resume,
    Show,
    Quit
};

// Numbering starts at 256, above every character code, so that a long option without a short form
// cannot be mistaken for 'h', 'V' or the '?' and ':' that getopt_long returns for errors.
enum { kHidden = 256, kAutostart, kNoAutostart, kRestoreDesktop, kSun, kGet, kSet, kPause, kResume, kShow, kQuit };

// With a null flag pointer getopt_long returns the last member of the entry, which action_of turns
// into an Action. The all-zero entry must stay last: getopt_long, options_beginning and name_of
// all stop there.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"hidden", no_argument, nullptr, kHidden},
    {"autostart", no_argument, nullptr, kAutostart},
    {"no-autostart", no_argument, nullptr, kNoAutostart},
    {"restore-desktop", no_argument, nullptr, kRestoreDesktop},
    // Its value may begin with a minus sign: --sun -33.9,18.4 takes it.
    {"sun", required_argument, nullptr, kSun},
    {"get", no_argument, nullptr, kGet},
    {"set", required_argument, nullptr, kSet},
    {"pause", no_argument, nullptr, kPause},
    {"resume", no_argument, nullptr, kResume},
    {"show", no_argument, nullptr, kShow},
    {"quit", no_argument, nullptr, kQuit},
    {nullptr, 0, nullptr, 0},
};

// Takes the codes that getopt_long returns for accepted options. A code without a case of its own
// comes out as Quit, so a new option needs a case here as well as a row in the table.
Action action_of(int code) {
    switch (code) {
        case 'h': return Action::Help;
        case 'V': return Action::Version;
        case kHidden: return Action::Hidden;
        case kAutostart: return Action::Autostart;
        case kNoAutostart: return Action::NoAutostart;
        case kRestoreDesktop: return Action::RestoreDesktop;
        case kSun: return Action::Sun;
        case kGet: return Action::Get;
        case kSet: return Action::Set;
        case kPause: return Action::Pause;
        case kResume: return Action::Resume;
        case kShow: return Action::Show;
        default: return Action::Quit;
    }
}

// A bad option: one line naming it and where to look, status 2.
int usage_error(const std::string &line) {
    // The line quotes what the user typed, so it is passed as an argument and not as the format: a
    // '%' in it stays plain text.
    report_trouble("%s", line.c_str());
    std::fputs("Try 'halcyra --help' for more information.\n", stderr);
    return 2;
}

// The long options that begin with name (up to an '='), as getopt_long
// matches them.
std::vector<std::string> options_beginning(const std::string &arg) {
    // The "--" is cut off, and so is everything from the '=' on. For "--se=x" the '=' is at 4, so
    // 4 - 2 = 2 characters are taken from position 2: "se".
    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    std::vector<std::string> found;
    for (const option *o = kLongOptions; o->name; o++) {
        // A name given in full is the sole answer, whatever was collected before it.
        if (name == o->name) return {o->name};
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) found.push_back(o->name);
    }
    return found;
}

// What getopt_long refused, said as GNU programs say it.
std::string refused(const char *arg, int optopt_seen, bool missing) {
    // A null arg becomes an empty string and so takes the short-option way at the end.
    const std::string a = arg ? arg : "";
    if (a.rfind("--", 0) == 0) {
        const std::vector<std::string> matches = options_beginning(a);
        const std::string name = a.substr(0, a.find('='));
        // Tested before the matches are counted: a missing argument means that getopt_long did
        // recognise the option, even when it was shortened.
        if (missing) return "option '" + name + "' requires an argument";
        // "--re" begins both restore-desktop and resume, so both are listed, in table order.
        if (matches.size() > 1) {
            std::string line = "option '" + name + "' is ambiguous; possibilities:";
            for (const std::string &m : matches) line += " '--" + m + "'";
            return line;
        }
        // One match and an '=' mean that the name was good but its value was not wanted: "--hid=1"
        // is answered with the full name, '--hidden'.
        if (matches.size() == 1 && a.find('=') != std::string::npos)
            return "option '--" + matches[0] + "' doesn't allow an argument";
        return "unrecognized option '" + a + "'";
    }
    // In a bundle such as "-hx" the argument alone does not tell which letter was refused; optopt
    // holds it.
    return std::string("invalid option -- '") + (char)optopt_seen + "'";
}

int print(const char *text) {
    std::fputs(text, stdout);
    // Output is buffered, so a full disk may show only at the flush; the status then is 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Searches the table backwards, from action to long name, for the messages about clashing options.
// Start has no entry and gives an empty string.
const char *name_of(Action action) {
    for (const option *o = kLongOptions; o->name; o++)
        if (action_of(o->val) == action) return o->name;
    return "";
}

}  // namespace

const char *usage_text() { return kUsage; }

// Works in stages: scan the options, read the operands, answer help or version, refuse clashing
// actions, then carry out the one that is left. Nothing is sent or written before the last stage,
// so a mistake late in the line leaves no half-done work.
int handle_options(int argc, char **argv, bool *hidden) {
    *hidden = false;
    if (argc < 2) return -1;
    // Every argument is read before anything is done: a bad one anywhere is
    // the answer.
    std::vector<Action> actions;
    std::vector<KeySetting> settings;
    std::string sun;
    // Silences getopt_long's own messages; refused() words them instead.
    opterr = 0;
    optind = 0;  // a fresh scan (GNU getopt), also when called again
    for (;;) {
        // Remembers where this step starts, for the error message. optind is still 0 before the
        // first call, when scanning begins at argv[1].
        const int at = optind ? optind : 1;
        // The leading ':' makes a missing argument come back as ':' instead of '?', which lets
        // refused() tell the two apart.
        int code = getopt_long(argc, argv, ":hV", kLongOptions, nullptr);
        if (code == -1) break;
        if (code == '?' || code == ':') {
            // getopt_long has moved past the argument it refused, or is still
            // inside a bundle of short options.
            const char *arg = at < argc ? argv[at] : nullptr;
            // Operands standing before the bad option are skipped in the same call, so argv[at]
            // may be one of them. With "halcyra red --bad", at is 1 but optind is 3, and argv[2]
            // is the option to name. A short option needs no such correction, since optopt
            // identifies it.
            if (optind > at && optind - 1 < argc && argv[optind - 1][0] == '-' && argv[optind - 1][1] == '-')
                arg = argv[optind - 1];
            return usage_error(refused(arg, optopt, code == ':'));
        }
        const Action action = action_of(code);
        if (action == Action::Set) {
            platform::Result<KeySetting> setting = parse_key_setting(optarg);
            if (!setting) {
                report_trouble("%s", setting.Reason().c_str());
                return 2;
            }
            settings.push_back(setting.Take());
        }
        // Kept as typed and handed to sun_command at the end. A second --sun would overwrite it,
        // but is refused below.
        if (action == Action::Sun) sun = optarg;
        actions.push_back(action);
    }
    // Operands: more key colours after --set, else nothing.
    const bool setting = std::find(actions.begin(), actions.end(), Action::Set) != actions.end();
    // By default GNU getopt moves operands behind the options, so they all stand from optind on.
    // Their colours therefore follow those of every --set: "--set noon=#111111 noon=#222222 --set
    // noon=#333333" sends 1, 3, 2, and the operand's colour is sent last.
    for (int i = optind; i < argc; i++) {
        if (!setting) return usage_error(std::string("unexpected argument '") + argv[i] + "'");
        platform::Result<KeySetting> s = parse_key_setting(argv[i]);
        if (!s) {
            report_trouble("%s", s.Reason().c_str());
            return 2;
        }
        settings.push_back(s.Take());
    }
    // Help and version answer first, whatever else was asked.
    for (Action a : actions)
        if (a == Action::Help || a == Action::Version) return print(a == Action::Help ? kUsage : kVersion);
    Action action = Action::Start;
    for (Action a : actions) {
        // Any two different actions clash, --hidden included: "--hidden --pause" is refused with
        // both names.
        if (action != Action::Start && a != action)
            return usage_error(std::string("'--") + name_of(action) + "' and '--" + name_of(a) +
                               "' cannot be used together");
        // Here a equals action, so this is a repeat. Set alone may be repeated, since its values
        // add up in settings.
        if (action != Action::Start && a != Action::Set)
            return usage_error(std::string("'--") + name_of(a) + "' is given twice");
        action = a;
    }
    switch (action) {
        case Action::Start: return -1;
        case Action::Hidden: *hidden = true; return -1;
        case Action::Autostart: return autostart_command(true);
        case Action::NoAutostart: return autostart_command(false);
        case Action::RestoreDesktop: return restore_desktop_main();
        case Action::Sun: return sun_command(sun.c_str());
        // The verbs from here on return run_verb's status; settings matter to Set alone, so the
        // others pass an empty list.
        case Action::Get: return run_verb(Verb::Get, {});
        case Action::Set: return run_verb(Verb::Set, settings);
        case Action::Pause: return run_verb(Verb::Pause, {});
        case Action::Resume: return run_verb(Verb::Resume, {});
        case Action::Show: return run_verb(Verb::Show, {});
        case Action::Quit: return run_verb(Verb::Quit, {});
        // Both were answered before the clash check, so neither arrives here; they are listed so
        // that the switch names every Action.
        case Action::Help:
        case Action::Version: break;
    }
    return 2;
}
