// The tests' private X server (tests/support/Xvfb.h) against the real Xvfb.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "support/Xvfb.h"

using halcyra_test::XvfbServer;

namespace {

// Once killed, the server's display number stays taken until Stop: another
// X server cannot start on it, and a client that connects to the name is
// refused at once instead of finding someone else's server there.
TEST(XvfbServer, AKilledServersDisplayStaysTakenUntilStop) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string name = server.display();
    server.KillServer();

    pid_t rival = halcyra_test::spawn_process({"Xvfb", name, "-noreset", "-nolisten", "tcp"});
    ASSERT_GT(rival, 0);
    int status = halcyra_test::wait_process(rival, std::chrono::seconds(10));
    if (status == -1) halcyra_test::stop_process(rival);
    EXPECT_NE(status, -1) << "an X server started on " << name;
    EXPECT_NE(status, 0);

    Display *dpy = XOpenDisplay(name.c_str());
    EXPECT_EQ(dpy, nullptr) << "a server answered on " << name;
    if (dpy) XCloseDisplay(dpy);
}

}  // namespace
