// BApplication: the loop on the calling thread, signals as quit requests, and
// the orderly end of the windows, the display and the desktop.
#include "Application.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Report.h"
#include "Result.h"
#include "Window.h"
#include "app/AppBus.h"
#include "app/AppInternal.h"
#include "app/DisplayHooks.h"
#include "app/Launch.h"
#include "app/Running.h"
#include "desktop/Desktop.h"
#include "display/Presenter.h"
#include "kernel/KernelInternal.h"

BApplication *be_app = nullptr;

namespace {

// One pipe for the whole process, never closed, so that a signal handler
// never writes to a descriptor that is being closed. The handler notes the
// signal in gQuitSignalled and writes a byte to wake the application's
// signal watcher, which posts the quit request. The bytes mean nothing by
// themselves: the watcher acts only on the flags, so that bytes written to
// the pipe by anything else can neither quit the program nor stop the
// watcher.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gSignalWriteFd{-1};
std::atomic<bool> gQuitSignalled{false};
std::atomic<bool> gStopWatcher{false};
// The quit signals are caught for the whole process (prepare_application_process),
// not installed and restored by each application.
std::atomic<bool> gProcessPrepared{false};

void on_signal(int) {
    int saved = errno;
    gQuitSignalled.store(true);
    int fd = gSignalWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // Nothing can be reported from a signal handler. A write that fails
        // finds the pipe full, and a full pipe already wakes the watcher.
        char c = 0;
        ssize_t n = write(fd, &c, 1);
        (void)n;
    }
    errno = saved;
}

// Standard input, output and error that are closed (a launcher's `>&-`) are
// opened on /dev/null, so that nothing the program opens later takes their
// numbers: a line for standard error would land in it.
void open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is fd, since those below it are open.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool open_signal_pipe() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
        if (!ok) {
            report_trouble("cannot watch for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
            return;
        }
        // Never on a standard stream's number, even where /dev/null could
        // not be opened in its place.
        for (int &fd : gSignalPipe) {
            if (fd > STDERR_FILENO) continue;
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) continue;
            close(fd);
            fd = moved;
        }
    });
    return ok;
}

// Reads what the pipe holds (the read ends with EAGAIN once it is empty).
void drain_signal_pipe() {
    char buf[64];
    while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
}

// Wakes the watcher; waits a little while the pipe is full.
bool wake_watcher() {
    char c = 0;
    for (int attempt = 0; attempt < 10; attempt++) {
        if (write(gSignalPipe[1], &c, 1) == 1) return true;
        if (errno == EINTR) continue;
        // Full: the watcher wakes anyway.
        if (errno == EAGAIN) return true;
        break;
    }
    report_trouble("cannot wake the signal watcher: %s", std::strerror(errno));
    return false;
}

constexpr struct {
    int signal;
    const char *name;
} kQuitSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}},
  // Signals whose default would end the process where a failed call is
  // what the caller handles.
    kIgnoredSignals[] = {{SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}};

// Installs handler for SIGTERM, SIGINT and SIGHUP (a closed terminal), which
// all quit the same way, keeping what was there in olds (when given); false
// (reported, and the ones already installed put back) when the system
// refuses any of them.
bool install_handlers(void (*handler)(int), struct sigaction olds[3]) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction scratch[3];
    if (!olds) olds = scratch;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (sigaction(kQuitSignals[i].signal, &sa, &olds[i]) != 0) {
            report_trouble("cannot catch %s: %s", kQuitSignals[i].name, std::strerror(errno));
            // Back as they were; cannot fail for handlers it gave.
            while (i-- > 0) sigaction(kQuitSignals[i].signal, &olds[i], nullptr);
            return false;
        }
    }
    return true;
}

void restore_handlers(const struct sigaction olds[3]) {
    bool ok = true;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        ok = sigaction(kQuitSignals[i].signal, &olds[i], nullptr) == 0 && ok;
    if (!ok) report_trouble("cannot restore the handlers of SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
}

// A launcher may start the program with the quit signals blocked: they are
// let through on the calling thread (and on the threads it starts later).
void unblock_quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto &q : kQuitSignals) sigaddset(&set, q.signal);
    if (int err = pthread_sigmask(SIG_UNBLOCK, &set, nullptr); err != 0)
        report_trouble("cannot unblock SIGTERM, SIGINT and SIGHUP: %s", std::strerror(err));
}

// The bound on the end of an application in a prepared process, from the
// moment its loop was asked to end: the windows, the display and the desktop
// that have not let go by then (a display that does not answer) are left to
// the end of the process. An instrumented build ends its windows several
// times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bigtime_t kEndBound = 10000000;
#else
constexpr bigtime_t kEndBound = 2000000;
#endif

