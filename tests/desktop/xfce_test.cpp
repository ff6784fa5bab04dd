// XFCE: the xfconf back end and the real program against xfconfd and
// xfdesktop, in a private session (tests/support/DesktopSession.h) on Xvfb.
// Tests of the back end itself run again inside the session
// (RunThisTest) and check there; the session's own processes are prepared
// and stopped by the outer run.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/DesktopRecord.h"
#include "desktop/xfce/XfconfDesktop.h"
#include "support/DesktopReads.h"
#include "support/DesktopSession.h"
#include "support/Signals.h"

namespace {

using halcyra_test::DesktopSession;
using halcyra_test::wait_until;
using std::chrono::milliseconds;

const char *kChannel = "xfce4-desktop";
const std::string kScreen = "/backdrop/screen0/monitor";

bool have_xfconf() { return halcyra_test::program_exists("xfconf-query"); }

// The back end as the chooser opens it, on the session's display.
std::unique_ptr<platform::DesktopBackend> open_xfconf() {
    const char *display = std::getenv("DISPLAY");
    return platform::make_xfconf_desktop({display ? display : ""}).Take();
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// xfconf-query, run in the session (outside) or in this process's
// environment (inside); its output, "" on failure.
std::string query(DesktopSession *s, const std::vector<std::string> &args, int *status = nullptr) {
    std::vector<std::string> argv = {"xfconf-query", "-c", kChannel};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc;
    if (s) {
        rc = s->Run(argv, {}, &out);
    } else {
        int fds[2];
        if (pipe(fds) != 0) return "";
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid_t pid = halcyra_test::spawn_process(argv, {}, fds[1]);
        close(fds[1]);
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, (size_t)n);
            }
            if (std::chrono::steady_clock::now() > end) break;
        }
        close(fds[0]);
        rc = halcyra_test::wait_process(pid, milliseconds(5000));
        if (rc == -1) halcyra_test::stop_process(pid);
    }
    if (status) *status = rc;
    return rc == 0 ? out : "";
}
std::string get(DesktopSession *s, const std::string &property) { return query(s, {"-p", property}); }
int set_int(DesktopSession *s, const std::string &property, int value) {
    int rc = -1;
    query(s, {"-p", property, "-n", "-t", "int", "-s", std::to_string(value)}, &rc);
    return rc;
}
int set_bool(DesktopSession *s, const std::string &property, bool value) {
    int rc = -1;
    query(s, {"-p", property, "-n", "-t", "bool", "-s", value ? "true" : "false"}, &rc);
    return rc;
}
int set_rgba(DesktopSession *s, const std::string &property, double r, double g, double b, double a = 1) {
    int rc = -1;
    query(s,
          {"-p", property, "-n", "-t", "double", "-t", "double", "-t", "double", "-t", "double", "-s",
           std::to_string(r), "-s", std::to_string(g), "-s", std::to_string(b), "-s", std::to_string(a)},
          &rc);
    return rc;
}

// xfconf-query's "Value is an array with 4 items:" and the numbers below it.
std::vector<double> numbers(const std::string &output) {
    std::vector<double> out;
    std::istringstream in(output);
    std::string line;
    bool array = false;
    while (std::getline(in, line)) {
        if (line.rfind("Value is an array", 0) == 0) {
            array = true;
            continue;
        }
        if (array && !line.empty()) out.push_back(std::atof(line.c_str()));
    }
    return out;
}
// The rgba1 xfconf-query shows, as 0xRRGGBB; -1 when it is not four
// doubles with alpha 1.
long rgba_shown(DesktopSession *s, const std::string &property) {
    std::vector<double> v = numbers(get(s, property));
    if (v.size() != 4 || v[3] < 0.999) return -1;
    auto byte = [](double x) { return (long)(x * 255 + 0.5); };
    return byte(v[0]) << 16 | byte(v[1]) << 8 | byte(v[2]);
}
std::string place(const std::string &monitor, int workspace, const char *key) {
    return kScreen + monitor + "/workspace" + std::to_string(workspace) + "/" + key;
}

