// What putting the root's colour back costs, from outside: the real program
// against a minimal keeper of the bench's own in the same run, on the same
// Xvfb, each in turn.
//
// The keeper is the limit: an event-driven program (a thread here, with a
// connection of its own) that watches every root with Damage, reads one
// pixel of the root that was damaged and, when it is not its colour, sets
// that root's background pixel and clears it.
//
// A rival (another connection) sets screen 0's root to a colour (a new one
// each time) and clears it, 60 times, 120 to 210 ms apart; after each, the root is polled
// every 0.2 ms until it shows the keeper's colour again. Figures per undo:
// - requests: X requests the keeper sent, counted on the wire by a proxy
//   between it and the server (tests/support/XRequestCounter.h), per
//   connection for the program (its desktop's and its window's);
// - server_ms: the X server's CPU time (schedstat) per round, over 60 more
//   rounds in which nothing polls the root (the rival's share included, the
//   same for both);
// - wait_p95_ms: another client's round trip (XSync), made as soon as the
//   root shows the colour again: what an undo leaves queued in the server
//   holds that client up.
// BM_UndoCost runs at 1024x768 and 7680x4320; BM_UndoScreens with 1, 2, 4
// and 8 screens of 1024x768, the rival always on screen 0.
//
// BM_ShareAgainstRivals: N rival connections each set screen 0's root to
// colours of their own about 9 times a second (110 ms apart, phases
// spread); over 10 s the root's pixel is sampled every 5 ms, and the share
// of samples that show the keeper's colour is the figure; the program's and
// the keeper's CPU over the span beside it.
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/RootKeeper.h"
#include "support/XRequestCounter.h"
#include "support/Xvfb.h"

namespace {

using namespace halcyra_test;

constexpr unsigned long kKept = 0x336699;  // the keeper's colour
constexpr unsigned long kRival = 0x102030;
constexpr int kRounds = 60;

unsigned long root_pixel(Display *dpy, int screen = 0) { return root_corner_pixel(dpy, screen); }

// The limit.
class Keeper : public RootKeeper {
public:
    explicit Keeper(const std::string &display) : RootKeeper(display, kKept) {}
};

struct Undo {
    bool ok = false;
    double requests = 0;        // per undo, every connection
    std::string perConnection;  // per undo, connection by connection
    double serverMs = 0;        // X server CPU per undo
    double waitP95 = 0, waitMedian = 0;
    int missed = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)((double)v.size() * p))];
}

// The rounds against whoever keeps `kept` on screen 0 now.
Undo undo_rounds(XvfbServer &server, XRequestCounter &counter, unsigned long kept) {
    Undo u;
    Display *rival = XOpenDisplay(server.name());
    Display *other = XOpenDisplay(server.name());
    if (!rival || !other) return u;
    Window root = DefaultRootWindow(rival);
    if (!wait_until([&] { return root_pixel(rival) == kept; }, std::chrono::seconds(10))) return u;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<uint64_t> before = counter.PerConnection();
    std::vector<double> waits;
    for (int k = 0; k < kRounds; k++) {
        usleep((useconds_t)(120000 + (k * 37 % 90) * 1000));
        // A colour of its own each time: a rival that came back with the
        // colour an undo replaced every time would be held back as a keeper.
        XSetWindowBackground(rival, root, kRival + (unsigned long)k);
        XClearWindow(rival, root);
        XSync(rival, False);
        const double t0 = now_ms();
        bool back = false;
        while (now_ms() - t0 < 1000 && !(back = root_pixel(rival) == kept)) usleep(200);
        if (!back) {
            u.missed++;
            continue;
        }
        const double w0 = now_ms();
        XSync(other, False);
        waits.push_back(now_ms() - w0);
    }
    // What the last undo sent after it showed is counted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<uint64_t> after = counter.PerConnection();
    // The server's time, without the poller's.
    const double x0 = process_run_seconds(server.serverPid());
    for (int k = 0; k < kRounds; k++) {
        XSetWindowBackground(rival, root, kRival + 0x8000 + (unsigned long)k);
        XClearWindow(rival, root);
        XSync(rival, False);
        usleep((useconds_t)(120000 + (k * 37 % 90) * 1000));
    }
    const double x1 = process_run_seconds(server.serverPid());
    uint64_t total = 0;
    for (size_t i = 0; i < after.size(); i++) {
        uint64_t n = after[i] - (i < before.size() ? before[i] : 0);
        total += n;
        if (n == 0) continue;
        char item[48];
        std::snprintf(item, sizeof item, "%s%.1f", u.perConnection.empty() ? "" : " + ", (double)n / kRounds);
        u.perConnection += item;
    }
    u.requests = (double)total / kRounds;
    u.serverMs = (x1 - x0) * 1000.0 / kRounds;
    u.waitP95 = percentile(waits, 0.95);
    u.waitMedian = percentile(waits, 0.5);
    u.ok = u.missed < kRounds / 10;
    XCloseDisplay(rival);
    XCloseDisplay(other);
    return u;
}

