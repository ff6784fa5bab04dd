// The Plasma back end without plasmashell: what it makes of the scripts'
// answers, and a start that never hangs (no session bus, a bus that never
// answers, a bus without plasmashell, where writes fail at once and are
// reported once).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/plasma/PlasmaDesktop.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/Stderr.h"
#include "support/Xvfb.h"

namespace {

using platform::PlasmaReport;
using namespace std::chrono;

// Checks the Plasma back end from the text it exchanges with the shell up to its start on a bus.
// The first tests feed fixed strings to parse_plasma_report and search the scripts that the
// builders return, so they need no bus. The start tests build a back end, from the environment
// with make_plasma_desktop or from a given address with make_plasma_desktop_on, and look at what
// comes back. The last test drives one back end twice, first directly and then through
// install_desktop, and compares what each way puts on standard error.
TEST(PlasmaReportTest, ReadsTheStateOfEveryDesktop) {
    // Each row is one whole answer. The count on the first line has to match the desktop lines
    // below it: 2 with a single line is Invalid, 0 with none is NoDesktops. Hex digits match in
    // either case, so %230A0B0C and %230a0b0c together are Same. One desktop alone is still
    // Differs when its colour cannot be read, as with "red".
    struct Case {
        const char *text;
        PlasmaReport::Kind kind;
        uint32_t rgb;  // when Same
    };
    // A line a desktop: id, plugin, the colour plugin's colour, the picture,
    // each percent-encoded.
    const Case cases[] = {
        {"desktop-colours 1\n1\torg.kde.color\t%230000ff\t\n", PlasmaReport::Same, 0x0000ff},
        {"desktop-colours 2\n1\torg.kde.color\t%230A0B0C\t\n7\torg.kde.color\t%230a0b0c\t\n", PlasmaReport::Same,
         0x0a0b0c},
        {"desktop-colours 2\n1\torg.kde.color\t%230a0b0c\t\n2\torg.kde.color\t%230a0b0d\t\n", PlasmaReport::Differs, 0},
        {"desktop-colours 2\n1\torg.kde.color\t%230a0b0c\t\n2\torg.kde.image\t\tfile%3A%2F%2F%2Fa.png\n",
         PlasmaReport::Differs, 0},
        {"desktop-colours 1\n1\torg.kde.color\tred\t\n", PlasmaReport::Differs, 0},
        {"desktop-colours 1\n1\torg.kde.color\t\t\n", PlasmaReport::Differs, 0},
        {"desktop-colours 0\n", PlasmaReport::NoDesktops, 0},
        // Not an answer of ours, or cut short.
        {"", PlasmaReport::Invalid, 0},
        {"1b", PlasmaReport::Invalid, 0},
        {"desktop-colours 2\n1\torg.kde.color\t%230000ff\t\n", PlasmaReport::Invalid, 0},
        {"desktop-colours x\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n1\torg.kde.color #0000ff\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n1\torg.kde.color\t%230000ff\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n1\torg.kde.color\t%230000ff\t\t\n", PlasmaReport::Invalid, 0},
        // Broken escapes, bytes encodeURIComponent never leaves, an id that
        // is not one.
        {"desktop-colours 1\n1\torg.kde.color\t%230000f\t%2\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n1\torg.kde.color\t%230000ff\t%G0\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n1\torg.kde.color\t#0000ff\ta b\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\nx1\torg.kde.color\t%230000ff\t\n", PlasmaReport::Invalid, 0},
        {"desktop-colours 1\n\torg.kde.color\t%230000ff\t\n", PlasmaReport::Invalid, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PlasmaReport r = platform::parse_plasma_report(c.text);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == PlasmaReport::Same) {
            // Packs the components the way the table writes them: red 0x0a, green 0x0b and blue
            // 0x0c give 0x0a0000 | 0x0b00 | 0x0c = 0x0a0b0c.
            EXPECT_EQ((uint32_t)(r.color.red << 16 | r.color.green << 8 | r.color.blue), c.rgb);
        }
    }
    EXPECT_EQ(platform::parse_plasma_report(nullptr).kind, PlasmaReport::Invalid);
}

TEST(PlasmaReportTest, GivesEachDesktopsIdPluginAndPictureDecoded) {
    PlasmaReport r = platform::parse_plasma_report(
        "desktop-colours 2\n"
        "1\torg.kde.image\t\tfile%3A%2F%2F%2Fhome%2Fu%2FMy%20pictures%2F%C3%A9t%C3%A9%09%0A.png\n"
        "12\torg.kde.color\t%23102030\t\n");
    ASSERT_EQ(r.kind, PlasmaReport::Differs);
    // Fatal on purpose: the lines below index each[0] and each[1].
    ASSERT_EQ(r.each.size(), 2u);
    EXPECT_EQ(r.each[0].id, "1");
    EXPECT_EQ(r.each[0].plugin, "org.kde.image");
    // %09 and %0A become a real tab and newline, the same bytes that separate fields and lines in
    // the answer. They must arrive inside the picture, so an answer has to be split before it is
    // decoded. %C3%A9 gives the two UTF-8 bytes of one letter.
    EXPECT_EQ(r.each[0].image, "file:///home/u/My pictures/\xC3\xA9t\xC3\xA9\t\n.png");
    EXPECT_EQ(r.each[1].id, "12");
    EXPECT_EQ(r.each[1].plugin, "org.kde.color");
    EXPECT_EQ(r.each[1].image, "");
}

// What goes into a script from outside: desktop ids of digits only, values
// percent-encoded, so no value can end the string it is put in.
TEST(PlasmaScriptTest, ValuesFromOutsideCannotChangeWhatTheScriptDoes) {
    // Of the four ids only "4" and "12" may reach the script; the one with code in it and the
    // empty one are dropped whole, not escaped. Each colour component takes two hex digits, so 1,
    // 2, 3 is written #010203, and the alpha of 255 does not appear.
    std::string write = platform::plasma_write_script({1, 2, 3, 255}, {"4", "12", "1'); evil(); ('", ""});
    EXPECT_NE(write.find("var may = ['4', '12'];"), std::string::npos) << write;
    EXPECT_EQ(write.find("evil"), std::string::npos);
    EXPECT_NE(write.find("var want = '#010203';"), std::string::npos);

    std::string path = "/home/u/it's \"here\"\\\n');print('x";
    std::string images = platform::plasma_restore_images_script({{"3", path}, {"3 + 1", "x"}});
    // JavaScript's encodeURIComponent leaves ' ( and ) as they are, but here they must become %27,
    // %28 and %29. A bare quote would end the string literal and let the rest of the path run as
    // script.
    EXPECT_NE(images.find("want['3'] = decodeURIComponent('/home/u/it%27s%20%22here%22%5C%0A%27%29%3Bprint%28%27x');"),
              std::string::npos)
        << images;
    // An id that is not all digits takes its entry out of the script, while the entry for "3"
    // stays.
    EXPECT_EQ(images.find("3 + 1"), std::string::npos);
    std::string plugins = platform::plasma_restore_plugins_script({{"1", "org.kde.image"}});
    EXPECT_NE(plugins.find("want['1'] = decodeURIComponent('org.kde.image');"), std::string::npos) << plugins;
}

// Standard error while fn runs.
template <class F>
std::string stderr_of(F fn) {
    halcyra_test::StderrCapture err;
    fn();
    return err.Take();
}

using Env = halcyra_test::ScopedEnv;

using halcyra_test::TempDir;

TEST(PlasmaDesktopStart, WithoutASessionBusGivesNoBackEndAndSaysWhy) {
    TempDir runtime{"halcyra-plasma-test"};  // no bus socket in it
    // With no address set, a session bus is by convention looked for at $XDG_RUNTIME_DIR/bus. Both
    // variables are therefore controlled, or the bus of whoever runs the tests could be found.
    Env bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    Env dir("XDG_RUNTIME_DIR", runtime.path.c_str());
    platform::DesktopOpening opened = platform::make_plasma_desktop({}, platform::DesktopFamily::Kde);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.Reason().find("no session bus"), std::string::npos) << opened.Reason();
}