bool same(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// The method calls made to xfconfd, seen by dbus-monitor on the session bus.
// Mark() makes a call of another process that names a mark and returns how
// many calls came, from anyone but that process, since the previous mark.
class XfconfCalls {
public:
    XfconfCalls() {
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fPid = halcyra_test::spawn_process({"dbus-monitor", "--session", "type='method_call',path='/org/xfce/Xfconf'"},
                                           {}, fds[1]);
        close(fds[1]);
        fOut = fds[0];
        // Marks until the monitor is seen to listen.
        for (int attempt = 0; attempt < 20 && !fReady; attempt++) fReady = Mark(milliseconds(300)) >= 0;
    }
    ~XfconfCalls() {
        for (pid_t marker : fMarkers) halcyra_test::stop_process(marker);
        if (fPid > 0) halcyra_test::stop_process(fPid);
        if (fOut >= 0) close(fOut);
    }
    bool ok() const { return fReady; }
    // The calls since the previous mark, with their members; -1 when the
    // mark did not show within timeout.
    int Mark(milliseconds timeout = milliseconds(3000), std::vector<std::string> *members = nullptr) {
        std::string mark = "halcyra-mark-" + std::to_string(++fMarks);
        fMarkers.push_back(halcyra_test::spawn_process({"xfconf-query", "-c", mark, "-p", "/mark"}));
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            Take();
            // Each call is a "method call ... sender=S ..." line, its
            // arguments indented below it.
            for (size_t i = 0; i < fCalls.size(); i++) {
                if (fCalls[i].text.find("\"" + mark + "\"") == std::string::npos) continue;
                std::string marker = fCalls[i].sender;
                int count = 0;
                for (size_t j = 0; j < i; j++)
                    if (fCalls[j].sender != marker && fCalls[j].text.find("halcyra-mark-") == std::string::npos) {
                        count++;
                        if (members) members->push_back(fCalls[j].member);
                    }
                // What the marker itself sends after its mark is not ours.
                fCalls.clear();
                fIgnore = marker;
                return count;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }

private:
    struct Call {
        std::string sender, member, text;
    };
    pid_t fPid = -1;
    int fOut = -1;
    bool fReady = false;
    int fMarks = 0;
    std::string fPartial, fIgnore;
    std::vector<Call> fCalls;
    std::vector<pid_t> fMarkers;

    static std::string field(const std::string &line, const std::string &name) {
        size_t at = line.find(name + "=");
        if (at == std::string::npos) return "";
        at += name.size() + 1;
        size_t end = line.find_first_of(" ;", at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    void Take() {
        char buf[8192];
        ssize_t n;
        while ((n = read(fOut, buf, sizeof buf)) > 0) fPartial.append(buf, (size_t)n);
        size_t nl;
        while ((nl = fPartial.find('\n')) != std::string::npos) {
            std::string line = fPartial.substr(0, nl);
            fPartial.erase(0, nl + 1);
            if (line.rfind("method call", 0) == 0) {
                std::string sender = field(line, "sender");
                if (sender == fIgnore) {
                    fCalls.push_back({sender, field(line, "member"), "halcyra-mark-"});
                    continue;
                }
                fCalls.push_back({sender, field(line, "member"), line});
            } else if (!fCalls.empty()) {
                fCalls.back().text += "\n" + line;
            }
        }
    }
};

// Sets the root's _NET_CURRENT_DESKTOP as a window manager would.
void set_current_desktop(long n) {
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Atom atom = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&n), 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// A viewable window of type _NET_WM_WINDOW_TYPE_DESKTOP (xfdesktop's), at
// the top level or in a window manager's frame.
bool desktop_window_shown(Display *dpy) {
    Atom typeAtom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom desktopAtom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    std::function<bool(Window, int)> look = [&](Window w, int depth) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n && !found; i++) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(dpy, children[i], typeAtom, 0, 8, False, XA_ATOM, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                for (unsigned long k = 0; k < items; k++) found |= reinterpret_cast<Atom *>(data)[k] == desktopAtom;
                XFree(data);
            }
            if (!found && depth < 2) found = look(children[i], depth + 1);
        }
        if (children) XFree(children);
        return found;
    };
    return look(DefaultRootWindow(dpy), 0);
}

#define NEEDS_SESSION(session)                                                      \
    do {                                                                            \
        if (!DesktopSession::Available() || !have_xfconf())                         \
            GTEST_SKIP() << "needs dbus-daemon and xfconf (xfconf-query, xfconfd)"; \
        if (!(session).ok()) GTEST_SKIP() << (session).error();                     \
    } while (0)

// A session on Xvfb with no window manager; standardServices false: a bus
// that starts none of the installed services (no xfconfd).
DesktopSession::Options without_window_manager(bool standardServices = true) {
    DesktopSession::Options o;
    o.openbox = false;
    o.standardServices = standardServices;
    return o;
}

// Two monitors with two workspaces each, showing xfdesktop's picture, one
// without a color-style of its own.
void pictures_on_two_monitors(DesktopSession *s) {
    for (const char *m : {"screen", "HDMI-1"})
        for (int w = 0; w < 2; w++) {
            ASSERT_EQ(set_int(s, place(m, w, "image-style"), 5), 0);
            if (std::string(m) != "HDMI-1" || w != 1) {
                ASSERT_EQ(set_int(s, place(m, w, "color-style"), 0), 0);
            }
        }
}

TEST(XfconfDesktop, WritesWhatDiffersOnEveryMonitorAndWorkspaceAndReadsWithoutACall) {
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        pictures_on_two_monitors(&s);
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    XfconfCalls calls;
    ASSERT_TRUE(calls.ok()) << "dbus-monitor does not see the session's calls";
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*desktop, &got)) << "a picture is not a colour";
    calls.Mark();

    ASSERT_TRUE(desktop->Write({0x12, 0x34, 0x56, 255}));
    // Both monitors, both workspaces: image-style and rgba1 everywhere, and
    // the missing color-style.
    std::vector<std::string> members;
    calls.Mark(milliseconds(3000), &members);
    EXPECT_EQ(std::count(members.begin(), members.end(), "SetProperty"), 9);
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same(got, {0x12, 0x34, 0x56, 255}));
    for (const char *m : {"screen", "HDMI-1"})
        for (int w = 0; w < 2; w++) {
            EXPECT_TRUE(
                wait_until([&] { return rgba_shown(nullptr, place(m, w, "rgba1")) == 0x123456; }, milliseconds(2000)))
                << m << " " << w;
            EXPECT_EQ(get(nullptr, place(m, w, "image-style")), "0\n") << m << " " << w;
            EXPECT_EQ(get(nullptr, place(m, w, "color-style")), "0\n") << m << " " << w;
        }

    // At rest: neither reads nor a write of the same colour make a call.
    calls.Mark();
    for (int i = 0; i < 200; i++) ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(desktop->Write({0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(calls.Mark(), 0);

    // A rival on a workspace not shown changes nothing read, and the next
    // write puts back that one property alone.
    std::atomic<int> told{0};
    desktop->SetChangeNotifier([&] { told++; });
    ASSERT_EQ(set_rgba(nullptr, place("HDMI-1", 1, "rgba1"), 1, 0, 0), 0);
    // Its signal has reached us once the back end tells of a change.
    EXPECT_TRUE(wait_until([&] { return told.load() > 0; }, milliseconds(2000)));
    desktop->SetChangeNotifier(nullptr);
    calls.Mark();
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same(got, {0x12, 0x34, 0x56, 255}));
    members.clear();
    EXPECT_TRUE(desktop->Write({0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(calls.Mark(milliseconds(3000), &members), 2);
    // Then one call that xfconfd answers after it has applied the set.
    EXPECT_EQ(members, (std::vector<std::string>{"SetProperty", "ListChannels"}));
    EXPECT_TRUE(
        wait_until([&] { return rgba_shown(nullptr, place("HDMI-1", 1, "rgba1")) == 0x123456; }, milliseconds(2000)));
}

// A slider dragged: a write every 10 ms. xfconfd (which saves the channel
// and signals every client for each set) gets the sets of one colour every
// 100 ms at most, while the back end reads each colour written at once, and
// the last colour reaches xfconfd as soon as its turn comes.
TEST(XfconfDesktop, WritesInQuickSuccessionAreCoalescedAndTheLastOneReachesXfconfd) {
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        pictures_on_two_monitors(&s);
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    XfconfCalls calls;
    ASSERT_TRUE(calls.ok()) << "dbus-monitor does not see the session's calls";
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({0, 0, 0, 255}));
    // From here on each colour is four sets: rgba1 on both monitors, both
    // workspaces (the styles are ours already).
    calls.Mark();

    const auto start = std::chrono::steady_clock::now();
    rgb_color colour{}, got{};
    for (int i = 1; i <= 50; i++) {
        colour = {(uint8)(i * 5), 100, 200, 255};
        ASSERT_TRUE(desktop->Write(colour)) << i;
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got)) << i;
        EXPECT_TRUE(same(got, colour)) << i;
        std::this_thread::sleep_for(milliseconds(10));  // the slider's pace
    }
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    const long last = 0xfa64c8;
    EXPECT_TRUE(
        wait_until([&] { return rgba_shown(nullptr, place("screen", 0, "rgba1")) == last; }, milliseconds(1000)));
    const double lateMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - end).count();
    for (const char *m : {"screen", "HDMI-1"})
        for (int w = 0; w < 2; w++) EXPECT_EQ(rgba_shown(nullptr, place(m, w, "rgba1")), last) << m << " " << w;
    std::this_thread::sleep_for(milliseconds(300));  // nothing comes after
    std::vector<std::string> members;
    ASSERT_GE(calls.Mark(milliseconds(3000), &members), 0);
    const long sets = std::count(members.begin(), members.end(), "SetProperty");
    EXPECT_EQ(sets % 4, 0) << sets;
    // One at once, then one every 100 ms; and while the writes come, some
    // reach xfconfd (the desktop follows them).
    EXPECT_LE(sets / 4, (long)(ms / 100) + 2) << sets << " sets in " << ms << " ms";
    EXPECT_GE(sets / 4, 3) << sets << " sets in " << ms << " ms";
    std::printf("%ld colours reached xfconfd in %.0f ms; the last was there %.0f ms after the writes\n", sets / 4, ms,
                lateMs);
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    EXPECT_TRUE(same(got, colour));

    // A rival undone goes at once: the colour written last, written again.
    ASSERT_EQ(set_rgba(nullptr, place("screen", 0, "rgba1"), 1, 0, 0), 0);
    ASSERT_TRUE(wait_until([&] { return !(halcyra_test::read_desktop(*desktop, &got) && same(got, colour)); },
                           milliseconds(2000)));
    ASSERT_TRUE(desktop->Write(colour));
    EXPECT_EQ(rgba_shown(nullptr, place("screen", 0, "rgba1")), last);

    // The end issues a colour that waits.
    const rgb_color final{1, 2, 3, 255};
    ASSERT_TRUE(desktop->Write({9, 9, 9, 255}));
    ASSERT_TRUE(desktop->Write(final));
    desktop->Shutdown();
    desktop.reset();
    EXPECT_TRUE(
        wait_until([&] { return rgba_shown(nullptr, place("HDMI-1", 1, "rgba1")) == 0x010203; }, milliseconds(2000)));
}

