// The X root back end when its event thread, not a caller, is the one that
// meets the loss of the connection. The event thread's poll is held here on
// demand: this executable's poll() stands in front of the C library's, and
// returns empty-handed from the event thread's poll on its connection once
// armed, then keeps the thread there until the test lets it go. That is
// where a thread the scheduler put aside right after its poll would be when
// the connection is killed: the next thing it does is read the loss.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "desktop/x11root/X11RootDesktop.h"
#include "support/Descriptors.h"
#include "support/Stderr.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

namespace {

// What the held event thread and the test share.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int toHold = 0;  // the event thread's polls still to hold
    int held = 0;    // polls held so far
    bool holding = false;
};
Gate gGate;

// A poll of the back end's event thread (platform/kernel/EventThread names
// it), on its wake-up (an eventfd, the last descriptor) and the connection
// when it has one; Xlib's own polls on that thread wait on the connection
// alone.
bool events_round(const struct pollfd *fds, nfds_t count) {
    if (count < 1 || count > 2) return false;
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::strcmp(name, "x11root events") != 0) return false;
    char target[64] = "";
    std::string link = "/proc/self/fd/" + std::to_string(fds[count - 1].fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::strstr(target, "eventfd") != nullptr;
}

// Holds the event thread at its next poll; lets it go, at the latest, when
// it ends.
class HeldPoll {
public:
    HeldPoll() { Hold(); }
    ~HeldPoll() {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.toHold = 0;
        gGate.holding = false;
        gGate.cv.notify_all();
    }
    // The thread is held for the time.
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        return gGate.cv.wait_for(lock, std::chrono::seconds(5), [this] { return gGate.held == fWanted; });
    }
    // Lets it go for one round, after which it is held again: by then it has
    // dealt with everything it read in that round.
    void ReleaseForOneRound() {
        Hold();
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.holding = false;
        gGate.cv.notify_all();
    }

private:
    void Hold() {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.toHold = 1;
        fWanted = gGate.held + 1;
    }
    int fWanted = 0;
};

}  // namespace

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout) {
    using Poll = int (*)(struct pollfd *, nfds_t, int);
    static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (events_round(fds, count)) {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        if (gGate.toHold > 0) {
            gGate.toHold--;
            gGate.held++;
            gGate.holding = true;
            gGate.cv.notify_all();
            // Bounded: a test that failed before letting go ends it too.
            gGate.cv.wait_for(lock, std::chrono::seconds(10), [] { return !gGate.holding; });
            // As a poll that timed out before anything came.
            for (nfds_t i = 0; i < count; i++) fds[i].revents = 0;
            return 0;
        }
    }
    return real(fds, count, timeout);
}

namespace {

using halcyra_test::open_descriptors;
using halcyra_test::XvfbServer;
using platform::X11RootDesktop;

// A loss met by the event thread is closed by it, socket and all: a writer
// that comes later connects again, and nothing of the old connection stays.
TEST(X11RootDesktop, ALossTheEventThreadMeetsLeavesNoDescriptorBehind) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto desktop = X11RootDesktop::Open(server.name(), std::chrono::milliseconds(0)).Take();
    ASSERT_TRUE(desktop);
    Display *dpy = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(dpy);
    const rgb_color colours[] = {{10, 20, 30, 255}, {30, 20, 10, 255}};
    ASSERT_TRUE(desktop->Write(colours[0]));
    ASSERT_TRUE(desktop->ConnectionAlive());
    halcyra_test::StderrCapture err;
    const int before = open_descriptors();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("loss " + std::to_string(i));
        HeldPoll gate;
        // A new colour has pixmaps to fill: the event thread goes round, to
        // a poll that comes back empty-handed and holds it there.
        ASSERT_TRUE(desktop->Write(colours[(i + 1) % 2]));
        ASSERT_TRUE(gate.WaitHeld());
        // Filled now, and the events taken: all that is left for the event
        // thread's next round is to read what the socket holds.
        ASSERT_TRUE(desktop->ConnectionAlive());
        const unsigned long own = desktop->OwnPixmap();
        ASSERT_NE(own, 0u);
        XKillClient(dpy, own);
        XSync(dpy, False);
        // That round reads the loss; at its next poll the thread is held
        // again, and the writer comes while it waits there.
        gate.ReleaseForOneRound();
        ASSERT_TRUE(gate.WaitHeld());
        EXPECT_TRUE(halcyra_test::wait_until([&] { return desktop->Write(colours[i % 2]).Ok(); }));
        EXPECT_TRUE(desktop->ConnectionAlive());
        EXPECT_EQ(open_descriptors(), before);
    }
    std::string said = err.Take();
    EXPECT_NE(said.find("connected again"), std::string::npos) << said;
    desktop.reset();
    platform::x11::close_connection(dpy);
}

}  // namespace
