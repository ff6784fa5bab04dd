// The real program holding the desktop on Xvfb, against the anchors in the
// same run:
//
// BM_WakeupsAtRest: how often the program's threads are woken while nothing
// happens (the sum of voluntary_ctxt_switches over /proc/PID/task/*, the
// program settled for 3 s, then counted over HALCYRA_BENCH_REST_SECONDS,
// 60 by default), per back end: the X root without and with a window manager
// (openbox), memory (HALCYRA_DESKTOP=memory) and GSettings (GNOME's schema on
// a private session bus with dconf), and the X root with the program on a
// private session bus (its service and status icon there). Anchors: an event-driven keeper (a
// thread of this benchmark that sets the root's background when Damage says
// it changed, which sleeps in poll at rest) and the shell loop that runs
// `xsetroot -solid` every 80 ms (the shell's own wakes).
//
// BM_RivalUndone: another client sets the root's background pixel and clears
// it, 200 times, 100 to 200 ms apart; the time from its change (its XSync)
// until the root shows the program's colour again, polled every 0.2 ms.
// Without and with openbox; the anchor is the event-driven keeper in the
// program's place.
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/Xvfb.h"

namespace {

using namespace halcyra_test;

constexpr unsigned long kOurs = 0x336699;  // the keeper's colour
constexpr unsigned long kRival = 0x102030;
constexpr int kProbeX = 3, kProbeY = 765;  // a corner of the root no window covers

int rest_seconds() {
    const char *s = std::getenv("HALCYRA_BENCH_REST_SECONDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 60;
}

unsigned long root_pixel(Display *dpy) {
    XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0xffffffff;
    if (image) XDestroyImage(image);
    return p;
}

// The anchor: a keeper of the root's colour that reacts to Damage on the
// root, on a connection and a thread of its own.
class Keeper {
public:
    explicit Keeper(const char *display) : fDpy(XOpenDisplay(display)) {
        if (!fDpy) return;
        int events = 0, errors = 0;
        if (!XDamageQueryExtension(fDpy, &events, &errors)) return;
        fDamageEvent = events + XDamageNotify;
        fDamage = XDamageCreate(fDpy, DefaultRootWindow(fDpy), XDamageReportNonEmpty);
        XSync(fDpy, False);
        if (pipe(fStop) != 0) return;
        fThread = std::thread([this] { Run(); });
    }
    ~Keeper() {
        if (fThread.joinable()) {
            char c = 0;
            ssize_t n = write(fStop[1], &c, 1);
            (void)n;
            fThread.join();
        }
        if (fStop[0] >= 0) close(fStop[0]);
        if (fStop[1] >= 0) close(fStop[1]);
        if (fDpy) XCloseDisplay(fDpy);
    }
    bool ok() const { return fThread.joinable(); }
    pid_t tid() const { return fTid.load(); }

private:
    void Run() {
        fTid = (pid_t)gettid();
        Window root = DefaultRootWindow(fDpy);
        Set(root);
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(fDpy), POLLIN, 0}, {fStop[0], POLLIN, 0}};
            if (XPending(fDpy) == 0 && poll(fds, 2, -1) < 0) return;
            if (fds[1].revents) return;
            bool damaged = false;
            while (XPending(fDpy)) {
                XEvent e;
                XNextEvent(fDpy, &e);
                damaged |= e.type == fDamageEvent;
            }
            if (!damaged) continue;
            XDamageSubtract(fDpy, fDamage, None, None);
            if (root_pixel(fDpy) != kOurs) Set(root);
        }
    }
    void Set(Window root) {
        XSetWindowBackground(fDpy, root, kOurs);
        XClearWindow(fDpy, root);
        XFlush(fDpy);
    }
    Display *fDpy;
    int fDamageEvent = 0;
    Damage fDamage = 0;
    int fStop[2] = {-1, -1};
    std::atomic<pid_t> fTid{0};
    std::thread fThread;
};

