// One instance per display, on Xvfb with openbox: a second start brings the
// first one's window to the front, says so and ends at once without touching
// the settings; a start right after the first one was killed runs; another
// display is another instance; another user's start on the same display
// leaves the desktop to the first one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/Signals.h"

namespace {

using halcyra_test::HalcyraSession;
using halcyra_test::kNoon;
using halcyra_test::now_ms;
using halcyra_test::wait_until;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSecondStartMs = 4000;
#else
constexpr int kSecondStartMs = 1000;
#endif

constexpr char kRunning[] = "Halcyra is already running on this display\n";

Window active_window(Display *dpy) {
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
        w = (Window) * reinterpret_cast<unsigned long *>(data);
    if (data) XFree(data);
    return w;
}

// A window of the test's own, made active through the window manager (as a
// pager would), so that the program's window is not.
Window other_active_window(Display *dpy) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 400, 300, 200, 150, 0, 0, 0xFFFFFF);
    XStoreName(dpy, w, "other");
    XMapWindow(dpy, w);
    XSync(dpy, False);
    auto ask = [&] {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy);
    };
    wait_until(
        [&] {
            ask();
            return active_window(dpy) == w;
        },
        milliseconds(3000));
    return w;
}

struct SecondStart {
    int status = -1;
    double ms = 0;
    std::string out;
    int settingsOpened = 0;  // opens of the settings directory's files meanwhile
};

// Starts the program once more in s's session (as argv with env, when
// given) and waits for it to end; during runs once it has been started.
SecondStart start_again(HalcyraSession &s, const std::string &settingsDir, std::vector<std::string> argv = {},
                        std::vector<std::string> env = {}, const std::function<void()> &during = {}) {
    SecondStart r;
    if (argv.empty()) argv = {HALCYRA_BINARY};
    if (env.empty()) env = s.ProgramEnv();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, settingsDir.c_str(), IN_OPEN | IN_CREATE | IN_MODIFY);
    double t0 = now_ms();
    pid_t pid = s.server().Spawn(argv, env, fds[1]);
    close(fds[1]);
    if (during) during();
    r.status = halcyra_test::wait_process(pid, milliseconds(5000));
    r.ms = now_ms() - t0;
    if (r.status == -1) halcyra_test::stop_process(pid);
    s.server().Forget(pid);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(fds[0]);
    if (watch >= 0) {
        alignas(inotify_event) char events[4096];
        while ((n = read(watch, events, sizeof events)) > 0)
            for (char *p = events; p < events + n; p += sizeof(inotify_event) + ((inotify_event *)p)->len)
                r.settingsOpened++;
        close(watch);
    }
    return r;
}

TEST(SingleInstance, SecondStartActivatesTheFirstAndEnds) {
    HalcyraSession::Options o;
    o.openbox = true;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    const std::string dir = std::filesystem::path(s.SettingsPath()).parent_path();
    ASSERT_TRUE(wait_until([&] { return active_window(s.dpy()) == s.MainWindow(); }));

    Window other = other_active_window(s.dpy());
    ASSERT_EQ(active_window(s.dpy()), other) << "the window manager did not activate the test's window";

    SecondStart second = start_again(s, dir);
    EXPECT_EQ(second.status, 0);
    EXPECT_LT(second.ms, kSecondStartMs);
    EXPECT_EQ(second.out, kRunning);
    EXPECT_EQ(second.settingsOpened, 0) << "the second start looked at the settings";
    EXPECT_FALSE(std::filesystem::exists(s.SettingsPath()));

    // The first one runs on, with its window in front.
    EXPECT_EQ(signal_process(s.pid(), 0), 0);
    EXPECT_TRUE(wait_until([&] { return active_window(s.dpy()) == s.MainWindow(); }, milliseconds(2000)))
        << std::hex << active_window(s.dpy()) << " " << s.MainWindow();
    XDestroyWindow(s.dpy(), other);
    XSync(s.dpy(), False);

    // A crash frees the display for the next start at once.
    signal_process(s.pid(), SIGKILL);
    EXPECT_EQ(s.WaitExit(5000), 128 + SIGKILL);
    ASSERT_TRUE(s.Launch()) << s.error();
    EXPECT_EQ(signal_process(s.pid(), 0), 0);
    // And the new one is the one that counts now.
    SecondStart third = start_again(s, dir);
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.out, kRunning);
}

// Without a window manager the first one raises its window and takes the
// focus itself.
TEST(SingleInstance, WithoutAWindowManagerTheFirstTakesTheFocus) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    auto focus = [&] {
        Window w = 0;
        int revert;
        XGetInputFocus(s.dpy(), &w, &revert);
        return w;
    };
    // Another window on top of it, with the focus. The program's own
    // activation at its start is posted and may land after the window
    // showed, raising it again: raised and focused until both hold.
    Window other = XCreateSimpleWindow(s.dpy(), DefaultRootWindow(s.dpy()), 50, 50, 600, 500, 0, 0, 0xFFFFFF);
    XMapRaised(s.dpy(), other);
    XSync(s.dpy(), False);
    ASSERT_TRUE(wait_until([&] {
        XRaiseWindow(s.dpy(), other);
        XSetInputFocus(s.dpy(), other, RevertToParent, CurrentTime);
        XSync(s.dpy(), False);
        return focus() == other && s.Pixel(halcyra_test::kContentX + 2, halcyra_test::kContentY + 2) != 0xE0E0E0u;
    }));

    SecondStart second = start_again(s, std::filesystem::path(s.SettingsPath()).parent_path());
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, kRunning);
    EXPECT_TRUE(wait_until([&] { return focus() == s.MainWindow(); }, milliseconds(2000)));
    // On top again: its own grey where the other window covered it.
    EXPECT_TRUE(
        wait_until([&] { return s.Pixel(halcyra_test::kContentX + 2, halcyra_test::kContentY + 2) == 0xE0E0E0u; },
                   milliseconds(2000)));
    XDestroyWindow(s.dpy(), other);
    XSync(s.dpy(), False);
}

