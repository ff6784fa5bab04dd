// The GSettings back end against real dconf, in a private session
// (tests/support/DesktopSession.h, no display) that this process joins:
// - a rival's write -> our change notifier: the rival is another process
//   (forked before this one touches GLib, so it has a dconf engine of its
//   own), which stamps the monotonic clock right before its g_settings_set;
//   the time is from that stamp to the notifier's call, beside the time the
//   rival waits for dconf to confirm its write (g_settings_sync), in which
//   dconf-service writes its file and sends the change signal;
// - wake-ups a second at rest: the context switches of every thread but the
//   benchmark's own (the back end's signal thread, GLib's and dconf's
//   workers) over HALCYRA_IDLE_SECONDS (5 by default). Target: 0;
// - a slider dragged: a write of a new colour every 15 ms (the mouse
//   poller's pace) for 3 s; dconf's rewrites of its database file (inotify
//   on $XDG_CONFIG_HOME/dconf) a second, from the first to the last, beside the writes asked for (the
//   anchor: what an uncoalesced back end hands dconf), and the time from the
//   last write to the file holding it. Target: <= 10 a second.
//
// A benchmark whose session cannot be started is skipped with a message.
#include <benchmark/benchmark.h>

#include <gio/gio.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/gsettings/GSettingsDesktop.h"
#include "support/DesktopSession.h"

