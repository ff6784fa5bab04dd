// The real program on a fresh desktop follows the clock: with no settings
// file (the default key colours) the root shows the colour of the faked local
// time within a tick of start, and a rival setter's colour is undone.
#include <gtest/gtest.h>

#include <csignal>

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
    signal_process(s.pid(), SIGSTOP);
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

}  // namespace
