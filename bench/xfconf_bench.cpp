// The XFCE back end against a real xfconfd, in a private desktop session
// (tests/support/DesktopSession.h) that this process joins: one read (a
// tick's, at rest), one write (the calls issued) and one write until xfconfd
// has applied it; the colours that reach xfconfd while a slider is dragged;
// a rival's change until the back end's notifier runs; the
// back end's wake-ups at rest; and what holding the desktop costs on XFCE:
// the program's CPU at rest, and xfdesktop's and xfconfd's with and without
// it (HALCYRA_IDLE_SECONDS each, 20 by default).
//
// A benchmark whose session cannot be started is skipped with a message.
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <dirent.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/xfce/XfconfDesktop.h"
#include "support/DesktopSession.h"
#include "support/Processes.h"

namespace {

using halcyra_test::DesktopSession;
using halcyra_test::process_run_seconds;

const std::string kScreen = "/backdrop/screen0/monitorscreen/workspace";

// One session for the whole run, joined by this process: a bus with
// xfconfd, an Xvfb with openbox, the workspaces xfdesktop makes on it (one
// monitor, four workspaces, its picture).
DesktopSession *session() {
    static std::unique_ptr<DesktopSession> s;
    static bool tried = false;
    if (!tried) {
        tried = true;
        s = std::make_unique<DesktopSession>();
        if (!s->ok() || !halcyra_test::program_exists("xfconf-query")) {
            s.reset();
            return nullptr;
        }
        for (int w = 0; w < 4; w++)
            for (const char *key : {"image-style", "color-style"})
                s->Run({"xfconf-query", "-c", "xfce4-desktop", "-p", kScreen + std::to_string(w) + "/" + key, "-n",
                        "-t", "int", "-s", key[0] == 'i' ? "5" : "0"});
        s->Join();
        std::atexit([] { s.reset(); });
    }
    return s.get();
}

// The back end, made once and kept for every benchmark.
platform::DesktopBackend *backend() {
    static std::unique_ptr<platform::DesktopBackend> b;
    if (!b && session())
        b = platform::make_xfconf_desktop({std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""}).Take();
    return b.get();
}

// A call xfconfd answers after everything this process sent it before
// (it takes its calls in order, on one connection).
bool xfconfd_caught_up() {
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetProperty",
                                    g_variant_new("(ss)", "xfce4-desktop", (kScreen + "3/rgba1").c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

void BM_XfconfRead(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    (void)desktop->Write({51, 102, 152, 255});
    xfconfd_caught_up();
    for (auto _ : state) {
        platform::Result<rgb_color> read = desktop->Read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_XfconfRead)->Unit(benchmark::kMicrosecond);

// A new colour comes at most every 100 ms to be written at once: the
// benchmarks of one write leave that much between writes, untimed.
void untimed_turn(benchmark::State &state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    state.ResumeTiming();
}

// Four workspaces' rgba1 differ each time: four SetProperty calls issued.
void BM_XfconfWrite(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    uint8 v = 0;
    for (auto _ : state) {
        untimed_turn(state);
        (void)desktop->Write({v++, 102, 152, 255});
    }
    xfconfd_caught_up();
}
BENCHMARK(BM_XfconfWrite)->Iterations(30)->Unit(benchmark::kMicrosecond);

// The same, until xfconfd has applied them.
void BM_XfconfWriteApplied(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    uint8 v = 0;
    for (auto _ : state) {
        untimed_turn(state);
        (void)desktop->Write({v++, 102, 153, 255});
        if (!xfconfd_caught_up()) return state.SkipWithError("xfconfd does not answer");
    }
}
BENCHMARK(BM_XfconfWriteApplied)->Iterations(30)->Unit(benchmark::kMicrosecond);

// A slider dragged for 2 s: a new colour every 16 ms. Counted on a
// connection of its own: the PropertyChanged signals xfconfd sends for one
// rgba1 (each a colour that reached it), as colours_per_s, and last_ok 1
// when the last one names the colour written last.
void BM_XfconfDrag(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection *watcher = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr)
                                       : nullptr;
    if (!watcher) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return state.SkipWithError("cannot connect to the session bus");
    }
    struct Seen {
        std::string property;
        int count = 0;
        double lastRed = -1;
    } seen{kScreen + "0/rgba1"};
    guint id = g_dbus_connection_signal_subscribe(
        watcher, nullptr, "org.xfce.Xfconf", "PropertyChanged", "/org/xfce/Xfconf", "xfce4-desktop",
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
           gpointer p) {
            auto *seen = static_cast<Seen *>(p);
            const gchar *property = nullptr;
            GVariant *value = nullptr;
            g_variant_get(parameters, "(&s&sv)", nullptr, &property, &value);
            if (seen->property == property) {
                seen->count++;
                if (g_variant_is_of_type(value, G_VARIANT_TYPE("av")) && g_variant_n_children(value) == 4) {
                    GVariant *red = g_variant_get_child_value(value, 0);
                    GVariant *inner = g_variant_get_variant(red);
                    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) seen->lastRed = g_variant_get_double(inner);
                    g_variant_unref(inner);
                    g_variant_unref(red);
                }
            }
            g_variant_unref(value);
        },
        &seen, nullptr);
    // What came before a call the bus answered (the subscription, signals)
    // is in, and dispatched.
    auto settle = [&] {
        GVariant *reply = g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        while (g_main_context_iteration(context, FALSE)) {
        }
    };
    settle();
    double seconds = 1;
    uint8 last = 0;
    for (auto _ : state) {
        (void)desktop->Write({0, 1, 2, 255});
        xfconfd_caught_up();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        settle();
        seen.count = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= 125; i++) {
            last = (uint8)(i * 2);
            (void)desktop->Write({last, 1, 2, 255});
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last one's turn, and its signal
        xfconfd_caught_up();
        settle();
    }
    g_dbus_connection_signal_unsubscribe(watcher, id);
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    state.counters["colours_per_s"] = seen.count / seconds;
    state.counters["last_ok"] = (int)(seen.lastRed * 255 + 0.5) == last ? 1 : 0;
}
BENCHMARK(BM_XfconfDrag)->Iterations(1)->Unit(benchmark::kSecond);