TEST(XfconfDesktop, ReadsTheWorkspaceShownOnEveryMonitor) {
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        pictures_on_two_monitors(&s);
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    const rgb_color ours = {0x20, 0x40, 0x60, 255};
    // What a rival does, and what a read gives then (not readable: not one
    // solid colour on every monitor, so the caller puts its own back).
    struct Case {
        const char *what;
        std::function<void()> rival;
        bool readable;
        rgb_color colour;
    };
    const Case cases[] = {
        {"rgba1 of the shown workspace", [] { set_rgba(nullptr, place("screen", 0, "rgba1"), 1, 0, 0); }, false, {}},
        {"the same on both monitors",
         [] {
             set_rgba(nullptr, place("screen", 0, "rgba1"), 0, 1, 0);
             set_rgba(nullptr, place("HDMI-1", 0, "rgba1"), 0, 1, 0);
         },
         true,
         {0, 255, 0, 255}},
        {"a picture on the other monitor", [] { set_int(nullptr, place("HDMI-1", 0, "image-style"), 5); }, false, {}},
        {"a gradient", [] { set_int(nullptr, place("screen", 0, "color-style"), 1); }, false, {}},
        {"half transparent",
         [] { set_rgba(nullptr, place("screen", 0, "rgba1"), 0.125, 0.25, 0.375, 0.5); },
         false,
         {}},
        {"another workspace", [] { set_rgba(nullptr, place("screen", 1, "rgba1"), 1, 1, 0); }, true, ours},
        {"removed",
         [] {
             query(nullptr, {"-p", place("HDMI-1", 0, "rgba1"), "-r"});
         },
         false,
         {}},
        // Each workspace its own picture: the window manager's current one
        // is shown.
        {"workspace 1 current, per workspace",
         [] {
             set_current_desktop(1);
             set_bool(nullptr, "/backdrop/single-workspace-mode", false);
             set_rgba(nullptr, place("screen", 1, "rgba1"), 0, 0, 1);
             set_rgba(nullptr, place("HDMI-1", 1, "rgba1"), 0, 0, 1);
         },
         true,
         {0, 0, 255, 255}},
        {"one workspace for all, number 1",
         [] {
             set_rgba(nullptr, place("screen", 1, "rgba1"), 0, 0, 1);
             set_rgba(nullptr, place("HDMI-1", 1, "rgba1"), 0, 0, 1);
             set_bool(nullptr, "/backdrop/single-workspace-mode", true);
             set_int(nullptr, "/backdrop/single-workspace-number", 1);
         },
         true,
         {0, 0, 255, 255}},
    };
    for (const Case &c : cases) {
        set_int(nullptr, "/backdrop/single-workspace-number", 0);
        query(nullptr, {"-p", "/backdrop/single-workspace-mode", "-r"});
        set_current_desktop(0);
        ASSERT_TRUE(desktop->Write(ours)) << c.what;
        rgb_color got{};
        ASSERT_TRUE(wait_until([&] { return halcyra_test::read_desktop(*desktop, &got) && same(got, ours); },
                               milliseconds(2000)))
            << c.what;
        // Wait for ours to reach xfconfd before the rival goes.
        ASSERT_TRUE(wait_until([&] { return rgba_shown(nullptr, place("HDMI-1", 0, "rgba1")) == 0x204060; },
                               milliseconds(2000)))
            << c.what;
        c.rival();
        if (c.readable) {
            EXPECT_TRUE(wait_until([&] { return halcyra_test::read_desktop(*desktop, &got) && same(got, c.colour); },
                                   milliseconds(2000)))
                << c.what << ": reads " << (int)got.red << "," << (int)got.green << "," << (int)got.blue;
        } else {
            EXPECT_TRUE(wait_until([&] { return !desktop->Read(); }, milliseconds(2000))) << c.what;
        }
    }
}