namespace {

using halcyra_test::DesktopSession;

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The rival: reads a byte, writes a new primary-color, waits until dconf
// has it, and answers with the stamps taken right before the write and once
// dconf confirmed it.
[[noreturn]] void rival_loop(int in, int out) {
    GSettings *settings = g_settings_new("org.gnome.desktop.background");
    char byte;
    for (unsigned n = 1; read(in, &byte, 1) == 1; n++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06x", (n * 2654435761u) & 0xffffff);
        int64_t stamps[2];
        stamps[0] = monotonic_ns();
        g_settings_set_string(settings, "primary-color", hex);
        g_settings_sync();
        stamps[1] = monotonic_ns();
        if (write(out, stamps, sizeof stamps) != sizeof stamps) break;
    }
    _exit(0);
}

struct Setup {
    std::unique_ptr<DesktopSession> session;
    pid_t rival = -1;
    int toRival = -1, fromRival = -1;
    std::unique_ptr<platform::DesktopBackend> desktop;
    std::mutex mutex;
    std::condition_variable called;
    int64_t calledAt = 0;
};

Setup *setup() {
    static Setup *s = nullptr;
    static bool tried = false;
    if (tried) return s;
    tried = true;
    auto made = std::make_unique<Setup>();
    made->session = std::make_unique<DesktopSession>(DesktopSession::Options{.display = false, .env = {}});
    if (!made->session->ok()) return nullptr;
    made->session->Join();
    setenv("GSETTINGS_BACKEND", "dconf", 1);
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return nullptr;
    made->rival = fork();
    if (made->rival == 0) {
        close(down[1]);
        close(up[0]);
        rival_loop(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    made->toRival = down[1];
    made->fromRival = up[0];
    made->desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    if (!made->desktop) return nullptr;
    Setup *raw = made.get();
    made->desktop->SetChangeNotifier([raw] {
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->calledAt = monotonic_ns();
        raw->called.notify_all();
    });
    s = made.release();
    std::atexit([] {
        close(s->toRival);  // the rival ends at end of input
        waitpid(s->rival, nullptr, 0);
        s->desktop->Shutdown();
        s->desktop.reset();
        // GIO's shared session bus connection (dconf's) ends the process
        // with SIGTERM when its bus goes away, as the session's does next.
        if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        s->session.reset();
    });
    return s;
}

// A rival's g_settings_set -> our notifier, in microseconds.
void BM_GSettingsRivalToNotifier(benchmark::State &state) {
    Setup *s = setup();
    if (!s) return state.SkipWithError("no private session with dconf (dbus-daemon, gsettings-desktop-schemas)");
    double worst = 0, total = 0, acked = 0;
    int64_t n = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->calledAt = 0;
        }
        char go = 1;
        int64_t stamps[2] = {0, 0};
        if (write(s->toRival, &go, 1) != 1 || read(s->fromRival, stamps, sizeof stamps) != sizeof stamps)
            return state.SkipWithError("the rival process failed");
        int64_t stamp = stamps[0];
        acked += (double)(stamps[1] - stamps[0]) / 1000.0;
        std::unique_lock<std::mutex> lock(s->mutex);
        if (!s->called.wait_for(lock, std::chrono::seconds(5), [&] { return s->calledAt != 0; }))
            return state.SkipWithError("no notifier call within 5 s");
        double us = (double)(s->calledAt - stamp) / 1000.0;
        state.SetIterationTime(us / 1e6);
        total += us;
        worst = std::max(worst, us);
        n++;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next rival comes after a pause
    }
    state.counters["mean_us"] = n ? total / (double)n : 0;
    state.counters["worst_us"] = worst;
    // The anchor: how long the rival itself waits for dconf to confirm.
    state.counters["rival_confirmed_us"] = n ? acked / (double)n : 0;
}
BENCHMARK(BM_GSettingsRivalToNotifier)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

long other_threads_switches() {
    long total = 0;
    std::string self = std::to_string(gettid());
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Wake-ups a second of the process but this thread, the back end at rest.
void BM_GSettingsWakeupsAtRest(benchmark::State &state) {
    Setup *s = setup();
    if (!s) return state.SkipWithError("no private session with dconf (dbus-daemon, gsettings-desktop-schemas)");
    const char *env = std::getenv("HALCYRA_IDLE_SECONDS");
    int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last rival's echoes
    double rate = 0;
    for (auto _ : state) {
        long before = other_threads_switches();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        rate = (double)(other_threads_switches() - before) / seconds;
    }
    state.counters["wakeups_per_s"] = rate;
}
BENCHMARK(BM_GSettingsWakeupsAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// dconf's database rewrites while a slider is dragged.
void BM_GSettingsDragDconfWrites(benchmark::State &state) {
    Setup *s = setup();
    if (!s) return state.SkipWithError("no private session with dconf (dbus-daemon, gsettings-desktop-schemas)");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string dir = std::string(config ? config : "") + "/dconf";
    std::filesystem::create_directories(dir);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        return state.SkipWithError("cannot watch dconf's directory");
    using Clock = std::chrono::steady_clock;
    // The rewrites of dconf's "user" file that came by now; the time of the
    // last one.
    Clock::time_point first{};
    auto take = [&](int *count, Clock::time_point *last) {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(watch, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->len && std::string(e->name) == "user") {
                    if ((*count)++ == 0) first = Clock::now();
                    *last = Clock::now();
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    };
    constexpr int kSteps = 200;
    constexpr auto kStep = std::chrono::milliseconds(15);
    double perSecond = 0, asked = 0, lastMs = -1;
    for (auto _ : state) {
        (void)s->desktop->Write({0, 0, 0, 255});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int count = 0;
        Clock::time_point last{};
        take(&count, &last);
        count = 0;
        const Clock::time_point t0 = Clock::now();
        for (int k = 1; k <= kSteps; k++) {
            (void)s->desktop->Write({(uint8)k, 50, 100, 255});
            take(&count, &last);
            std::this_thread::sleep_until(t0 + k * kStep);
        }
        const Clock::time_point end = Clock::now();
        const int during = count;
        // The last colour's rewrite, within a second.
        while (Clock::now() - end < std::chrono::seconds(1) && !(count > during && last > end)) {
            pollfd p{watch, POLLIN, 0};
            poll(&p, 1, 50);
            take(&count, &last);
        }
        const double seconds = std::chrono::duration<double>(end - t0).count();
        // From the first rewrite to the last.
        const double span = std::chrono::duration<double>(last - first).count();
        perSecond = count > 1 && span > 0 ? (count - 1) / span : 0;
        asked = kSteps / seconds;
        lastMs = count > during ? std::chrono::duration<double, std::milli>(last - end).count() : -1;
    }
    close(watch);
    state.counters["dconf_writes_per_s"] = perSecond;
    state.counters["asked_per_s"] = asked;
    state.counters["last_value_ms"] = lastMs;
}
BENCHMARK(BM_GSettingsDragDconfWrites)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
