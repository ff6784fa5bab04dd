// The platform's X connections (platform/x11/Connection) when the server
// drops them: which thread met the loss, and what closing it then does.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "support/Bounded.h"
#include "support/Descriptors.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

using halcyra_test::open_descriptors;
using halcyra_test::XvfbServer;

namespace {

struct LossCase {
    const char *name;
    bool metHere;  // the loss is met by a call of the thread that closes it
};

void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

class LostConnection : public ::testing::TestWithParam<LossCase> {};

// Closing a lost connection on the thread that met the loss frees it, socket
// and all. On another thread it cannot be closed (Xlib keeps it locked for
// the thread that met the loss): close_connection leaves it as it is, at
// once, instead of waiting for ever.
TEST_P(LostConnection, IsClosedByTheThreadThatMetTheLossAndLeftAloneElsewhere) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display *killer = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(killer);
    const int before = open_descriptors();
    Display *lost = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(lost);
    Pixmap pm = XCreatePixmap(lost, DefaultRootWindow(lost), 1, 1, (unsigned)DefaultDepth(lost, 0));
    XSync(lost, False);
    XKillClient(killer, pm);
    XSync(killer, False);

    bool metThere = false;
    auto meet = [&] {
        XSync(lost, False);
        metThere = platform::x11::connection_lost_here(lost);
    };
    if (GetParam().metHere)
        meet();
    else
        std::thread(meet).join();
    ASSERT_TRUE(platform::x11::connection_lost(lost));
    EXPECT_TRUE(metThere);
    EXPECT_EQ(platform::x11::connection_lost_here(lost), GetParam().metHere);

    // A close that waited for the other thread's lock would never return:
    // the watchdog (support/Bounded.h) ends the program then.
    platform::x11::close_connection(lost);
    if (GetParam().metHere) {
        EXPECT_EQ(open_descriptors(), before);
    }
    platform::x11::close_connection(killer);
}

INSTANTIATE_TEST_SUITE_P(X11Connection, LostConnection,
                         ::testing::Values(LossCase{"MetHere", true}, LossCase{"MetOnAnotherThread", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