TEST(XfconfDesktop, EmptyChannelGetsTheMonitorsXfdesktopShows) {
    if (!DesktopSession::InsideSession()) {
        if (!halcyra_test::program_exists("xfdesktop")) GTEST_SKIP() << "xfdesktop is not installed";
        DesktopSession s;
        NEEDS_SESSION(s);
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    // Before xfdesktop ever ran: monitors named as RandR names them
    // ("screen" on Xvfb), the window manager's workspaces (openbox has 4).
    ASSERT_EQ(set_int(nullptr, "/desktop-icons/style", 0), 0);
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({0, 0x80, 0, 255}));
    for (int w = 0; w < 4; w++)
        EXPECT_TRUE(wait_until([&] { return rgba_shown(nullptr, place("screen", w, "rgba1")) == 0x008000; },
                               milliseconds(2000)))
            << w;
    // xfdesktop then shows it from its first picture.
    pid_t xfdesktop = halcyra_test::spawn_process({"xfdesktop"});
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    auto root_pixel = [&](int x, int y) {
        XImage *image = halcyra_test::grab_screen(dpy, x, y, 1, 1);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF;
        if (image) XDestroyImage(image);
        return p;
    };
    EXPECT_TRUE(wait_until([&] { return root_pixel(512, 384) == 0x008000 && root_pixel(5, 760) == 0x008000; },
                           milliseconds(10000)));
    XCloseDisplay(dpy);
    halcyra_test::stop_process(xfdesktop);
}

