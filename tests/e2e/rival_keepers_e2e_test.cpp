// The program against two other keepers of the root's colour that fight
// each other as well as the program, each answering every change at once
// (thousands of writes a second between them).
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/RootKeeper.h"
#include "support/WaitUntil.h"
#include "support/XRequestCounter.h"
#include "support/Xvfb.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

// The program says once that another program keeps setting the desktop and
// holds its writes back; its Color Changer then looks at the desktop once a
// tick, not on each of the thousands of changes a second it is told of; once
// the keepers stop, its colour is back. What it asks of the server is counted
// (its wake-ups are a figure of the undo benchmark: on a loaded machine lock
// contention adds to them whatever the program decides).
TEST(RivalKeepers, TwoKeepersThatFightEachOtherHoldTheProgramBackAndItSaysSoOnce) {
    if (!XvfbServer::Available() || faketime_library().empty()) GTEST_SKIP() << "needs Xvfb and faketime";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    XRequestCounter counter(server.display());
    ASSERT_TRUE(counter.ok());
    DesktopProgram program(server, counter.display(), {});
    ASSERT_TRUE(program.ok());
    Display *look = XOpenDisplay(server.name());
    ASSERT_TRUE(look);
    struct Close {
        Display *dpy;
        ~Close() { XCloseDisplay(dpy); }
    } close{look};
    ASSERT_TRUE(wait_until([&] { return root_corner_pixel(look) == kNoon; }, milliseconds(10000)))
        << std::hex << root_corner_pixel(look);

    auto red = std::make_unique<RootKeeper>(server.display(), 0xff0000);
    auto green = std::make_unique<RootKeeper>(server.display(), 0x00ff00);
    ASSERT_TRUE(red->ok() && green->ok());
    const char *line = "another program keeps setting the desktop";
    EXPECT_TRUE(wait_until([&] { return program.CountLines(line) == 1; }, milliseconds(10000))) << program.Stderr();
    std::this_thread::sleep_for(milliseconds(500));  // the fight's start is not counted
    const long sets = red->Sets() + green->Sets();
    const uint64_t asked = counter.Requests();
    std::this_thread::sleep_for(milliseconds(3000));  // the fight, counted
    const uint64_t requests = counter.Requests() - asked;
    const long fought = red->Sets() + green->Sets() - sets;
    ASSERT_GT(fought, 300) << "the keepers did not fight";
    // One look per tick of 80 ms and the writes held back to one a second,
    // over both of the program's connections: about 130 requests in 3 s on
    // a quiet machine, up to about 250 on a loaded one. Looking at each of
    // the changes it is told of (up to 100 a second, a read of at least two
    // requests each) would pass 600. How often it writes is counted by the
    // desktop layer's own tests.
    std::printf("[ held    ] %llu requests in 3 s against %ld changes by the keepers\n", (unsigned long long)requests,
                fought);
    EXPECT_LE(requests, 600u) << fought << " changes by the keepers";
    EXPECT_EQ(program.CountLines(line), 1) << program.Stderr();
    EXPECT_TRUE(program.Running()) << program.Stderr();

    red.reset();
    green.reset();
    EXPECT_TRUE(wait_until([&] { return root_corner_pixel(look) == kNoon; }, milliseconds(3000)))
        << std::hex << root_corner_pixel(look);
}

}  // namespace
