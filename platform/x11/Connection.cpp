#include "x11/Connection.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Report.h"
#include "x11/ErrorTrap.h"

namespace platform::x11 {

namespace {
std::once_flag gInstallOnce;
std::mutex gLostMutex;
struct ConnectionState {
    std::function<void()> callback;
    bool lost = false;
    uint64_t lostOn = 0;  // the thread whose call met the loss (this_thread_serial)
};
std::map<Display *, ConnectionState> gConnections;

// A number for the calling thread, never given to another one in this
// process (a std::thread::id may be taken again by a thread made after the
// first one ended).
std::atomic<uint64_t> gThreadSerials{0};
uint64_t this_thread_serial() {
    thread_local const uint64_t serial = ++gThreadSerials;
    return serial;
}

std::mutex gKeptMutex;
std::vector<const void *> *gKept = nullptr;

// How long a server may take to accept a connection and answer its first
// requests.
constexpr auto kOpenDeadline = std::chrono::seconds(5);

// One XOpenDisplay, on a thread of its own, so that its caller can stop
// waiting: a server may accept the connection and never answer.
struct Opening {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;       // the opening thread has its answer
    bool parked = false;     // and stays where it is for good (handle_io_error)
    bool abandoned = false;  // the caller no longer waits for it
    Display *display = nullptr;
};
// The opening the calling thread is making, while it is in XOpenDisplay.
thread_local Opening *tOpening = nullptr;

int handle_io_error(Display *) {
    if (Opening *opening = tOpening) {
        // The server went away while XOpenDisplay was talking to it, before
        // the connection had our exit handler: Xlib's default one, which
        // ends the process, would run if we returned. The half-made display
        // is nobody's; the caller learns at once that there is none, and
        // this thread, which holds nothing anyone else waits for, stays here.
        {
            std::lock_guard<std::mutex> lock(opening->mutex);
            opening->done = true;
            opening->parked = true;
            opening->display = nullptr;
        }
        opening->cv.notify_all();
        for (;;) pause();
    }
    // The per-connection exit handler below decides what happens; returning
    // here lets Xlib go on to it.
    return 0;
}

void handle_io_exit(Display *display, void *) {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        auto it = gConnections.find(display);
        // Being closed (close_connection has let it go): nothing to tell.
        if (it == gConnections.end() || it->second.lost) return;
        it->second.lost = true;
        it->second.lostOn = this_thread_serial();
        callback = it->second.callback;
    }
    if (callback) callback();
}

// Makes display one of ours: our exit handler, a place in gConnections.
void adopt(Display *display) {
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        gConnections[display] = ConnectionState{};
    }
    XSetIOErrorExitHandler(display, handle_io_exit, nullptr);
}
}  // namespace

void install_error_handlers() {
    std::call_once(gInstallOnce, [] {
        if (!XInitThreads()) report_trouble("Xlib cannot be used from several threads here");
        XSetErrorHandler(handle_error);
        XSetIOErrorHandler(handle_io_error);
    });
}

Result<Display *> connect_display(const char *name) {
    install_error_handlers();
    auto opening = std::make_shared<Opening>();
    bool named = name != nullptr;
    std::string displayName = named ? name : "";
    std::thread opener([opening, named, displayName] {
        // Signals are for the program's own threads.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        tOpening = opening.get();
        Display *display = XOpenDisplay(named ? displayName.c_str() : nullptr);
        tOpening = nullptr;
        // Ours before anyone makes a request on it.
        if (display) adopt(display);
        std::unique_lock<std::mutex> lock(opening->mutex);
        if (opening->abandoned) {
            // Answered after the caller gave up on it.
            lock.unlock();
            close_connection(display);
            return;
        }
        opening->display = display;
        opening->done = true;
        opening->cv.notify_all();
    });

    std::unique_lock<std::mutex> lock(opening->mutex);
    if (!opening->cv.wait_for(lock, kOpenDeadline, [&] { return opening->done; })) {
        opening->abandoned = true;
        lock.unlock();
        opener.detach();
        return Failure{"the X server did not answer within " + std::to_string(kOpenDeadline.count()) + " seconds"};
    }
    Display *display = opening->display;
    const bool parked = opening->parked;
    lock.unlock();
    // A thread with its answer ends at once: joined, so that it never runs on
    // while the process ends (its last steps would race the exit's
    // destructors). Only one parked for good is left behind.
    if (parked)
        opener.detach();
    else
        opener.join();
    if (!display) return Failure{"cannot connect"};
    return display;
}

void on_connection_lost(Display *display, std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    gConnections[display].callback = std::move(callback);
}

bool connection_lost(Display *display) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    auto it = gConnections.find(display);
    return it != gConnections.end() && it->second.lost;
}

bool connection_lost_here(Display *display) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    auto it = gConnections.find(display);
    return it != gConnections.end() && it->second.lost && it->second.lostOn == this_thread_serial();
}

void close_connection(Display *display) {
    if (!display) return;
    bool elsewhere;
    {
        std::lock_guard<std::mutex> lock(gLostMutex);
        auto it = gConnections.find(display);
        elsewhere = it != gConnections.end() && it->second.lost && it->second.lostOn != this_thread_serial();
        if (it != gConnections.end()) gConnections.erase(it);
    }
    // Lost by another thread's call: closing it here would wait for that
    // thread's lock for ever.
    if (elsewhere) {
        keep_after_loss(display);
        return;
    }
    // Live, or lost here: on a lost connection every request is dropped and
    // no reply is waited for (Xlib knows it is gone), and what it frees is
    // its own.
    XCloseDisplay(display);
}

bool owned_by_our_connections(XID id) {
    std::lock_guard<std::mutex> lock(gLostMutex);
    for (const auto &[display, state] : gConnections) {
        if (state.lost) continue;
        // The resource id base and mask the server gave the connection at
        // its setup (the fields Xlibint.h calls resource_base and
        // resource_mask).
        const auto *fields = reinterpret_cast<_XPrivDisplay>(display);
        if ((id & ~fields->private4) == fields->private3) return true;
    }
    return false;
}

void keep_after_loss(const void *memory) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    if (!gKept) gKept = new std::vector<const void *>;
    gKept->push_back(memory);
}

}  // namespace platform::x11

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer reports from inside system libraries that are not built
// with it: libX11 unlocks the display twice on its way out of a lost
// connection, and GLib hands memory between its D-Bus worker and other
// threads through atomics the sanitizer cannot see. Weak, so that a program
// may give its own list.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions() {
    return "mutex:libX11.so.6\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n";
}
#endif