XvfbServer::Options screens(int count, int width = 1024, int height = 768) {
    XvfbServer::Options o;
    o.width = width;
    o.height = height;
    for (int s = 1; s < count; s++) {
        o.serverArgs.push_back("-screen");
        o.serverArgs.push_back(std::to_string(s));
        o.serverArgs.push_back(std::to_string(width) + "x" + std::to_string(height) + "x24");
    }
    return o;
}

// The program's rounds, then the keeper's, on one server; false: skipped.
bool both(benchmark::State &state, XvfbServer::Options options, Undo *ours, Undo *keeper) {
    if (!XvfbServer::Available() || faketime_library().empty()) {
        state.SkipWithError("needs Xvfb and faketime");
        return false;
    }
    XvfbServer server(options);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return false;
    }
    {
        XRequestCounter counter(server.display());
        if (!counter.ok()) {
            state.SkipWithError("cannot start the counting proxy");
            return false;
        }
        DesktopProgram program(server, counter.display(), {});
        *ours = undo_rounds(server, counter, kNoon);
    }
    {
        XRequestCounter counter(server.display());
        Keeper k(counter.display());
        if (counter.ok() && k.ok()) *keeper = undo_rounds(server, counter, kKept);
    }
    if (!ours->ok || !keeper->ok) {
        state.SkipWithError("the program or the keeper did not put the colour back");
        return false;
    }
    return true;
}

void figures(benchmark::State &state, const Undo &ours, const Undo &keeper) {
    state.counters["requests"] = ours.requests;
    state.counters["keeper_requests"] = keeper.requests;
    state.counters["server_ms"] = ours.serverMs;
    state.counters["keeper_server_ms"] = keeper.serverMs;
    state.counters["server_ratio"] = keeper.serverMs > 0 ? ours.serverMs / keeper.serverMs : 0;
    state.counters["wait_p95_ms"] = ours.waitP95;
    state.counters["keeper_wait_p95_ms"] = keeper.waitP95;
    state.SetLabel("requests per undo by connection: " + ours.perConnection + "; keeper " + keeper.perConnection);
}

void BM_UndoCost(benchmark::State &state) {
    for (auto _ : state) {
        Undo ours, keeper;
        if (!both(state, screens(1, (int)state.range(0), (int)state.range(1)), &ours, &keeper)) return;
        figures(state, ours, keeper);
    }
}
BENCHMARK(BM_UndoCost)
    ->ArgNames({"w", "h"})
    ->Args({1024, 768})
    ->Args({7680, 4320})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_UndoScreens(benchmark::State &state) {
    for (auto _ : state) {
        Undo ours, keeper;
        if (!both(state, screens((int)state.range(0)), &ours, &keeper)) return;
        figures(state, ours, keeper);
    }
}
BENCHMARK(BM_UndoScreens)->ArgName("screens")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

struct Share {
    double share = 0;
    double cpuPct = 0;
};

// N rivals at about 9 changes a second each, against whoever keeps `kept`.
Share share_against(XvfbServer &server, int rivals, unsigned long kept, const std::function<double()> &cpu) {
    Share s;
    Display *look = XOpenDisplay(server.name());
    if (!look) return s;
    if (!wait_until([&] { return root_pixel(look) == kept; }, std::chrono::seconds(10))) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < rivals; r++)
        threads.emplace_back([&, r] {
            Display *dpy = XOpenDisplay(server.name());
            if (!dpy) return;
            usleep((useconds_t)(r * 110000 / std::max(1, rivals)));
            for (unsigned n = 0; !stop.load(); n++) {
                XSetWindowBackground(dpy, DefaultRootWindow(dpy), (0x400000u * (unsigned)(r + 1) + n) & 0xffffff);
                XClearWindow(dpy, DefaultRootWindow(dpy));
                XSync(dpy, False);
                usleep(110000);
            }
            XCloseDisplay(dpy);
        });
    const double c0 = cpu();
    int shown = 0, samples = 0;
    for (const double t0 = now_ms(); now_ms() - t0 < 10000; samples++) {
        shown += root_pixel(look) == kept;
        usleep(5000);
    }
    const double c1 = cpu();
    stop = true;
    for (std::thread &t : threads) t.join();
    XCloseDisplay(look);
    s.share = samples ? 100.0 * shown / samples : 0;
    s.cpuPct = (c1 - c0) * 100.0 / 10.0;
    return s;
}

