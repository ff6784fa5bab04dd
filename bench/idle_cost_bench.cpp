// What holding the desktop costs the whole machine, on Xvfb: the real
// program at rest for 20 s (its CPU plus the X server's), against a shell
// loop that runs `xsetroot -solid` every 80 ms for 20 s on the same server
// (the loop's CPU with its children, plus the X server's), as a ratio; and
// the X requests the program makes at rest, counted on the wire by a proxy
// between it and the server (tests/support/XRequestCounter.h), per second
// and per colour changer's tick (80 ms).
//
// CPU comes from /proc: the sum of the threads' run time in schedstat (in
// nanoseconds) for the program and the server, which run all along; the
// loop's children end one after another, so the loop counts its reaped
// children's utime and stime (in clock ticks, plenty for its figure).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <fstream>
#include <thread>

#include "support/DesktopProgram.h"
#include "support/Processes.h"
#include "support/XRequestCounter.h"
#include "support/Xvfb.h"

namespace {

using namespace halcyra_test;

constexpr int kSeconds = 20;

void BM_DesktopAtRestAgainstXsetrootLoop(benchmark::State &state) {
    if (!XvfbServer::Available() || faketime_library().empty() || !program_exists("xsetroot")) {
        state.SkipWithError("needs Xvfb, faketime and xsetroot");
        return;
    }
    for (auto _ : state) {
        XvfbServer server;
        if (!server.ok()) {
            state.SkipWithError(server.error().c_str());
            return;
        }
        XRequestCounter counter(server.display());
        Display *dpy = XOpenDisplay(server.name());
        if (!counter.ok() || !dpy) {
            state.SkipWithError("cannot start the counting proxy");
            return;
        }
        double rest = 0, restServer = 0, restProgram = 0, loop = 0, loopServer = 0;
        double requests = 0;
        int sets = 0;
        std::string perConnection;
        {
            DesktopProgram program(server, counter.display(), {});
            if (!wait_until([&] { return root_pixmap_property(dpy, "_XROOTPMAP_ID") != 0; },
                            std::chrono::seconds(10))) {
                state.SkipWithError("the program did not set the desktop");
                return;
            }
            // Start-up over: its window drawn, its first reads done.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Atom rootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
            XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
            XSync(dpy, False);
            std::vector<uint64_t> before = counter.PerConnection();
            uint64_t r0 = counter.Requests();
            double p0 = process_run_seconds(program.pid()), x0 = process_run_seconds(server.serverPid());
            std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
            double p1 = process_run_seconds(program.pid()), x1 = process_run_seconds(server.serverPid());
            uint64_t r1 = counter.Requests();
            std::vector<uint64_t> after = counter.PerConnection();
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                sets += e.type == PropertyNotify && e.xproperty.atom == rootPmap;
            }
            restProgram = p1 - p0;
            restServer = x1 - x0;
            rest = restProgram + restServer;
            requests = (double)(r1 - r0);
            for (size_t i = 0; i < after.size(); i++) {
                uint64_t was = i < before.size() ? before[i] : 0;
                if (!perConnection.empty()) perConnection += ' ';
                perConnection += std::to_string(after[i] - was);
            }
        }

        // The crude way, on the same server.
        double x0 = process_run_seconds(server.serverPid());
        pid_t shell = server.Spawn({"sh", "-c", "while :; do xsetroot -solid '#336699'; sleep 0.08; done"});
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        double x1 = process_run_seconds(server.serverPid());
        // The loop's own time and that of the children it has reaped.
        double l1 = process_cpu_seconds(shell, true);
        stop_process(shell);
        server.Forget(shell);
        loopServer = x1 - x0;
        loop = l1 + loopServer;
        XCloseDisplay(dpy);

        state.counters["rest_program_cpu_pct"] = 100.0 * restProgram / kSeconds;
        state.counters["rest_xserver_cpu_pct"] = 100.0 * restServer / kSeconds;
        state.counters["rest_total_cpu_pct"] = 100.0 * rest / kSeconds;
        state.counters["loop_total_cpu_pct"] = 100.0 * loop / kSeconds;
        state.counters["loop_xserver_cpu_pct"] = 100.0 * loopServer / kSeconds;
        state.counters["loop_over_rest"] = rest > 0 ? loop / rest : 0;
        state.counters["rest_requests_per_s"] = requests / kSeconds;
        state.counters["rest_requests_per_tick"] = requests / kSeconds * 0.080;
        state.counters["rest_root_sets"] = sets;
        state.SetLabel("requests per connection at rest: " + perConnection);
    }
}
BENCHMARK(BM_DesktopAtRestAgainstXsetrootLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
