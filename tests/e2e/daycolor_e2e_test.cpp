// The real program on a fresh desktop follows the clock: with no settings
// file (the default key colours) the root shows the colour of the faked local
// time within a tick of start, and a rival setter's colour is undone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Signals.h"

namespace {

using halcyra_test::HalcyraSession;
using halcyra_test::wait_until;
using std::chrono::milliseconds;

struct Case {
    const char *clock;
    unsigned long root;  // 0xRRGGBB
};

class DayColorE2E : public ::testing::TestWithParam<Case> {};

TEST_P(DayColorE2E, RootFollowsTheClockAndRivalsAreUndone) {
    HalcyraSession::Options o;
    o.clock = GetParam().clock;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    unsigned long want = GetParam().root;
    EXPECT_TRUE(wait_until([&] { return s.Root() == want; }, milliseconds(2000)))
        << std::hex << "root shows " << s.Root() << ", want " << want;

    // The program is held still while the rival sets its colour, so that the
    // rival's colour is seen on the root before the program undoes it.
    ASSERT_TRUE(stop_process_now(s.pid())) << "the program did not stop";
    ASSERT_EQ(s.server().Run({"xsetroot", "-solid", "red"}), 0);
    EXPECT_EQ(s.Root(), 0xFF0000u);
    signal_process(s.pid(), SIGCONT);
    // One tick is 80 ms; the bound leaves room for a loaded machine.
    EXPECT_TRUE(wait_until([&] { return s.Root() == want; }, milliseconds(2000)))
        << std::hex << "root still shows " << s.Root();

    signal_process(s.pid(), SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
    // The colour outlives the program.
    EXPECT_EQ(s.Root(), want);
}

INSTANTIATE_TEST_SUITE_P(Times, DayColorE2E,
                         ::testing::Values(Case{"2026-12-22 06:00:00", 0x0000FF}, Case{"2026-12-22 12:00:00", 0xE0E0FF},
                                           Case{"2026-12-22 03:00:00", 0x00004A}),
                         [](const auto &info) { return std::string("at") + std::to_string(info.index); });

// A loop of xsetroot as fast as it goes answers each of the program's writes
// to the root: the program says once that another program keeps setting the
// desktop, and from then on puts its colour back at most once a second (each
// time on the screen, which the test samples as fast as it can); once the
// loop stops, its colour is back within a second or two.
TEST(DayColorE2ERival, AnXsetrootLoopIsSaidOnceAndAnsweredAtMostOnceASecond) {
    HalcyraSession::Options o;
    o.clock = "2026-12-22 12:00:00";
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    char tmpl[] = "/tmp/halcyra-rival-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    struct Remove {
        std::filesystem::path dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{dir};
    const std::string said = (dir / "said").string();
    ASSERT_TRUE(s.StartCommand({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, said})) << s.error();
    const unsigned long ours = 0xE0E0FF;
    ASSERT_TRUE(wait_until([&] { return s.Root() == ours; }, milliseconds(5000))) << std::hex << s.Root();
    pid_t rival = s.server().Spawn({"/bin/sh", "-c", "while :; do xsetroot -solid red; done"});
    ASSERT_GT(rival, 0);
    struct Stop {
        HalcyraSession &s;
        pid_t &pid;
        ~Stop() {
            halcyra_test::stop_process(pid);
            s.server().Forget(pid);
        }
    } stopRival{s, rival};
    const std::string line = "another program keeps setting the desktop (to #ff0000)";
    EXPECT_TRUE(wait_until([&] { return halcyra_test::count_occurrences(halcyra_test::read_file(said), line) == 1; },
                           milliseconds(5000)))
        << halcyra_test::read_file(said);
    // The program's colour coming back on the root, for 4 s.
    int comebacks = 0, samples = 0;
    bool wasOurs = s.Root() == ours;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4); std::chrono::steady_clock::now() < end;
         samples++) {
        const bool isOurs = s.Root() == ours;
        comebacks += isOurs && !wasOurs;
        wasOurs = isOurs;
    }
    std::cout << "in 4 s: the program's colour came back " << comebacks << " times in " << samples << " samples"
              << std::endl;
    EXPECT_LE(comebacks, 6);
    EXPECT_EQ(waitpid(rival, nullptr, WNOHANG), 0) << "the rival kept writing";
    EXPECT_EQ(halcyra_test::count_occurrences(halcyra_test::read_file(said), line), 1) << halcyra_test::read_file(said);

    halcyra_test::stop_process(rival);
    s.server().Forget(rival);
    rival = -1;
    EXPECT_TRUE(wait_until([&] { return s.Root() == ours; }, milliseconds(3000))) << std::hex << s.Root();
    signal_process(s.pid(), SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
}

// A TZ that names a zone "file" which is no regular file (a FIFO, which would
// hold localtime() up for good, or a directory) is refused with one line and
// the colour is UTC's; a regular zone file is read as usual, without a word.
TEST(DayColorE2EZone, OnlyARegularZoneFileIsRead) {
    char tmpl[] = "/tmp/halcyra-zone-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    struct Remove {
        std::filesystem::path dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{dir};
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "zones");
    ASSERT_EQ(mkfifo((dir / "zones" / "Piped").c_str(), 0644), 0);
    const std::string fifo = (dir / "fifo").string();
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::string names;  // the file said to be refused, "" for none
        unsigned long root;
    } cases[] = {
        {"a FIFO", {"TZ=" + fifo}, fifo, 0xE0E0FF},
        {"a FIFO after a colon", {"TZ=:" + fifo}, fifo, 0xE0E0FF},
        {"a FIFO under TZDIR",
         {"TZ=Piped", "TZDIR=" + (dir / "zones").string()},
         (dir / "zones/Piped").string(),
         0xE0E0FF},
        {"a directory", {"TZ=" + dir.string()}, dir.string(), 0xE0E0FF},
        // Noon UTC is 6:00 in Mexico City, whose zone has no summer time.
        {"a regular zone file", {"TZ=:/usr/share/zoneinfo/America/Mexico_City"}, "", 0x0000FF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock as an offset from now: libfaketime reads an absolute
        // one in the local zone, which would block on the FIFO itself.
        struct tm noon = {};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 11;
        noon.tm_mday = 22;
        noon.tm_hour = 12;
        const long offset = static_cast<long>(timegm(&noon) - time(nullptr));
        HalcyraSession::Options o;
        o.env = c.env;
        o.env.push_back("FAKETIME=" + std::string(offset >= 0 ? "+" : "") + std::to_string(offset));
        HalcyraSession s(o);
        if (!s.ok()) GTEST_SKIP() << s.error();
        const std::string said = (dir / "said").string();
        ASSERT_TRUE(s.StartCommand({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, said})) << s.error();
        EXPECT_TRUE(wait_until([&] { return s.Root() == c.root; }, milliseconds(5000)))
            << std::hex << "root shows " << s.Root() << ", want " << c.root;
        signal_process(s.pid(), SIGTERM);
        EXPECT_EQ(s.WaitExit(), 0);
        const std::string text = halcyra_test::read_file(said);
        if (c.names.empty()) {
            EXPECT_EQ(text.find("TZ="), std::string::npos) << text;
        } else {
            EXPECT_EQ(halcyra_test::count_occurrences(text, "names " + c.names +
                                                                ", which is not a regular file: the time of day is "
                                                                "taken in UTC\n"),
                      1)
                << text;
        }
    }
}

}  // namespace