void BM_ShareAgainstRivals(benchmark::State &state) {
    if (!XvfbServer::Available() || faketime_library().empty()) return state.SkipWithError("needs Xvfb and faketime");
    const int rivals = (int)state.range(0);
    for (auto _ : state) {
        XvfbServer server;
        if (!server.ok()) return state.SkipWithError(server.error().c_str());
        Share ours, keeper;
        {
            DesktopProgram program(server, server.display(), {});
            ours = share_against(server, rivals, kNoon, [&] { return process_run_seconds(program.pid()); });
        }
        {
            Keeper k(server.display());
            if (k.ok())
                keeper = share_against(server, rivals, kKept, [&] {
                    std::string path = "/proc/self/task/" + std::to_string(k.tid()) + "/schedstat";
                    std::ifstream in(path);
                    double ns = 0;
                    in >> ns;
                    return ns / 1e9;
                });
        }
        state.counters["share_pct"] = ours.share;
        state.counters["keeper_share_pct"] = keeper.share;
        state.counters["cpu_pct"] = ours.cpuPct;
        state.counters["keeper_cpu_pct"] = keeper.cpuPct;
    }
}
BENCHMARK(BM_ShareAgainstRivals)
    ->ArgName("rivals")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

namespace {

// Against other keepers of colours of their own (RootKeeper), which answer
// each of the program's writes at once (and, two of them, each other's
// without end): the program's CPU and X requests a second over 10 s once it
// has said so, and how often it said so. Target: <= 2 % of a core, said
// once. The keepers' own CPU and sets beside it.
void BM_PoliteAgainstAKeeper(benchmark::State &state) {
    if (!XvfbServer::Available() || faketime_library().empty()) return state.SkipWithError("needs Xvfb and faketime");
    for (auto _ : state) {
        XvfbServer server;
        if (!server.ok()) return state.SkipWithError(server.error().c_str());
        XRequestCounter counter(server.display());
        if (!counter.ok()) return state.SkipWithError("cannot start the counting proxy");
        DesktopProgram program(server, counter.display(), {});
        Display *look = XOpenDisplay(server.name());
        if (!look || !wait_until([&] { return root_pixel(look) == kNoon; }, std::chrono::seconds(10)))
            return state.SkipWithError("the program did not set the desktop");
        RootKeeper keeper(server.display(), 0xff0000);
        std::unique_ptr<RootKeeper> second;
        if (state.range(0) > 1) second = std::make_unique<RootKeeper>(server.display(), 0x00ff00);
        if (!keeper.ok() || (second && !second->ok())) return state.SkipWithError("cannot start the keepers");
        const char *line = "another program keeps setting the desktop";
        if (!wait_until([&] { return program.CountLines(line) > 0; }, std::chrono::seconds(10)))
            return state.SkipWithError(("the program did not say it: " + program.Stderr()).c_str());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double p0 = process_run_seconds(program.pid());
        const uint64_t r0 = counter.Requests();
        auto threadCpu = [&] {
            std::ifstream in("/proc/self/task/" + std::to_string(keeper.tid()) + "/schedstat");
            double ns = 0;
            in >> ns;
            return ns / 1e9;
        };
        const double k0 = threadCpu();
        const long s0 = keeper.Sets();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_pct"] = (process_run_seconds(program.pid()) - p0) * 10.0;
        state.counters["requests_per_s"] = (double)(counter.Requests() - r0) / 10.0;
        state.counters["keeper_cpu_pct"] = (threadCpu() - k0) * 10.0;
        state.counters["keeper_sets_per_s"] = (double)(keeper.Sets() - s0) / 10.0;
        state.counters["said"] = program.CountLines(line);
        XCloseDisplay(look);
    }
}
BENCHMARK(BM_PoliteAgainstAKeeper)->ArgName("keepers")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
