// A command-line verb's round trip to the running program: `halcyra --get`
// (a process that connects to the session bus, reads the properties of
// org.halcyra.Halcyra1 and prints seven lines) against the real program
// holding the X root on Xvfb, on a private session bus. Target: median at
// most 20 ms.
//
// Anchors in the same run: `halcyra --version` (the same process start and
// end, without the bus), and `gdbus call ... GetAll` (GLib's own command-line
// client asking the same instance the same question).
//
// Each benchmark runs HALCYRA_BENCH_VERB_RUNS (200 by default) round trips
// one after the other and reports their median, 90th percentile and maximum
// in milliseconds.
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/DesktopProgram.h"
#include "support/DesktopSession.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

namespace {

using namespace halcyra_test;

int runs() {
    const char *s = std::getenv("HALCYRA_BENCH_VERB_RUNS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 200;
}

// The program on Xvfb, reachable on a bus of its own.
struct Instance {
    DesktopSession bus{DesktopSession::Options{.display = false, .openbox = false, .env = {}}};
    XvfbServer server;
    std::unique_ptr<DesktopProgram> program;
    std::vector<std::string> env;  // the bus's, for the clients
    std::string error;

    Instance() {
        if (!bus.ok()) {
            error = bus.error();
            return;
        }
        if (!server.ok()) {
            error = server.error();
            return;
        }
        for (const std::string &e : bus.Env())
            if (e.rfind("DISPLAY", 0) != 0 && e.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(e);
        std::vector<std::string> programEnv = env;
        programEnv.push_back("HALCYRA_DESKTOP=x11root");
        program = std::make_unique<DesktopProgram>(server, server.display(), programEnv);
        if (!program->ok()) {
            error = "cannot start the program";
            return;
        }
        const bool reachable = wait_until(
            [&] {
                return run_command({HALCYRA_BINARY, "--get"}, env).status == 0;
            },
            std::chrono::seconds(10));
        if (!reachable) error = "the program never answered --get: " + program->Stderr();
    }
};

// One run of argv with the given environment, its output thrown away; the
// milliseconds it took, -1 when it failed.
double round_trip(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn_process(argv, env, devnull);
    int status = -1;
    const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
    const auto end = std::chrono::steady_clock::now();
    close(devnull);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(benchmark::State &state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}

void measure(benchmark::State &state, const std::vector<std::string> &argv) {
    Instance instance;
    if (!instance.error.empty()) return state.SkipWithError(instance.error.c_str());
    std::vector<std::string> env = instance.env;
    env.push_back("DISPLAY");
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < runs(); i++) {
            const double t = round_trip(argv, env);
            if (t < 0) return state.SkipWithError("a round trip failed");
            ms.push_back(t);
        }
        report(state, ms);
    }
}

void BM_GetRoundTrip(benchmark::State &state) { measure(state, {HALCYRA_BINARY, "--get"}); }
BENCHMARK(BM_GetRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VersionAnchor(benchmark::State &state) { measure(state, {HALCYRA_BINARY, "--version"}); }
BENCHMARK(BM_VersionAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GdbusGetAllAnchor(benchmark::State &state) {
    measure(state,
            {"gdbus", "call", "--session", "--dest", "org.halcyra.Halcyra", "--object-path", "/org/halcyra/Halcyra",
             "--method", "org.freedesktop.DBus.Properties.GetAll", "org.halcyra.Halcyra1"});
}
BENCHMARK(BM_GdbusGetAllAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
