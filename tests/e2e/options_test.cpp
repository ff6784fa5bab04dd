// The command line of the real binary, without a display: what --help,
// --version and anything else print, where, and the exit status; and that
// the manual page says what --help says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/Files.h"

namespace {

using Outcome = halcyra_test::CommandResult;

// Runs the binary with args, without a display or a session bus, and collects
// both streams.
Outcome run(const std::vector<std::string> &args) {
    std::vector<std::string> argv{HALCYRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // No session bus: the verbs find no instance.
    return halcyra_test::run_command(argv, {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}, false,
                                     std::chrono::seconds(5));
}

// The version in the project's CMakeLists.txt, where the build takes it from.
std::string project_version() {
    std::smatch m;
    std::string cmake = halcyra_test::read_file(HALCYRA_SOURCE_DIR "/CMakeLists.txt");
    if (std::regex_search(cmake, m, std::regex(R"(project\(halcyra VERSION ([0-9.]+))"))) return m[1];
    return "";
}

// Each option alone, and everything else: the exit status and what goes to
// which stream. (The options that write files, and the verbs against a
// running instance, have tests of their own.) The command line follows GNU
// conventions: "--" ends the options, unique beginnings of long options
// work, short options bundle, and a bad option is one line naming it and a
// pointer to --help.
TEST(Options, EachOptionAloneAndEverythingElseAsAUsageError) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    const std::string usage = run({"--help"}).out;
    ASSERT_EQ(usage.rfind("Usage: halcyra [--hidden]\n", 0), 0u) << usage;
    EXPECT_NE(usage.find("\nReport bugs to: <"), std::string::npos) << usage;
    const std::string versionText = run({"--version"}).out;
    ASSERT_EQ(versionText.rfind("Halcyra " + version + "\nCopyright (c) ", 0), 0u) << versionText;
    EXPECT_NE(versionText.find("\nLicense MIT"), std::string::npos) << versionText;
    const std::string noDisplay = "cannot open display";
    const std::string tryHelp = "Try 'halcyra --help' for more information.\n";
    // No session bus at all: a verb finds no instance.
    const std::string noInstance = "halcyra: no Halcyra is running in this session\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole of standard output
        std::string err;  // standard error starts with it (exactly it, when exact)
        bool exact;
    } cases[] = {
        {{"--help"}, 0, usage, "", true},
        {{"-h"}, 0, usage, "", true},
        {{"--version"}, 0, versionText, "", true},
        {{"-V"}, 0, versionText, "", true},
        // Abbreviations and bundles; the first of help and version wins.
        {{"--vers"}, 0, versionText, "", true},
        {{"--he"}, 0, usage, "", true},
        {{"-hV"}, 0, usage, "", true},
        {{"-Vh"}, 0, versionText, "", true},
        {{"-h", "-V"}, 0, usage, "", true},
        {{"--get", "--help"}, 0, usage, "", true},
        // These start the program, which needs a display.
        {{}, 1, "", "halcyra: " + noDisplay, false},
        {{"--hidden"}, 1, "", "halcyra: " + noDisplay, false},
        {{"--hid"}, 1, "", "halcyra: " + noDisplay, false},
        {{"--"}, 1, "", "halcyra: " + noDisplay, false},
        {{"--", "--hidden"}, 2, "", "halcyra: unexpected argument '--hidden'\n" + tryHelp, true},
        {{"--bogus"}, 2, "", "halcyra: unrecognized option '--bogus'\n" + tryHelp, true},
        {{"--help=x"}, 2, "", "halcyra: option '--help' doesn't allow an argument\n" + tryHelp, true},
        {{"-x"}, 2, "", "halcyra: invalid option -- 'x'\n" + tryHelp, true},
        {{"-hx"}, 2, "", "halcyra: invalid option -- 'x'\n" + tryHelp, true},
        {{"--s"},
         2,
         "",
         "halcyra: option '--s' is ambiguous; possibilities: '--sun' '--set' '--show'\n" + tryHelp,
         true},
        {{"--set"}, 2, "", "halcyra: option '--set' requires an argument\n" + tryHelp, true},
        {{"settings.txt"}, 2, "", "halcyra: unexpected argument 'settings.txt'\n" + tryHelp, true},
        {{""}, 2, "", "halcyra: unexpected argument ''\n" + tryHelp, true},
        // Every argument is read before anything is done.
        {{"--version", "extra"}, 2, "", "halcyra: unexpected argument 'extra'\n" + tryHelp, true},
        {{"--help", "--bogus"}, 2, "", "halcyra: unrecognized option '--bogus'\n" + tryHelp, true},
        {{"--hidden", "x", "--nope"}, 2, "", "halcyra: unrecognized option '--nope'\n" + tryHelp, true},
        // One thing at a time.
        {{"--hidden", "--hidden"}, 2, "", "halcyra: '--hidden' is given twice\n" + tryHelp, true},
        {{"--autostart", "--no-autostart"},
         2,
         "",
         "halcyra: '--autostart' and '--no-autostart' cannot be used together\n" + tryHelp,
         true},
        {{"--get", "--pause"}, 2, "", "halcyra: '--get' and '--pause' cannot be used together\n" + tryHelp, true},
        {{"--hidden", "--quit"}, 2, "", "halcyra: '--hidden' and '--quit' cannot be used together\n" + tryHelp, true},
        // Malformed key colours: one line naming it, nothing sent.
        {{"--set", "dawn=#000000"}, 2, "", "halcyra: unknown key 'dawn' (midnight, sunrise, noon or sunset)\n", true},
        {{"--set", "noon=red"}, 2, "", "halcyra: 'red' is not a colour #RRGGBB\n", true},
        {{"--set", "noon=#12345"}, 2, "", "halcyra: '#12345' is not a colour #RRGGBB\n", true},
        {{"--set", "noon=#1234567"}, 2, "", "halcyra: '#1234567' is not a colour #RRGGBB\n", true},
        {{"--set", "noon=#12345g"}, 2, "", "halcyra: '#12345g' is not a colour #RRGGBB\n", true},
        {{"--set=noon"}, 2, "", "halcyra: 'noon' is not KEY=#RRGGBB\n", true},
        {{"--set", "noon=#102030", "sunset=blue"}, 2, "", "halcyra: 'blue' is not a colour #RRGGBB\n", true},
        {{"--set", "noon=#102030", "--set", "=#000000"},
         2,
         "",
         "halcyra: unknown key '' (midnight, sunrise, noon or sunset)\n",
         true},
        // Well formed, but no instance in a session without a bus.
        {{"--get"}, 1, "", noInstance, true},
        {{"--set", "noon=#A0b0C0", "midnight=#000000"}, 1, "", noInstance, true},
        {{"--pause"}, 1, "", noInstance, true},
        {{"--resume"}, 1, "", noInstance, true},
        {{"--show"}, 1, "", noInstance, true},
        {{"--quit"}, 1, "", noInstance, true},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args) name += "[" + a + "] ";
        SCOPED_TRACE(name);
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        if (c.exact)
            EXPECT_EQ(o.err, c.err);
        else
            EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    }
}