// Which arming of the end's bound is the current one; a watchdog of an
// older one (or of one disarmed since) does nothing.
std::atomic<uint64> gEndArming{0};

[[noreturn]] void end_process_now(const char *what) {
    // Said once: the watchdog and the application's thread may meet the
    // bound together.
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        report_trouble("%s %.0f s after the application agreed to quit: the process ends without waiting for it", what,
                       kEndBound / 1e6);
        std::_Exit(0);
    }
    for (;;) pause();
}

// Ends the process at deadline unless the bound has been disarmed (or armed
// again) by then.
void arm_end_bound(bigtime_t deadline) {
    uint64 mine = ++gEndArming;
    try {
        std::thread([mine, deadline] {
            // Signals are for the program's own threads.
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)));
            if (gEndArming.load() == mine) end_process_now("the end was still held up");
        }).detach();
    } catch (const std::system_error &e) {
        report_trouble("cannot bound the end of the application: %s", e.what());
    }
}

void disarm_end_bound() { ++gEndArming; }

// The one way an application ends in its constructor, before its
// ReadyToRun: with no display to show it on (status 1, the reason reported)
// or when another instance holds the display (status 0, the line printed).
// Nothing of the program has run, so nothing is to be saved: the display,
// when open, is closed, the streams are flushed, and the process ends
// without the static destructors -- an attempt to open the display that was
// given up on may still be inside Xlib on a thread of its own.
[[noreturn]] void end_before_running(int status) {
    platform::close_display();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void prepare_standard_streams() { open_closed_standard_streams(); }

void prepare_application_process() {
    if (gProcessPrepared.load()) return;
    open_closed_standard_streams();
    if (!open_signal_pipe()) return;
    gSignalWriteFd.store(gSignalPipe[1]);
    if (!install_handlers(on_signal, nullptr)) return;
    unblock_quit_signals();
    gProcessPrepared.store(true);
}

struct BApplication::AppImpl {
    std::string signature;
    bool signalsInstalled = false;  // by this application, to be put back
    struct sigaction oldSignals[3]{};
    // SIGPIPE and SIGXFSZ, ignored while the application exists; what was
    // there before, for the ones whose ignore took.
    struct sigaction oldIgnored[2]{};
    bool ignored[2] = {false, false};
    std::thread signalThread;
    // When the loop was asked to end, in a prepared process: the end's bound
    // runs from here.
    std::atomic<bigtime_t> endDeadline{B_INFINITE_TIMEOUT};
};

BApplication::BApplication(const char *signature) : BLooper(signature), fAppImpl(std::make_unique<AppImpl>()) {
    fAppImpl->signature = signature ? signature : "";
    be_app = this;

    // Before the display is opened, which may take a while: a quit asked
    // for meanwhile waits in the queue. A closed terminal (SIGHUP) quits like
    // SIGTERM; a write to a closed pipe or socket fails with EPIPE instead,
    // and one past the file-size limit (ulimit -f) with EFBIG, so that it
    // takes the caller's write-error path.
    open_closed_standard_streams();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
        fAppImpl->ignored[i] = sigaction(kIgnoredSignals[i].signal, &ignore, &fAppImpl->oldIgnored[i]) == 0;
        if (!fAppImpl->ignored[i])
            report_trouble("cannot ignore %s: %s", kIgnoredSignals[i].name, std::strerror(errno));
    }
    if (open_signal_pipe()) gSignalWriteFd.store(gSignalPipe[1]);
    bool caught = gProcessPrepared.load();
    if (!caught && gSignalWriteFd.load() >= 0) {
        caught = fAppImpl->signalsInstalled = install_handlers(on_signal, fAppImpl->oldSignals);
        if (caught) unblock_quit_signals();
    }
    if (caught) {
        // Signals that arrive before the loop runs (in a prepared process,
        // before this application existed) wait in the queue; the loop
        // handles them after ReadyToRun.
        gStopWatcher.store(false);
        fAppImpl->signalThread = std::thread([this] {
            if (int err = pthread_setname_np(pthread_self(), "signal watcher"); err != 0)
                report_trouble("cannot name the signal watcher: %s", std::strerror(err));
            for (;;) {
                drain_signal_pipe();
                if (gStopWatcher.load()) return;
                // Several signals seen together make one request. An
                // application that is already quitting refuses it.
                if (gQuitSignalled.exchange(false)) {
                    status_t err = PostMessage(B_QUIT_REQUESTED);
                    if (err != B_OK && err != B_BAD_PORT_ID)
                        report_trouble("cannot pass a signal on as a quit request: %s", platform::status_text(err));
                }
                pollfd p{gSignalPipe[0], POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                    report_trouble("stopped watching for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
                    return;
                }
            }
        });
    }
    if (platform::Result<void> shown = platform::open_display(platform::application_presenter_hooks()); !shown) {
        report_trouble("%s", shown.Reason().c_str());
        end_before_running(1);
    }
    // A second start of a single-launch application ends here, before its
    // ReadyToRun.
    if (platform::enforce_launch_flags(signature) == platform::LaunchOutcome::EndAtOnce) end_before_running(0);
    // From here on it runs: what must not run beside it (a restore of the
    // desktop) can tell, whatever display it looks at.
    platform::hold_running_lock(signature);
    // The application's own connection to the session bus, for the parts
    // that make it reachable there (platform/app/AppBus.h).
    platform::open_application_bus();
    // The desktop back end, chosen at its first use, drives the desktop of
    // the display the windows are on.
    platform::DesktopContext desktop;
    if (platform::Presenter *shown = platform::presenter()) desktop.x11Display = shown->X11DisplayName();
    platform::set_desktop_context(std::move(desktop));
}

BApplication::~BApplication() {
    if (fAppImpl->signalsInstalled) restore_handlers(fAppImpl->oldSignals);
    if (fAppImpl->signalThread.joinable()) {
        // A watcher that cannot be told to stop is left to end with the
        // process rather than waited for without end.
        gStopWatcher.store(true);
        if (wake_watcher())
            fAppImpl->signalThread.join();
        else
            fAppImpl->signalThread.detach();
    }
    // A signal caught for this application alone ends with it; one caught
    // for the process still asks the next application to quit.
    if (fAppImpl->signalsInstalled) gQuitSignalled.store(false);
    // Only what was there when ours went in: a refused ignore changed
    // nothing to undo.
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i)
        if (fAppImpl->ignored[i]) sigaction(kIgnoredSignals[i].signal, &fAppImpl->oldIgnored[i], nullptr);
    if (be_app == this) be_app = nullptr;
    disarm_end_bound();
}

