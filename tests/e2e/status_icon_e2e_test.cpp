// The real program's status icon on a private session bus with a minimal
// watcher: the menu follows a language chosen in the pop-up menu (and Pause
// its Resume), each change told with LayoutUpdated; the tooltip shows the
// colour of now; a program without a session bus runs as before, silently.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/PopUpMenu.h"
#include "support/StatusHost.h"

namespace {

using namespace halcyra_test;
using std::chrono::seconds;

using halcyra_test::TempDir;

// The program started with its standard error in log.
bool launch_logged(HalcyraSession &s, const std::string &log) {
    if (!s.StartCommand({"sh", "-c", "exec \"$0\" 2>>\"$1\"", HALCYRA_BINARY, log})) return false;
    return s.WaitShown();
}

TEST(StatusIconE2E, MenuFollowsTheLanguageAndThePauseTooltipTheColourQuitSaves) {
    if (!program_exists("dbus-daemon")) GTEST_FAIL() << "dbus-daemon is not installed";
    TempDir dir{"halcyra-icon-e2e"};
    PrivateBus bus(dir.path);
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    MiniWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.ok());
    HalcyraSession::Options o;
    o.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    const std::string log = dir.path + "/halcyra.log";
    ASSERT_TRUE(launch_logged(s, log)) << s.error();
    ASSERT_TRUE(wait_until([&] { return watcher.Items().size() == 1; }, seconds(5))) << "the icon never registered";
    ItemProbe probe(bus.address(), watcher.Items()[0]);
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.PropertyText("Id"), "'halcyra'");
    // At noon the desktop is the noon colour, and so is the tooltip.
    EXPECT_TRUE(wait_until([&] {
        return probe.PropertyText("ToolTip").find("'Halcyra \u2014 #e0e0ff'") != std::string::npos;
    })) << probe.PropertyText("ToolTip");
    EXPECT_EQ(probe.MenuItems(), (std::vector<std::string>{"1 Show", "2 Pause", "3 Quit"}));

    struct Case {
        int language;  // chosen in the pop-up menu, or -1: the icon's second item clicked
        std::vector<std::string> menu;
    };
    const Case cases[] = {
        {1, {"1 Afficher", "2 Pause", "3 Quitter"}},    {-1, {"1 Afficher", "2 Reprendre", "3 Quitter"}},
        {2, {"1 Tonen", "2 Hervatten", "3 Afsluiten"}}, {-1, {"1 Tonen", "2 Pauzeren", "3 Afsluiten"}},
        {0, {"1 Show", "2 Pause", "3 Quit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.menu));
        probe.ForgetSignals();
        if (c.language < 0)
            ASSERT_TRUE(probe.Click(2));
        else
            ASSERT_TRUE(choose_language(s, c.language)) << "the pop-up menu's Language";
        EXPECT_TRUE(wait_until([&] { return probe.MenuItems() == c.menu; }, seconds(5)))
            << testing::PrintToString(probe.MenuItems());
        EXPECT_TRUE(wait_until([&] { return probe.SawSignal("LayoutUpdated"); }, seconds(2)));
    }

    // The icon's Quit is the pop-up menu's: the settings are saved.
    ASSERT_TRUE(probe.Click(3));
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
    // A line of the program's own (a sanitizer's summary may follow it).
    EXPECT_EQ(halcyra_test::count_occurrences(read_file(log), "halcyra:"), 0) << read_file(log);
}

TEST(StatusIconE2E, WithoutASessionBusTheProgramRunsAndSaysNothing) {
    TempDir dir{"halcyra-icon-e2e"};
    HalcyraSession::Options o;
    o.env = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    const std::string log = dir.path + "/halcyra.log";
    ASSERT_TRUE(launch_logged(s, log)) << s.error();
    EXPECT_TRUE(wait_until([&] { return s.Root() == kNoon; })) << std::hex << s.Root();
    signal_process(s.pid(), SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
    // A line of the program's own (a sanitizer's summary may follow it).
    EXPECT_EQ(halcyra_test::count_occurrences(read_file(log), "halcyra:"), 0) << read_file(log);
}

}  // namespace