// --restore-desktop is an option of its own, not a usage error.
TEST(Options, RestoreDesktopIsAccepted) {
    Outcome o = run({"--restore-desktop"});
    EXPECT_NE(o.status, 2);
    EXPECT_EQ(o.err.find("Usage:"), std::string::npos) << o.err;
}

// The manual page (as the build makes it) names the version --version
// prints and every option --help lists.
TEST(Options, ManualPageAgreesWithHelp) {
    std::string page = halcyra_test::read_file(HALCYRA_BUILD_DIR "/data/halcyra.1");
    if (page.empty()) GTEST_SKIP() << "the build made no manual page";
    std::string version = run({"--version"}).out;
    version = version.substr(0, version.find('\n'));
    ASSERT_FALSE(version.empty());
    EXPECT_NE(page.find("\"" + version + "\""), std::string::npos) << version;
    std::string usage = run({"--help"}).out;
    std::regex option(R"(^  (-[a-zA-Z], )?(--[a-z-]+) )", std::regex::multiline);
    int found = 0;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        const std::string shortName = (*it)[1].str(), longName = (*it)[2].str();
        // In roff every hyphen of an option is "\-", and the option is set
        // in bold where the page lists it.
        std::string roff;
        for (char ch : longName) roff += ch == '-' ? std::string("\\\\-") : std::string(1, ch);
        std::regex listed("^\\.B[RI]? .*" + roff + "\\b", std::regex::multiline);
        EXPECT_TRUE(std::regex_search(page, listed)) << longName;
        if (!shortName.empty()) {
            EXPECT_NE(page.find("\\-" + shortName.substr(1, 1)), std::string::npos) << shortName;
        }
        found++;
    }
    EXPECT_EQ(found, 13);
    for (const char *topic : {"HALCYRA_SCALE", "GDK_SCALE", "Xft.dpi", "Halcyra is already running on this display",
                              "LC_MESSAGES", "Shift+F10", "org.halcyra.Halcyra1", "halcyra.service", ".SH BUGS"})
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
    // Each variable is described once in ENVIRONMENT.
    int described = 0;
    for (size_t at = page.find("\n.TP\n.B HALCYRA_DESKTOP\n"); at != std::string::npos;
         at = page.find("\n.TP\n.B HALCYRA_DESKTOP\n", at + 1))
        described++;
    EXPECT_EQ(described, 1);
}

}  // namespace