TEST(PlasmaDesktopStart, ABusThatNeverAnswersGivesUpWithinItsBound) {
    // A socket that takes connections into its backlog and never speaks.
    TempDir dir{"halcyra-plasma-test"};
    std::string path = dir.path + "/bus";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof addr), 0);
    // The kernel completes connections into the backlog without an accept, so the client connects
    // and then waits for a reply that never comes. That is the wait the bound must end.
    ASSERT_EQ(listen(fd, 4), 0);
    auto t0 = steady_clock::now();
    platform::DesktopOpening opened = platform::make_plasma_desktop_on("unix:path=" + path, dir.path);
    double s = duration<double>(steady_clock::now() - t0).count();
    // Closed only after the clock is read: closing earlier would drop the connection and end the
    // start for another reason than its own time limit.
    close(fd);
    EXPECT_FALSE(opened);
    EXPECT_LT(s, 5.0) << "start-up waited " << s << " s";
    EXPECT_NE(opened.Reason().find("cannot drive the Plasma desktop"), std::string::npos) << opened.Reason();
}

TEST(PlasmaDesktopStart, WithoutPlasmashellWritesFailSayingWhyAndAreReportedOnce) {
    if (!halcyra_test::program_exists("dbus-daemon")) GTEST_FAIL() << "dbus-daemon is not installed";
    TempDir dir{"halcyra-plasma-test"};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t daemon = halcyra_test::spawn_process(
        {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + dir.path + "/bus"}, {},
        fds[1]);
    // The parent's copy of the write end has to go before the loop reads. Otherwise a daemon that
    // dies without printing would leave the pipe open, and read would block instead of reporting
    // the end.
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    // Empty when the daemon ended, or closed its output, before it printed an address.
    ASSERT_FALSE(address.empty());

    // The back end says nothing itself; whoever keeps the desktop says why
    // its writes fail, once.
    auto backend = platform::make_plasma_desktop_on(address, dir.path).Take();
    ASSERT_NE(backend, nullptr);
    const std::string direct = stderr_of([&] {
        // Tick after tick: nothing to read, nothing written, no waiting.
        for (int tick = 0; tick < 25; tick++) {
            EXPECT_FALSE(backend->Read());
            platform::Result<void> written = backend->Write({0, 0, 255, 255});
            EXPECT_FALSE(written);
            EXPECT_NE(written.Reason().find("plasmashell is not on the session bus"), std::string::npos)
                << written.Reason();
        }
    });
    // Fifty failed calls, 25 reads and 25 writes, must leave standard error empty: the reason
    // travels only in the Result.
    EXPECT_EQ(direct, "");
    const std::string said = stderr_of([&] {
        // Ownership moves to the installed desktop here, so backend must not be used afterwards.
        platform::install_desktop(std::move(backend));
        // Acts like a caller that writes whenever the colour shown is not yet the wanted one.
        // However many of the 25 rounds try to write, the reason may be said once.
        for (int tick = 0; tick < 25; tick++)
            if (!same_rgb(platform::desktop_color(), {0, 0, 255, 255})) platform::set_desktop_color({0, 0, 255, 255});
        // Shut down inside the capture and while the daemon still runs, so a second report made on
        // closing would be counted too.
        platform::shutdown_desktop();
        platform::install_desktop(nullptr);
    });
    halcyra_test::stop_process(daemon);
    size_t first = said.find("plasmashell is not on the session bus");
    EXPECT_NE(first, std::string::npos) << said;
    // When the text was not found at all, first is npos and first + 1 wraps to 0. This search then
    // repeats the first one and passes, leaving the failure to the check above.
    EXPECT_EQ(said.find("plasmashell is not on the session bus", first + 1), std::string::npos) << said;
}

}  // namespace