thread_id BApplication::Run() {
    Loop();
    // A thread killed by kill_thread that has not ended yet (one inside a
    // call to a display that does not answer) may still lock the windows and
    // draw in them when that call returns: the windows go only once it has
    // ended.
    // Outside a prepared process there is no end to keep to: a longer wait.
    bigtime_t deadline = fAppImpl->endDeadline;
    if (deadline == B_INFINITE_TIMEOUT) deadline = system_time() + 5 * kEndBound;
    if (int32 left = platform::wait_for_killed_threads(deadline); left > 0) {
        if (gProcessPrepared.load()) end_process_now("a killed thread was still running");
        report_trouble("%d killed thread%s still running; ending the windows anyway", (int)left, left == 1 ? "" : "s");
    }
    // The loop has ended: the windows still there go now, then the display
    // and the desktop back end.
    for (BWindow *w : platform::registered_windows()) {
        if (platform::lock_registered_window(w)) w->Quit();
    }
    // Windows that were quitting on their own threads (a menu, an alert)
    // finish before the display goes.
    if (int32 left = platform::wait_for_quitting_windows(2000000); left > 0)
        report_trouble("%d window%s still quitting after 2 s; closing the display anyway", (int)left,
                       left == 1 ? "" : "s");
    // What the application showed on the session bus goes with its windows.
    platform::close_application_bus();
    platform::close_display();
    platform::shutdown_desktop();
    return Thread();
}

void BApplication::Quit() {
    // In a prepared process the end is bounded from here.
    bigtime_t unset = B_INFINITE_TIMEOUT;
    if (gProcessPrepared.load() && fAppImpl->endDeadline.compare_exchange_strong(unset, system_time() + kEndBound))
        arm_end_bound(fAppImpl->endDeadline.load());
    RequestLoopEnd();
}

bool BApplication::QuitRequested() {
    for (BWindow *w : platform::registered_windows()) {
        if (!platform::lock_registered_window(w)) continue;
        bool ok = w->QuitRequested();
        w->Unlock();
        if (!ok) return false;
    }
    return true;
}

void BApplication::ReadyToRun() {}

void BApplication::AboutRequested() {}

void BApplication::MessageReceived(BMessage *message) { BLooper::MessageReceived(message); }

void BApplication::DispatchMessage(BMessage *message, BHandler *target) {
    if (!target) target = this;
    if (target == this) {
        switch (message->what) {
            case B_QUIT_REQUESTED:
                if (QuitRequested()) Quit();
                return;
            case B_ABOUT_REQUESTED: AboutRequested(); return;
            default: break;
        }
    }
    BLooper::DispatchMessage(message, target);
}

const char *BApplication::Signature() const { return fAppImpl->signature.c_str(); }

int32 BApplication::CountWindows() const { return (int32)platform::registered_windows().size(); }

void BApplication::LoopStarted() { ReadyToRun(); }