// A rival's SetProperty of the shown rgba1, made on a connection of its own
// as another program's would be, until the back end's change notifier runs
// (xfconfd applies it and signals; the back end's thread takes the signal).
// Counters in milliseconds.
void BM_XfconfRivalToNotify(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection *rival = address ? g_dbus_connection_new_for_address_sync(
                                           address,
                                           GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                           nullptr, nullptr, nullptr)
                                     : nullptr;
    if (!rival) return state.SkipWithError("cannot connect to the session bus");
    (void)desktop->Write({51, 102, 152, 255});
    xfconfd_caught_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // our own signals through
    std::mutex mutex;
    std::condition_variable told;
    int count = 0;
    desktop->SetChangeNotifier([&] {
        std::lock_guard<std::mutex> lock(mutex);
        count++;
        told.notify_all();
    });
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        GVariantBuilder rgba;
        g_variant_builder_init(&rgba, G_VARIANT_TYPE("av"));
        for (double c : {(i++ % 2) ? 1.0 : 0.5, 0.0, 0.0, 1.0})
            g_variant_builder_add(&rgba, "v", g_variant_new_double(c));
        int before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = count;
        }
        auto t0 = std::chrono::steady_clock::now();
        g_dbus_connection_call(
            rival, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty",
            g_variant_new("(ssv)", "xfce4-desktop", (kScreen + "0/rgba1").c_str(), g_variant_builder_end(&rgba)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        if (!told.wait_for(lock, std::chrono::seconds(2), [&] { return count > before; })) {
            lock.unlock();
            desktop->SetChangeNotifier(nullptr);
            g_object_unref(rival);
            return state.SkipWithError("no notification within 2 s");
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    desktop->SetChangeNotifier(nullptr);
    g_dbus_connection_flush_sync(rival, nullptr, nullptr);
    g_object_unref(rival);
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_XfconfRivalToNotify)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The context switches of this process's threads but the calling one
// (which sleeps through the measurement), and of the back end's own thread
// ("xfconf"), so far.
void thread_switches(long *others, long *own) {
    *others = *own = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return;
    const std::string self = std::to_string(gettid());
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        std::ifstream status(base + "/status");
        std::string line;
        long n = 0;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::atol(line.c_str() + line.find(':') + 1);
        *others += n;
        if (comm == "xfconf") *own += n;
    }
    closedir(dir);
}

// At rest (nothing changes on the desktop, nobody reads or writes), over
// HALCYRA_IDLE_SECONDS (10 by default): the back end's thread and GDBus's
// sleep. Counters in wake-ups a second.
void BM_XfconfWakeupsAtRest(benchmark::State &state) {
    platform::DesktopBackend *desktop = backend();
    if (!desktop) return state.SkipWithError("no session with xfconfd (dbus-daemon, Xvfb, xfconf)");
    const char *env = std::getenv("HALCYRA_IDLE_SECONDS");
    double seconds = env ? std::atof(env) : 10;
    if (seconds <= 0) seconds = 10;
    (void)desktop->Write({51, 102, 153, 255});
    xfconfd_caught_up();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the last signals through
        long othersBefore, ownBefore, othersAfter, ownAfter;
        thread_switches(&othersBefore, &ownBefore);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        thread_switches(&othersAfter, &ownAfter);
        state.counters["process_wakeups_per_s"] = (othersAfter - othersBefore) / seconds;
        state.counters["backend_thread_wakeups_per_s"] = (ownAfter - ownBefore) / seconds;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_XfconfWakeupsAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// Over the same length of time: xfdesktop and xfconfd alone, then with the
// program holding the desktop (its colour shown; the clock faked at 06:00).
// Counters in percent of one core.
void BM_XfceAtRest(benchmark::State &state) {
    DesktopSession *s = session();
    if (!s || !halcyra_test::program_exists("xfdesktop") || halcyra_test::faketime_library().empty())
        return state.SkipWithError("needs the session, xfdesktop and libfaketime");
    const char *env = std::getenv("HALCYRA_IDLE_SECONDS");
    double seconds = env ? std::atof(env) : 20;
    if (seconds <= 0) seconds = 20;
    for (auto _ : state) {
        pid_t xfdesktop = s->Spawn({"xfdesktop"});
        pid_t xfconfd = s->WaitHelper("xfconfd");
        std::this_thread::sleep_for(std::chrono::seconds(3));  // its first picture, then rest
        auto measure = [&](pid_t a, pid_t b, pid_t c, double out[3]) {
            double before[3] = {process_run_seconds(a), process_run_seconds(b), c > 0 ? process_run_seconds(c) : 0};
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            double after[3] = {process_run_seconds(a), process_run_seconds(b), c > 0 ? process_run_seconds(c) : 0};
            for (int i = 0; i < 3; i++)
                out[i] = before[i] < 0 || after[i] < 0 ? -1 : 100 * (after[i] - before[i]) / seconds;
        };
        double without[3], with[3];
        measure(xfdesktop, xfconfd, -1, without);
        pid_t program = s->SpawnHalcyra("2026-12-22 06:00:00", {"XDG_CURRENT_DESKTOP=XFCE"});
        std::this_thread::sleep_for(std::chrono::seconds(3));  // started, colour set
        measure(xfdesktop, xfconfd, program, with);
        bool running = DesktopSession::Alive(program) && DesktopSession::Alive(xfdesktop);
        state.counters["xfdesktop_alone_pct"] = without[0];
        state.counters["xfdesktop_with_pct"] = with[0];
        state.counters["xfconfd_alone_pct"] = without[1];
        state.counters["xfconfd_with_pct"] = with[1];
        state.counters["program_pct"] = with[2];
        state.counters["seconds"] = seconds;
        halcyra_test::stop_process(program);
        s->Forget(program);
        halcyra_test::stop_process(xfdesktop);
        s->Forget(xfdesktop);
        if (!running) return state.SkipWithError("the program or xfdesktop ended while measured");
    }
}
BENCHMARK(BM_XfceAtRest)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