// Voluntary switches of the threads of pid over a span, and which threads
// had them.
struct Wakes {
    long total = 0;
    std::string byThread;
};
Wakes wakes_over(pid_t pid, int seconds, pid_t onlyTid = 0) {
    auto before = thread_switches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = thread_switches(pid);
    Wakes w;
    std::map<std::string, long> named;
    for (const auto &[tid, t] : after) {
        if (onlyTid && tid != onlyTid) continue;
        long was = before.count(tid) ? before[tid].voluntary : 0;
        w.total += t.voluntary - was;
        named[t.name] += t.voluntary - was;
    }
    for (const auto &[name, n] : named)
        if (n) w.byThread += (w.byThread.empty() ? "" : ", ") + name + " " + std::to_string(n);
    if (w.byThread.empty()) w.byThread = "none";
    return w;
}

// A session bus of our own with dconf, and a home for it, for the GSettings
// back end; the program must use the same XDG_CONFIG_HOME as the dconf
// service the bus starts.
struct PrivateBus {
    std::string home, address;
    pid_t daemon = -1;
    PrivateBus() {
        if (!program_exists("dbus-daemon")) return;
        char tmpl[] = "/tmp/halcyra-bench-bus-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        home = tmpl;
        std::filesystem::create_directories(home + "/.config");
        std::filesystem::create_directories(home + "/runtime");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "dconf", 1);
        int fds[2];
        if (pipe(fds) != 0) return;
        daemon = spawn_process({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, fds[1]);
        close(fds[1]);
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            address.append(buf, (size_t)n);
            if (address.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        while (!address.empty() && address.back() == '\n') address.pop_back();
    }
    ~PrivateBus() {
        stop_process(daemon);
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    bool ok() const { return !address.empty(); }
    std::vector<std::string> Env() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_RUNTIME_DIR=" + home + "/runtime", "GSETTINGS_BACKEND=dconf"};
    }
};

enum Backend { X11Root, X11RootOpenbox, Memory, GSettings, X11RootOnBus };

void BM_WakeupsAtRest(benchmark::State &state) {
    const Backend backend = (Backend)state.range(0);
    if (!XvfbServer::Available() || faketime_library().empty()) return state.SkipWithError("needs Xvfb and faketime");
    const int seconds = rest_seconds();
    for (auto _ : state) {
        XvfbServer server(XvfbServer::Options{.openbox = backend == X11RootOpenbox});
        if (!server.ok()) return state.SkipWithError(server.error().c_str());
        std::unique_ptr<PrivateBus> bus;
        std::vector<std::string> env;
        if (backend == Memory) env = {"HALCYRA_DESKTOP=memory"};
        if (backend == X11RootOnBus) {
            // The program reachable on the session bus: its service and its
            // status icon at rest.
            bus = std::make_unique<PrivateBus>();
            if (!bus->ok()) return state.SkipWithError("no session bus (dbus-daemon)");
            env = bus->Env();
            env.push_back("HALCYRA_DESKTOP=x11root");
        }
        if (backend == GSettings) {
            bus = std::make_unique<PrivateBus>();
            if (!bus->ok()) return state.SkipWithError("no session bus (dbus-daemon)");
            env = bus->Env();
            env.push_back("XDG_CURRENT_DESKTOP=GNOME");
            env.push_back("HALCYRA_DESKTOP=gsettings");
        }
        env.push_back("HALCYRA_DEBUG=1");
        DesktopProgram program(server, server.display(), env);
        Display *dpy = XOpenDisplay(server.name());
        if (!dpy || !program.ok()) return state.SkipWithError("cannot start the program");
        // Its window drawn and its first passes made.
        if (!wait_until([&] { return thread_names(program.pid()).count("Color Changer") > 0; },
                        std::chrono::seconds(10)))
            return state.SkipWithError("the program did not start its Color Changer");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Wakes w = wakes_over(program.pid(), seconds);
        const bool chosen = program.CountLines(backend == Memory      ? "chose memory"
                                               : backend == GSettings ? "chose gsettings"
                                                                      : "chose x11root") > 0;
        XCloseDisplay(dpy);
        if (!chosen) return state.SkipWithError(("the back end was not chosen: " + program.Stderr()).c_str());
        if (backend == X11RootOnBus && program.CountLines("owning org.halcyra.Halcyra") == 0)
            return state.SkipWithError(("the service was not published: " + program.Stderr()).c_str());
        state.counters["wakeups_per_s"] = (double)w.total / seconds;
        std::string label = "threads woken: " + w.byThread;
        if (backend == X11Root) {
            // The anchors, on the same server once the program is gone.
            program.Stop();
            Keeper keeper(server.name());
            if (keeper.ok()) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                state.counters["keeper_wakeups_per_s"] =
                    (double)wakes_over(getpid(), seconds, keeper.tid()).total / seconds;
            }
            pid_t shell = server.Spawn({"sh", "-c", "while :; do xsetroot -solid '#336699'; sleep 0.08; done"});
            std::this_thread::sleep_for(std::chrono::seconds(1));
            state.counters["xsetroot_loop_wakeups_per_s"] = (double)wakes_over(shell, seconds).total / seconds;
            stop_process(shell);
            server.Forget(shell);
        }
        state.SetLabel(label);
    }
}
BENCHMARK(BM_WakeupsAtRest)
    ->ArgName("backend")
    ->Arg(X11Root)
    ->Arg(X11RootOpenbox)
    ->Arg(Memory)
    ->Arg(GSettings)
    ->Arg(X11RootOnBus)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