TEST(XfconfDesktop, UnreachableXfconfdGivesNoBackEndWithinItsTime) {
    if (!DesktopSession::InsideSession()) {
        if (!DesktopSession::Available() || !have_xfconf()) GTEST_SKIP() << "needs dbus-daemon and xfconf";
        {
            // A bus that cannot start xfconfd.
            DesktopSession s(without_window_manager(false));
            NEEDS_SESSION(s);
            EXPECT_EQ(s.RunThisTest({"HALCYRA_XFCONFD=none"}), 0);
        }
        {
            // An xfconfd that owns its name and answers nothing.
            DesktopSession s(without_window_manager());
            NEEDS_SESSION(s);
            ASSERT_EQ(set_int(&s, "/backdrop/single-workspace-number", 0), 0);
            pid_t xfconfd = s.WaitHelper("xfconfd");
            ASSERT_GT(xfconfd, 0);
            ASSERT_TRUE(stop_process_now(xfconfd));
            EXPECT_EQ(s.RunThisTest({"HALCYRA_XFCONFD=hung"}), 0);
        }
        return;
    }
    double t0 = now_ms();
    auto desktop = open_xfconf();
    double took = now_ms() - t0;
    EXPECT_FALSE(desktop) << std::getenv("HALCYRA_XFCONFD");
    EXPECT_LT(took, 5000) << "waited " << took << " ms";
    // The chooser goes on to the next back end.
    setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
    platform::install_desktop(nullptr);
    EXPECT_STRNE(platform::desktop()->Name(), "xfconf");
    platform::shutdown_desktop();
    platform::install_desktop(nullptr);
}

TEST(XfconfDesktop, WritesWhileXfconfdIsStoppedDoNotHangAndAreRetried) {
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        pictures_on_two_monitors(&s);
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->Write({1, 2, 3, 255}));
    ASSERT_TRUE(
        wait_until([&] { return rgba_shown(nullptr, place("HDMI-1", 1, "rgba1")) == 0x010203; }, milliseconds(2000)));
    pid_t xfconfd = DesktopSession::FindProcessOf(std::getenv("XDG_RUNTIME_DIR"), "xfconfd");
    ASSERT_GT(xfconfd, 0);
    auto all_show = [&](long rgb) {
        for (const char *m : {"screen", "HDMI-1"})
            for (int w = 0; w < 2; w++)
                if (rgba_shown(nullptr, place(m, w, "rgba1")) != rgb) return false;
        return true;
    };

    // A write waits for xfconfd within its time and fails; our copy holds
    // the colour meanwhile. Writes soon after fail at once; once xfconfd
    // runs again, a write lands everywhere.
    struct Case {
        const char *what;
        rgb_color colour;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"properties that exist", {4, 5, 6, 255}, [] {}},
        {"one to create (a rival removed it)",
         {7, 8, 9, 255},
         [&] {
             query(nullptr, {"-p", place("HDMI-1", 0, "rgba1"), "-r"});
             ASSERT_TRUE(wait_until([&] { return !desktop->Read(); }, milliseconds(2000)));
         }},
    };
    for (const Case &c : cases) {
        c.before();
        // The write below is made at once, not put off for its turn.
        std::this_thread::sleep_for(milliseconds(150));
        ASSERT_TRUE(stop_process_now(xfconfd));
        double t0 = now_ms();
        platform::Result<void> stalled = desktop->Write(c.colour);
        EXPECT_FALSE(stalled) << c.what;
        // Not answered now, or a moment ago (the case before).
        EXPECT_TRUE(stalled.Reason().find("xfconfd does not answer") == 0 ||
                    stalled.Reason().find("xfconfd did not answer a moment ago") == 0)
            << stalled.Reason();
        EXPECT_LT(now_ms() - t0, 3000) << c.what;
        t0 = now_ms();
        EXPECT_FALSE(desktop->Write({200, 100, 0, 255})) << c.what;
        EXPECT_LT(now_ms() - t0, 100) << c.what;
        signal_process(xfconfd, SIGCONT);
        EXPECT_TRUE(wait_until([&] { return desktop->Write(c.colour).Ok(); }, milliseconds(6000))) << c.what;
        rgb_color got{};
        EXPECT_TRUE(halcyra_test::read_desktop(*desktop, &got) && same(got, c.colour)) << c.what;
        long rgb = c.colour.red << 16 | c.colour.green << 8 | c.colour.blue;
        EXPECT_TRUE(wait_until([&] { return all_show(rgb); }, milliseconds(5000))) << c.what;
    }
}

