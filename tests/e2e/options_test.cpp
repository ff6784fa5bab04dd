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

// Runs the binary with args, without a display, and collects both streams.
Outcome run(const std::vector<std::string> &args) {
    std::vector<std::string> argv{HALCYRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return halcyra_test::run_command(argv, {}, false, std::chrono::seconds(5));
}

// The version in the project's CMakeLists.txt, where the build takes it from.
std::string project_version() {
    std::smatch m;
    std::string cmake = halcyra_test::read_file(HALCYRA_SOURCE_DIR "/CMakeLists.txt");
    if (std::regex_search(cmake, m, std::regex(R"(project\(halcyra VERSION ([0-9.]+))"))) return m[1];
    return "";
}

// Each option alone, and everything else: the exit status and what goes to
// which stream. (The options that write files have tests of their own.)
TEST(Options, EachOptionAloneAndEverythingElseAsAUsageError) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    const std::string usage = run({"--help"}).out;
    ASSERT_EQ(usage.rfind("Usage: halcyra [--hidden | --autostart | --no-autostart | --restore-desktop\n", 0), 0u)
        << usage;
    const std::string versionLine = "Halcyra " + version + "\n";
    const std::string noDisplay = "cannot open display";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole of standard output
        std::string err;  // standard error starts with it
        bool usageOnErr;  // and the usage follows, the whole rest of it
    } cases[] = {
        {{"--help"}, 0, usage, "", false},
        {{"-h"}, 0, usage, "", false},
        {{"--version"}, 0, versionLine, "", false},
        {{"-V"}, 0, versionLine, "", false},
        // These two start the program, which needs a display.
        {{}, 1, "", "halcyra: " + noDisplay, false},
        {{"--hidden"}, 1, "", "halcyra: " + noDisplay, false},
        {{"--bogus"}, 2, "", "halcyra: unknown option '--bogus'\n", true},
        {{"--help=x"}, 2, "", "halcyra: unknown option '--help=x'\n", true},
        {{"-x"}, 2, "", "halcyra: unknown option '-x'\n", true},
        {{"--"}, 2, "", "halcyra: unknown option '--'\n", true},
        {{"settings.txt"}, 2, "", "halcyra: unexpected argument 'settings.txt'\n", true},
        {{""}, 2, "", "halcyra: unexpected argument ''\n", true},
        // Every argument is looked at, the first unknown one named.
        {{"--version", "extra"}, 2, "", "halcyra: unexpected argument 'extra'\n", true},
        {{"--help", "--bogus"}, 2, "", "halcyra: unknown option '--bogus'\n", true},
        {{"--bogus", "--help"}, 2, "", "halcyra: unknown option '--bogus'\n", true},
        {{"--hidden", "x", "--nope"}, 2, "", "halcyra: unexpected argument 'x'\n", true},
        // Known options one at a time.
        {{"-h", "-V"}, 2, "", "halcyra: '-h' takes no other argument, not '-V'\n", true},
        {{"--hidden", "--hidden"}, 2, "", "halcyra: '--hidden' takes no other argument, not '--hidden'\n", true},
        {{"--autostart", "--no-autostart"},
         2,
         "",
         "halcyra: '--autostart' takes no other argument, not '--no-autostart'\n",
         true},
        {{"--restore-desktop", "--help"},
         2,
         "",
         "halcyra: '--restore-desktop' takes no other argument, not '--help'\n",
         true},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args) name += "[" + a + "] ";
        SCOPED_TRACE(name);
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        if (c.usageOnErr)
            EXPECT_EQ(o.err, c.err + usage);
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
    ASSERT_FALSE(version.empty());
    version.pop_back();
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
    EXPECT_EQ(found, 7);
    for (const char *topic : {"HALCYRA_SCALE", "GDK_SCALE", "Xft.dpi", "Halcyra is already running on this display",
                              "LC_MESSAGES", "Shift+F10"})
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
}

}  // namespace