TEST(SingleInstance, AnotherDisplayIsAnotherInstance) {
    HalcyraSession a, b;
    if (!a.ok()) GTEST_SKIP() << a.error();
    if (!b.ok()) GTEST_SKIP() << b.error();
    ASSERT_TRUE(a.Launch()) << a.error();
    ASSERT_TRUE(b.Launch()) << b.error();
    EXPECT_EQ(signal_process(a.pid(), 0), 0);
    EXPECT_EQ(signal_process(b.pid(), 0), 0);
}

// A second user on the display (a "sudo halcyra" beside the user's own):
// the desktop is one per display, so whichever of the two starts second says
// who holds it and ends, reading and writing nothing; the desktop keeps the
// first one's colour all along. The other user is uid 65534, with a settings
// directory of its own whose colour differs from the root's.
class OtherUser {
public:
    static constexpr uid_t kUid = 65534;
    // Mode 4 with every key colour (10, 20, 30): that colour all day.
    static constexpr unsigned long kColour = 0x0A141E;

    OtherUser() {
        char tmpl[] = "/tmp/halcyra-other-user-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        fDir = tmpl;
        std::filesystem::create_directory(Config());
        std::ofstream(Config() + "/Halcyra settings")
            << "# mode : number of colors\n4\n# language : 0=English, 1=French\n0\n# color for midnight\n10\n20\n30\n"
               "# color for 6AM\n10\n20\n30\n# color for noon\n10\n20\n30\n# color for 6PM\n10\n20\n30\n";
        // The build directory need not be open to the other user.
        std::filesystem::copy_file(HALCYRA_BINARY, Binary());
        fOk = chmod(Binary().c_str(), 0755) == 0 && chmod(fDir.c_str(), 0700) == 0;
        for (const std::string &path : {fDir, Config(), Config() + "/Halcyra settings"})
            fOk = fOk && chown(path.c_str(), kUid, kUid) == 0;
    }
    ~OtherUser() {
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
    bool ok() const { return fOk; }
    std::string Config() const { return fDir + "/config"; }
    std::string Binary() const { return fDir + "/halcyra"; }
    // libfaketime goes into the program only: preloaded into setpriv, it
    // would make its shared clock root's, which the program cannot open.
    std::vector<std::string> Argv() const {
        return {"setpriv",
                "--reuid=65534",
                "--regid=65534",
                "--clear-groups",
                "--",
                "env",
                "LD_PRELOAD=" + halcyra_test::faketime_library(),
                Binary()};
    }
    // The session's environment for the program, with this user's own
    // directories (and the preload left to Argv).
    std::vector<std::string> Env(const HalcyraSession &s) const {
        std::vector<std::string> env = s.ProgramEnv();
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + Config(), "HOME=" + fDir, "XDG_CACHE_HOME=" + fDir + "/cache",
                               "XDG_STATE_HOME=" + fDir + "/state", "XDG_RUNTIME_DIR", "LD_PRELOAD"});
        return env;
    }

private:
    std::string fDir;
    bool fOk = false;
};

struct TwoUsersCase {
    const char *name;
    bool rootFirst;  // else the other user's instance runs first
};

void PrintTo(const TwoUsersCase &c, std::ostream *os) { *os << c.name; }

class TwoUsers : public ::testing::TestWithParam<TwoUsersCase> {};

TEST_P(TwoUsers, TheSecondLeavesTheDesktopToTheFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "a second user's instance needs the tests to run as root";
    const TwoUsersCase &c = GetParam();
    // Its directories outlive every process of the session.
    OtherUser other;
    ASSERT_TRUE(other.ok()) << "cannot prepare uid 65534's directories";
    HalcyraSession::Options o;
    o.serverArgs = {"-ac"};  // open to the other user too
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();

    unsigned long first = kNoon;  // the root's colour: noon of the defaults
    std::string secondDir = std::filesystem::path(s.SettingsPath()).parent_path();
    std::vector<std::string> argv, env;
    uid_t holder = 0;
    if (c.rootFirst) {
        ASSERT_TRUE(s.Launch()) << s.error();
        argv = other.Argv();
        env = other.Env(s);
        secondDir = other.Config();
    } else {
        pid_t pid = s.server().Spawn(other.Argv(), other.Env(s));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(s.WaitShown()) << "uid 65534's window did not appear";
        first = OtherUser::kColour;
        holder = OtherUser::kUid;
    }
    ASSERT_TRUE(wait_until([&] { return s.Root() == first; })) << std::hex << s.Root();

    // The desktop, sampled while the second one starts and after.
    int others = 0;
    unsigned long seen = first;
    SecondStart second = start_again(s, secondDir, argv, env, [&] {
        for (int i = 0; i < 40; i++) {
            unsigned long root = s.Root();
            if (root != first) {
                others++;
                seen = root;
            }
            usleep(100000);  // the desktop looked at every 100 ms for 4 s
        }
    });
    EXPECT_EQ(others, 0) << std::hex << "the desktop showed " << seen << " instead of " << first;
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "Halcyra of another user (uid " + std::to_string(holder) +
                              ") already holds the desktop of this display\n");
    EXPECT_EQ(second.settingsOpened, 0) << "the second start looked at its settings";
    EXPECT_EQ(s.Root(), first);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoUsers,
                         ::testing::Values(TwoUsersCase{"RootFirst", true}, TwoUsersCase{"OtherUserFirst", false}),
                         [](const testing::TestParamInfo<TwoUsersCase> &i) { return std::string(i.param.name); });

}  // namespace