struct Latencies {
    std::vector<double> ms;
    int missed = 0;
};

// 200 rival changes; the time until the root shows kept again.
Latencies rival_rounds(Display *rival, unsigned long kept) {
    Latencies l;
    Window root = DefaultRootWindow(rival);
    for (int k = 0; k < 200; k++) {
        usleep((useconds_t)(100000 + (k * 37 % 100) * 1000));
        XSetWindowBackground(rival, root, kRival);
        XClearWindow(rival, root);
        XSync(rival, False);
        double t0 = now_ms();
        bool back = false;
        while (now_ms() - t0 < 1000) {
            if (root_pixel(rival) == kept) {
                back = true;
                break;
            }
            usleep(200);
        }
        if (back)
            l.ms.push_back(now_ms() - t0);
        else
            l.missed++;
    }
    std::sort(l.ms.begin(), l.ms.end());
    return l;
}

void report(benchmark::State &state, const std::string &prefix, const Latencies &l) {
    if (l.ms.empty()) return;
    state.counters[prefix + "median_ms"] = l.ms[l.ms.size() / 2];
    state.counters[prefix + "p95_ms"] = l.ms[l.ms.size() * 95 / 100];
    state.counters[prefix + "worst_ms"] = l.ms.back();
    state.counters[prefix + "missed"] = l.missed;
}

void BM_RivalUndone(benchmark::State &state) {
    if (!XvfbServer::Available() || faketime_library().empty()) return state.SkipWithError("needs Xvfb and faketime");
    const bool openbox = state.range(0) != 0;
    for (auto _ : state) {
        XvfbServer server(XvfbServer::Options{.openbox = openbox});
        if (!server.ok()) return state.SkipWithError(server.error().c_str());
        Display *rival = XOpenDisplay(server.name());
        if (!rival) return state.SkipWithError("cannot open the display");
        {
            DesktopProgram program(server, server.display(), {});
            // At noon the program's desktop is the noon colour.
            if (!wait_until([&] { return root_pixel(rival) == kNoon; }, std::chrono::seconds(10)))
                return state.SkipWithError("the program did not set the desktop");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            report(state, "", rival_rounds(rival, kNoon));
        }
        {
            Keeper keeper(server.name());
            if (keeper.ok() && wait_until([&] { return root_pixel(rival) == kOurs; }, std::chrono::seconds(5)))
                report(state, "keeper_", rival_rounds(rival, kOurs));
        }
        XCloseDisplay(rival);
    }
}
BENCHMARK(BM_RivalUndone)->ArgName("openbox")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
