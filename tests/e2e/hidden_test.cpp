// halcyra --hidden on Xvfb, with and without openbox: it runs -- the desktop
// takes the colour of the hour, the window is made -- but nothing is mapped;
// a second --hidden start changes nothing; a plain start shows the window,
// in front, and from then on it is the usual window. A hidden Halcyra quits
// and saves on every signal and on the end of the X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/Signals.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kQuitBoundMs = 5000;
#else
constexpr int kQuitBoundMs = 1000;
#endif

constexpr char kRunning[] = "Halcyra is already running on this display\n";

// The program's main window, mapped or not (with a window manager a mapped
// one sits in a frame); 0 when there is none. *state: its map state.
Window program_window(HalcyraSession &s, Window under, int *state) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(s.dpy(), under, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(s.dpy(), children[i], &a) && a.width == 372 && a.height == 266 &&
            s.Title(children[i]) == "Halcyra") {
            found = children[i];
            *state = a.map_state;
        } else {
            found = program_window(s, children[i], state);
        }
    }
    if (children) XFree(children);
    return found;
}

int map_state(HalcyraSession &s) {
    int state = -1;
    return program_window(s, DefaultRootWindow(s.dpy()), &state) ? state : -1;
}

struct Start {
    int status = -1;
    std::string out;
};

// Starts the program once more in s's session and waits for it to end.
Start start_again(HalcyraSession &s, const std::vector<std::string> &args) {
    Start r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    std::vector<std::string> argv = {HALCYRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = s.server().Spawn(argv, s.ProgramEnv(), fds[1]);
    close(fds[1]);
    r.status = wait_process(pid, milliseconds(5000));
    if (r.status == -1) stop_process(pid);
    s.server().Forget(pid);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(fds[0]);
    return r;
}

// Started hidden: the desktop coloured, the window made and not mapped.
void start_hidden(HalcyraSession &s) {
    // The window manager's own override-redirect windows, if any.
    const std::vector<Window> before = s.Popups();
    ASSERT_TRUE(s.Start({"--hidden"})) << s.error();
    ASSERT_TRUE(wait_until([&] { return s.Root() == kNoon; }, milliseconds(10000))) << std::hex << s.Root();
    ASSERT_TRUE(wait_until([&] { return map_state(s) != -1; }, milliseconds(5000))) << "no window was made";
    EXPECT_EQ(map_state(s), IsUnmapped);
    EXPECT_EQ(s.FindWindow("Halcyra"), 0u);
    EXPECT_EQ(s.Popups(), before);
}

Window focus_of(Display *dpy) {
    Window w = 0;
    int revert;
    XGetInputFocus(dpy, &w, &revert);
    return w;
}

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

class Hidden : public ::testing::TestWithParam<bool> {};

TEST_P(Hidden, NothingShowsUntilAPlainStartShowsTheWindow) {
    HalcyraSession::Options o;
    o.openbox = GetParam();
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    start_hidden(s);
    if (HasFatalFailure()) return;
    // It stays so: the hold is not a moment of the start.
    usleep(300000);
    EXPECT_EQ(map_state(s), IsUnmapped);

    // Hidden beside the hidden one: nothing changes.
    Start hidden = start_again(s, {"--hidden"});
    EXPECT_EQ(hidden.status, 0);
    EXPECT_EQ(hidden.out, kRunning);
    usleep(500000);  // time for the window to show, which it must not
    EXPECT_EQ(map_state(s), IsUnmapped) << "a hidden start showed the window";
    EXPECT_EQ(signal_process(s.pid(), 0), 0);

    // A plain start: the window comes up, at its place, in front.
    Start plain = start_again(s, {});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, kRunning);
    ASSERT_TRUE(s.WaitShown()) << s.error();
    Rect g = s.Geometry(s.MainWindow());
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 100);
    if (GetParam())
        EXPECT_TRUE(wait_until([&] { return active_window(s.dpy()) == s.MainWindow(); }, milliseconds(3000)));
    else
        EXPECT_TRUE(wait_until([&] { return focus_of(s.dpy()) == s.MainWindow(); }, milliseconds(3000)));
    // The miniature shows the desktop: the window is drawn, not only mapped.
    EXPECT_TRUE(wait_until([&] { return s.Pixel(kMiniX, kMiniY) == kNoon; })) << std::hex << s.Pixel(kMiniX, kMiniY);

    // Another plain start only brings it forward again. Closing the window of
    // a hidden start hides it and the program goes on; a quit ends it.
    Start again = start_again(s, {});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, kRunning);
    EXPECT_FALSE(std::filesystem::exists(s.SettingsPath()));
    s.CloseWindow();
    EXPECT_TRUE(wait_until([&] { return map_state(s) == IsUnmapped; }, milliseconds(3000))) << "closing hid nothing";
    usleep(300000);  // time for the program to end, which it must not
    EXPECT_EQ(signal_process(s.pid(), 0), 0) << "closing the window of a hidden start quit";
    EXPECT_FALSE(std::filesystem::exists(s.SettingsPath()));
    // Started again, it shows the window it hid.
    Start shown = start_again(s, {});
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(wait_until([&] { return map_state(s) == IsViewable; }, milliseconds(3000))) << "the hidden window";
    EXPECT_EQ(signal_process(s.pid(), SIGTERM), 0);
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, Hidden, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "openbox" : "bare"; });

// Every way a shown Halcyra ends, a hidden one ends the same: status 0
// within the bound, the settings saved (there was no file before).
TEST(HiddenEnd, SignalsAndTheServersEndQuitAndSave) {
    const struct {
        const char *name;
        int signal;  // 0: the X server is killed
    } ends[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"the X server's end", 0}};
    for (const auto &end : ends) {
        SCOPED_TRACE(end.name);
        HalcyraSession s;
        if (!s.ok()) GTEST_SKIP() << s.error();
        start_hidden(s);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(std::filesystem::exists(s.SettingsPath()));
        double t0 = now_ms();
        if (end.signal)
            ASSERT_EQ(signal_process(s.pid(), end.signal), 0);
        else
            s.KillServer();
        int status = s.WaitExit(kQuitBoundMs + 2000);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_EQ(status, 0);
        EXPECT_LT(now_ms() - t0, kQuitBoundMs);
        EXPECT_EQ(s.SettingsLines().size(), 20u) << "the settings were not saved";
    }
}

}  // namespace
