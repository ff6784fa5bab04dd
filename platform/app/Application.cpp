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
#include <string>
#include <thread>

#include "Window.h"
#include "app/AppInternal.h"
#include "desktop/Desktop.h"
#include "display/Presenter.h"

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
        char c = kSignalByte;
        ssize_t n = write(fd, &c, 1);
        (void)n;
    }
    errno = saved;
}

bool open_signal_pipe() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0; });
    return ok;
}

// Throws away whatever an earlier application left in the pipe.
void drain_signal_pipe() {
    char buf[64];
    while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace

struct BApplication::AppImpl {
    std::string signature;
    bool signalsInstalled = false;
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
    std::thread signalThread;
};

BApplication::BApplication(const char *signature)
    : BLooper(signature), fAppImpl(std::make_unique<AppImpl>()) {
    fAppImpl->signature = signature ? signature : "";
    be_app = this;
    platform::open_display_or_exit(program_invocation_short_name);

    if (open_signal_pipe()) {
        drain_signal_pipe();
        gSignalWriteFd.store(gSignalPipe[1]);
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, &fAppImpl->oldTerm);
        sigaction(SIGINT, &sa, &fAppImpl->oldInt);
        fAppImpl->signalsInstalled = true;
        // Signals that arrive before the loop runs wait in the queue; the
        // loop handles them after ReadyToRun.
        fAppImpl->signalThread = std::thread([this] {
            pthread_setname_np(pthread_self(), "signal watcher");
            for (;;) {
                pollfd p{gSignalPipe[0], POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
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
                // Several signals read together make one request.
                if (quit) PostMessage(B_QUIT_REQUESTED);
            }
        });
    }
}

BApplication::~BApplication() {
    if (fAppImpl->signalsInstalled) {
        sigaction(SIGTERM, &fAppImpl->oldTerm, nullptr);
        sigaction(SIGINT, &fAppImpl->oldInt, nullptr);
        char c = kStopByte;
        ssize_t n = write(gSignalPipe[1], &c, 1);
        (void)n;
        if (fAppImpl->signalThread.joinable()) fAppImpl->signalThread.join();
        gSignalWriteFd.store(-1);
    }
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
    platform::wait_for_quitting_windows(2000000);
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
            case B_ABOUT_REQUESTED:
                AboutRequested();
                return;
            default:
                break;
        }
    }
    BLooper::DispatchMessage(message, target);
}

const char *BApplication::Signature() const { return fAppImpl->signature.c_str(); }

int32 BApplication::CountWindows() const { return (int32)platform::registered_windows().size(); }

void BApplication::LoopStarted() { ReadyToRun(); }