// The GVariant type xfconfd holds for a property ("i", "u", ...); "" when it
// has none.
std::string type_held(const std::string &property) {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection *bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
    if (!bus) return "";
    GVariant *reply =
        g_dbus_connection_call_sync(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetProperty",
                                    g_variant_new("(ss)", kChannel, property.c_str()), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    std::string type;
    if (reply) {
        GVariant *value = nullptr;
        g_variant_get(reply, "(v)", &value);
        type = g_variant_get_type_string(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return type;
}

// Counts the back end's change notifications; Wait waits for one more than
// the count given.
class Notified {
public:
    explicit Notified(platform::DesktopBackend *desktop) : fDesktop(desktop) {
        desktop->SetChangeNotifier([this] { fCount++; });
    }
    ~Notified() { fDesktop->SetChangeNotifier(nullptr); }
    int Count() const { return fCount.load(); }
    bool After(int before) {
        return wait_until([&] { return fCount.load() > before; }, milliseconds(2000));
    }

private:
    platform::DesktopBackend *fDesktop;
    std::atomic<int> fCount{0};
};

// Every change a read could see comes with a notification, from the back
// end's own thread: xfconf's signals and the window manager's workspace;
// also when xfconfd was not running yet and the back end's first call
// started it.
class XfconfNotifies : public ::testing::TestWithParam<bool> {};

TEST_P(XfconfNotifies, EachChangeAReadCouldSee) {
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        pictures_on_two_monitors(&s);
        ASSERT_EQ(set_bool(&s, "/backdrop/single-workspace-mode", false), 0);
        if (!GetParam()) {
            pid_t xfconfd = s.WaitHelper("xfconfd");
            ASSERT_GT(xfconfd, 0);
            halcyra_test::stop_processes({xfconfd});
            ASSERT_TRUE(wait_until([&] { return s.FindHelper("xfconfd") < 0; }, milliseconds(3000)));
        }
        EXPECT_EQ(s.RunThisTest(), 0);
        return;
    }
    set_current_desktop(0);
    auto desktop = open_xfconf();
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->NotifiesChanges());
    const rgb_color ours = {0x30, 0x50, 0x70, 255};
    ASSERT_TRUE(desktop->Write(ours));
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    ASSERT_TRUE(
        wait_until([&] { return rgba_shown(nullptr, place("HDMI-1", 1, "rgba1")) == 0x305070; }, milliseconds(2000)));
    // Our own changes' signals are through before the rivals start: xfconfd
    // signals in order, so once reads have seen a picture set on a monitor
    // and taken back, every signal before it has come.
    ASSERT_EQ(set_int(nullptr, place("HDMI-1", 0, "image-style"), 5), 0);
    ASSERT_TRUE(wait_until([&] { return !desktop->Read(); }, milliseconds(2000)));
    ASSERT_EQ(set_int(nullptr, place("HDMI-1", 0, "image-style"), 0), 0);
    ASSERT_TRUE(wait_until(
        [&] {
            platform::Result<rgb_color> read = desktop->Read();
            return read && same(*read, ours);
        },
        milliseconds(2000)));
    Notified notified(desktop.get());

    struct Case {
        const char *what;
        std::function<void()> rival;
        bool readable;
        rgb_color colour;
    };
    const Case cases[] = {
        {"rgba1 of the shown workspace set",
         [] {
             set_rgba(nullptr, place("screen", 0, "rgba1"), 0, 0, 1);
             set_rgba(nullptr, place("HDMI-1", 0, "rgba1"), 0, 0, 1);
         },
         true,
         {0, 0, 255, 255}},
        {"a picture on one monitor", [] { set_int(nullptr, place("HDMI-1", 0, "image-style"), 5); }, false, {}},
        {"the window manager's workspace", [] { set_current_desktop(1); }, true, ours},
        {"rgba1 removed",
         [] {
             query(nullptr, {"-p", place("screen", 1, "rgba1"), "-r"});
         },
         false,
         {}},
    };
    for (const Case &c : cases) {
        int before = notified.Count();
        c.rival();
        EXPECT_TRUE(notified.After(before)) << c.what;
        // A rival of two sets is seen in two steps.
        rgb_color now{};
        EXPECT_TRUE(wait_until(
            [&] {
                const bool readable = bool(halcyra_test::read_desktop(*desktop, &now));
                return readable == c.readable && (!readable || same(now, c.colour));
            },
            milliseconds(2000)))
            << c.what;
    }
}
INSTANTIATE_TEST_SUITE_P(Xfconfd, XfconfNotifies, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Running" : "StartedByTheBackEnd");
                         });

