// BApplication: the loop on the calling thread, signals as quit requests, and
// the orderly end of the windows, the display and the desktop.
#include "Application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "Report.h"
#include "Result.h"
#include "Window.h"
#include "app/AppInternal.h"
#include "app/Launch.h"
#include "desktop/Desktop.h"
#include "display/Presenter.h"
#include "kernel/KernelInternal.h"

BApplication *be_app = nullptr;

namespace {

// One pipe for the whole process, never closed, so that a signal handler
// never writes to a descriptor that is being closed. The handler writes a
// byte; the application's signal thread reads it and posts the quit request.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gSignalWriteFd{-1};

constexpr char kSignalByte = 's';
constexpr char kStopByte = 'x';

void on_signal(int) {
    int saved = errno;
    int fd = gSignalWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // Nothing can be reported from a signal handler. A write that fails
        // finds the pipe full, and a full pipe already wakes the watcher.
        char c = kSignalByte;
        ssize_t n = write(fd, &c, 1);
        (void)n;
    }
    errno = saved;
}

bool open_signal_pipe() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
        if (!ok) report_trouble("cannot watch for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
    });
    return ok;
}

// Throws away whatever an earlier application left in the pipe (the read
// ends with EAGAIN once it is empty).
void drain_signal_pipe() {
    char buf[64];
    while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
}

// Installs handler for SIGTERM, SIGINT and SIGHUP (a closed terminal), which
// all quit the same way, keeping what was there in the olds; false
// (reported, and the ones already installed put back) when the system
// refuses any of them.
bool install_handlers(void (*handler)(int), struct sigaction *oldTerm, struct sigaction *oldInt,
                      struct sigaction *oldHup) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    const struct {
        int signal;
        const char *name;
        struct sigaction *old;
    } kQuitSignals[] = {{SIGTERM, "SIGTERM", oldTerm}, {SIGINT, "SIGINT", oldInt}, {SIGHUP, "SIGHUP", oldHup}};
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (sigaction(kQuitSignals[i].signal, &sa, kQuitSignals[i].old) != 0) {
            report_trouble("cannot catch %s: %s", kQuitSignals[i].name, std::strerror(errno));
            // Back as they were; cannot fail for handlers it gave.
            while (i-- > 0) sigaction(kQuitSignals[i].signal, kQuitSignals[i].old, nullptr);
            return false;
        }
    }
    return true;
}

void restore_handlers(const struct sigaction *oldTerm, const struct sigaction *oldInt, const struct sigaction *oldHup) {
    if (sigaction(SIGTERM, oldTerm, nullptr) != 0 || sigaction(SIGINT, oldInt, nullptr) != 0 ||
        sigaction(SIGHUP, oldHup, nullptr) != 0)
        report_trouble("cannot restore the handlers of SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
}

// Writes the byte that stops the watcher; waits while the pipe is full.
bool send_stop_byte() {
    char c = kStopByte;
    for (;;) {
        if (write(gSignalPipe[1], &c, 1) == 1) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        pollfd p{gSignalPipe[1], POLLOUT, 0};
        if (poll(&p, 1, 1000) < 0 && errno != EINTR) break;
    }
    report_trouble("cannot stop the signal watcher: %s", std::strerror(errno));
    return false;
}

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

struct BApplication::AppImpl {
    std::string signature;
    bool signalsInstalled = false;
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
    struct sigaction oldHup {};
    struct sigaction oldPipe {};
    bool pipeIgnored = false;  // oldPipe holds what was there before
    std::thread signalThread;
};

BApplication::BApplication(const char *signature) : BLooper(signature), fAppImpl(std::make_unique<AppImpl>()) {
    fAppImpl->signature = signature ? signature : "";
    be_app = this;

    // Before the display is opened, which may take a while: a quit asked
    // for meanwhile waits in the queue. A closed terminal (SIGHUP) quits like
    // SIGTERM; a write to a closed pipe or socket fails with EPIPE instead.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    fAppImpl->pipeIgnored = sigaction(SIGPIPE, &ignore, &fAppImpl->oldPipe) == 0;
    if (!fAppImpl->pipeIgnored) report_trouble("cannot ignore SIGPIPE: %s", std::strerror(errno));
    if (open_signal_pipe()) {
        drain_signal_pipe();
        gSignalWriteFd.store(gSignalPipe[1]);
    }
    if (gSignalWriteFd.load() >= 0 &&
        install_handlers(on_signal, &fAppImpl->oldTerm, &fAppImpl->oldInt, &fAppImpl->oldHup)) {
        fAppImpl->signalsInstalled = true;
        // Signals that arrive before the loop runs wait in the queue; the
        // loop handles them after ReadyToRun.
        fAppImpl->signalThread = std::thread([this] {
            if (int err = pthread_setname_np(pthread_self(), "signal watcher"); err != 0)
                report_trouble("cannot name the signal watcher: %s", std::strerror(err));
            for (;;) {
                pollfd p{gSignalPipe[0], POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                    report_trouble("stopped watching for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
                    return;
                }
                char buf[64];
                bool quit = false, stop = false;
                ssize_t n;
                while ((n = read(gSignalPipe[0], buf, sizeof buf)) > 0) {
                    for (ssize_t i = 0; i < n; ++i) {
                        if (buf[i] == kSignalByte) quit = true;
                        if (buf[i] == kStopByte) stop = true;
                    }
                }
                if (stop) return;
                // Several signals read together make one request. An
                // application that is already quitting refuses it.
                if (quit) {
                    status_t err = PostMessage(B_QUIT_REQUESTED);
                    if (err != B_OK && err != B_BAD_PORT_ID)
                        report_trouble("cannot pass a signal on as a quit request: %s", platform::status_text(err));
                }
            }
        });
    }
    if (platform::Result<void> shown = platform::open_display(); !shown) {
        report_trouble("%s", shown.Reason().c_str());
        end_before_running(1);
    }
    // A second start of a single-launch application ends here, before its
    // ReadyToRun.
    if (platform::enforce_launch_flags(signature) == platform::LaunchOutcome::EndAtOnce) end_before_running(0);
    // The desktop back end, chosen at its first use, drives the desktop of
    // the display the windows are on.
    platform::DesktopContext desktop;
    if (platform::Presenter *shown = platform::presenter()) desktop.x11Display = shown->X11DisplayName();
    platform::set_desktop_context(std::move(desktop));
}

BApplication::~BApplication() {
    if (fAppImpl->signalsInstalled) {
        restore_handlers(&fAppImpl->oldTerm, &fAppImpl->oldInt, &fAppImpl->oldHup);
        if (fAppImpl->signalThread.joinable()) {
            // A watcher that cannot be told to stop is left to end with the
            // process rather than waited for without end.
            if (send_stop_byte())
                fAppImpl->signalThread.join();
            else
                fAppImpl->signalThread.detach();
        }
        gSignalWriteFd.store(-1);
    }
    // Only what was there when ours went in: a refused ignore changed
    // nothing to undo.
    if (fAppImpl->pipeIgnored) sigaction(SIGPIPE, &fAppImpl->oldPipe, nullptr);
    if (be_app == this) be_app = nullptr;
}

thread_id BApplication::Run() {
    Loop();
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
    platform::close_display();
    platform::shutdown_desktop();
    return Thread();
}

void BApplication::Quit() { RequestLoopEnd(); }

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