// Before it changes a style or the colour, the back end records the value it
// found there; a second run records the user's newer choice over it, and not
// the colour the first run left; restore_desktop puts every value back (its
// type too, and a property that was not set is removed again) and forgets
// the record. Each phase is a run of its own.
TEST(XfconfDesktop, RecordsTheStylesItChangesAndRestoreDesktopPutsThemBack) {
    const std::string kImage0 = place("screen", 0, "image-style"), kColor0 = place("screen", 0, "color-style");
    const std::string kImage1 = place("screen", 1, "image-style"), kImageH = place("HDMI-1", 0, "image-style");
    const std::string kColorH = place("HDMI-1", 0, "color-style");
    const std::string kRgba0 = place("screen", 0, "rgba1"), kRgba1 = place("screen", 1, "rgba1");
    const std::string kRgbaH = place("HDMI-1", 0, "rgba1");
    // What the record must hold: the user's values as found (no colour was
    // set anywhere).
    std::map<std::string, std::string> kRecorded = {{kImage0, "i:5"},  {kColor0, "i:1"},   {kImage1, "u:3"},
                                                    {kImageH, "i:2"},  {kColorH, "unset"}, {kRgba0, "unset"},
                                                    {kRgba1, "unset"}, {kRgbaH, "unset"}};
    auto recorded = [] {
        std::map<std::string, std::string> found;
        for (const platform::RecordedSetting &r : platform::recorded_desktop_settings())
            if (r.backend == "xfconf") found[r.key] = r.value;
        return found;
    };
    const char *phase = std::getenv("HALCYRA_XFCE_PHASE");
    if (!DesktopSession::InsideSession()) {
        DesktopSession s(without_window_manager());
        NEEDS_SESSION(s);
        // Two workspaces on the first monitor, one on the other: a picture,
        // a gradient, a uint, no color-style at all.
        ASSERT_EQ(set_int(&s, kImage0, 5), 0);
        ASSERT_EQ(set_int(&s, kColor0, 1), 0);
        int rc = -1;
        query(&s, {"-p", kImage1, "-n", "-t", "uint", "-s", "3"}, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(set_int(&s, place("screen", 1, "color-style"), 0), 0);
        ASSERT_EQ(set_int(&s, kImageH, 2), 0);
        for (const char *p : {"first", "second", "restore"})
            EXPECT_EQ(s.RunThisTest({std::string("HALCYRA_XFCE_PHASE=") + p}), 0) << p;
        return;
    }
    ASSERT_NE(phase, nullptr);
    const std::string now = phase;
    if (now == "first") {
        EXPECT_TRUE(recorded().empty());
        auto desktop = open_xfconf();
        ASSERT_TRUE(desktop);
        ASSERT_TRUE(desktop->Write({0x10, 0x20, 0x30, 255}));
        EXPECT_EQ(recorded(), kRecorded);
        for (const std::string &p : {kImage0, kColor0, kImage1, kImageH, kColorH})
            EXPECT_EQ(get(nullptr, p), "0\n") << p;
    } else if (now == "second") {
        // The user's newer choice of picture style on one workspace, set
        // again by another run, which records it as the user's latest; the
        // colour it finds is the first run's and is not recorded.
        ASSERT_EQ(set_int(nullptr, kImage0, 4), 0);
        auto desktop = open_xfconf();
        ASSERT_TRUE(desktop);
        ASSERT_TRUE(desktop->Write({0x40, 0x50, 0x60, 255}));
        EXPECT_EQ(get(nullptr, kImage0), "0\n");
        kRecorded[kImage0] = "i:4";
        EXPECT_EQ(recorded(), kRecorded);
    } else if (now == "restore") {
        testing::internal::CaptureStdout();
        int status = platform::restore_desktop({std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""});
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;
        EXPECT_NE(out.find("Restored " + kImage1 + " of xfce4-desktop: 3\n"), std::string::npos) << out;
        EXPECT_EQ(get(nullptr, kImage0), "4\n");
        for (const std::string &p : {kRgba0, kRgba1, kRgbaH}) {
            int rc = 0;
            query(nullptr, {"-p", p}, &rc);
            EXPECT_NE(rc, 0) << p << " is set again";
        }
        EXPECT_EQ(get(nullptr, kColor0), "1\n");
        EXPECT_EQ(get(nullptr, kImage1), "3\n");
        EXPECT_EQ(type_held(kImage1), "u");
        EXPECT_EQ(get(nullptr, kImageH), "2\n");
        int rc = 0;
        query(nullptr, {"-p", kColorH}, &rc);
        EXPECT_NE(rc, 0) << kColorH << " is set again";
        EXPECT_TRUE(recorded().empty());
        EXPECT_FALSE(std::filesystem::exists(platform::desktop_record_path()));
    }
}

// The real program on XFCE: xfdesktop shows the colour of the faked time over
// the whole desktop, and a rival's xfconf-query is undone.
TEST(XfceDesktop, ProgramColoursTheWholeDesktopAndUndoesARival) {
    if (!halcyra_test::program_exists("xfdesktop")) GTEST_SKIP() << "xfdesktop is not installed";
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    DesktopSession s;
    NEEDS_SESSION(s);
    // Icons would cover some of the colour.
    ASSERT_EQ(set_int(&s, "/desktop-icons/style", 0), 0);
    pid_t xfdesktop = s.Spawn({"xfdesktop"});
    ASSERT_GT(xfdesktop, 0);
    Display *dpy = XOpenDisplay(s.DisplayName().c_str());
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    // The whole screen but the program's window (at 100, 100), every 16
    // pixels: how many points differ from want.
    auto differing = [&](unsigned long want) {
        XImage *image = halcyra_test::grab_screen(dpy, 0, 0, 1024, 768);
        if (!image) return -1;
        int bad = 0;
        for (int y = 4; y < 768; y += 16)
            for (int x = 4; x < 1024; x += 16) {
                if (x >= 80 && x < 520 && y >= 60 && y < 420) continue;
                bad += (XGetPixel(image, x, y) & 0xFFFFFF) != want;
            }
        XDestroyImage(image);
        return bad;
    };
    // xfdesktop's window over the root, and the workspace properties it
    // makes once the window manager runs.
    std::string monitorWorkspace;
    ASSERT_TRUE(wait_until(
        [&] {
            std::string all = query(&s, {"-l"});
            size_t at = all.find("/workspace0/");
            if (at == std::string::npos) return false;
            size_t line = all.rfind('\n', at);
            line = line == std::string::npos ? 0 : line + 1;
            monitorWorkspace = all.substr(line, at + std::strlen("/workspace0") - line);
            return desktop_window_shown(dpy);
        },
        milliseconds(15000)))
        << "xfdesktop did not show its desktop";

    // 06:00 is pure blue.
    const unsigned long want = 0x0000FF;
    pid_t program = s.SpawnHalcyra("2026-12-22 06:00:00", {"XDG_CURRENT_DESKTOP=XFCE"});
    ASSERT_GT(program, 0);
    EXPECT_TRUE(wait_until([&] { return differing(want) == 0; }, milliseconds(10000)))
        << differing(want) << " points of the desktop are not 0000ff";
    EXPECT_EQ(rgba_shown(&s, monitorWorkspace + "/rgba1"), (long)want) << monitorWorkspace;

    // The program held still while the rival sets red, so the red is seen
    // first; then undone by the program's tick.
    ASSERT_TRUE(stop_process_now(program));
    ASSERT_EQ(set_rgba(&s, monitorWorkspace + "/rgba1", 1, 0, 0), 0);
    EXPECT_TRUE(wait_until([&] { return differing(0xFF0000) == 0; }, milliseconds(3000))) << "xfdesktop shows no red";
    signal_process(program, SIGCONT);
    EXPECT_TRUE(wait_until([&] { return differing(want) == 0; }, milliseconds(2000)))
        << differing(want) << " points are not 0000ff after the rival";

    // A running program undoes a rival within a tick or so: the value is
    // back in xfconf (as another client sees it) in that time.
    double worst = 0;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(set_rgba(&s, monitorWorkspace + "/rgba1", 1, 0, 0), 0);
        double t0 = now_ms();
        ASSERT_TRUE(
            wait_until([&] { return rgba_shown(&s, monitorWorkspace + "/rgba1") == (long)want; }, milliseconds(2000)));
        worst = std::max(worst, now_ms() - t0);
    }
    RecordProperty("worst_undo_ms", std::to_string((int)worst));
    std::printf("rival undone in at most %.0f ms (one tick: 80 ms; each check is an xfconf-query)\n", worst);

    signal_process(program, SIGTERM);
    EXPECT_EQ(halcyra_test::wait_process(program, milliseconds(10000)), 0);
    s.Forget(program);
    // xfdesktop keeps showing the colour.
    EXPECT_TRUE(wait_until([&] { return differing(want) == 0; }, milliseconds(2000)));
    XCloseDisplay(dpy);
}

}  // namespace
