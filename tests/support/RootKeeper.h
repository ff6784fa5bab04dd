// A minimal keeper of the root's colour, as other programs keep it: on a
// connection and a thread of its own, it watches every root with Damage,
// reads one pixel of a root that was damaged and, when that is not its
// colour, sets the root's background pixel and clears it. It sleeps in poll
// otherwise. The anchor of the benchmarks, and a rival for the tests.
//
// Header-only; needs Xlib and the Damage extension.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace halcyra_test {

// The root's pixel at a corner no window of the tests covers.
inline unsigned long root_corner_pixel(Display *dpy, int screen = 0) {
    XImage *image =
        XGetImage(dpy, RootWindow(dpy, screen), 3, DisplayHeight(dpy, screen) - 3, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0xffffffff;
    if (image) XDestroyImage(image);
    return p;
}

class RootKeeper {
public:
    RootKeeper(const std::string &display, unsigned long colour)
        : fDpy(XOpenDisplay(display.c_str())), fColour(colour) {
        int errors = 0;
        if (!fDpy || !XDamageQueryExtension(fDpy, &fDamageEvent, &errors)) return;
        fDamageEvent += XDamageNotify;
        for (int s = 0; s < ScreenCount(fDpy); s++)
            fDamage.push_back(XDamageCreate(fDpy, RootWindow(fDpy, s), XDamageReportNonEmpty));
        if (pipe(fStop) != 0) return;
        fThread = std::thread([this] { Run(); });
    }
    ~RootKeeper() {
        if (fThread.joinable()) {
            char c = 0;
            if (write(fStop[1], &c, 1) < 0) {
            }
            fThread.join();
        }
        for (int fd : fStop)
            if (fd >= 0) close(fd);
        if (fDpy) XCloseDisplay(fDpy);
    }
    RootKeeper(const RootKeeper &) = delete;
    RootKeeper &operator=(const RootKeeper &) = delete;

    bool ok() const { return fThread.joinable(); }
    // The keeper's thread, for its CPU time.
    pid_t tid() const { return fTid.load(); }
    // How often it has set a root.
    long Sets() const { return fSets.load(); }

private:
    void Run() {
        fTid = (pid_t)gettid();
        for (int s = 0; s < ScreenCount(fDpy); s++) Set(s);
        XFlush(fDpy);
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(fDpy), POLLIN, 0}, {fStop[0], POLLIN, 0}};
            if (XPending(fDpy) == 0 && poll(fds, 2, -1) < 0) return;
            if (fds[1].revents) return;
            while (XPending(fDpy)) {
                XEvent e;
                XNextEvent(fDpy, &e);
                if (e.type != fDamageEvent) continue;
                const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(e);
                for (int s = 0; s < ScreenCount(fDpy); s++) {
                    if (d.damage != fDamage[(size_t)s]) continue;
                    XDamageSubtract(fDpy, d.damage, None, None);
                    if (root_corner_pixel(fDpy, s) != fColour) Set(s);
                }
            }
            XFlush(fDpy);
        }
    }
    void Set(int screen) {
        XSetWindowBackground(fDpy, RootWindow(fDpy, screen), fColour);
        XClearWindow(fDpy, RootWindow(fDpy, screen));
        fSets++;
    }
    Display *fDpy;
    unsigned long fColour;
    int fDamageEvent = 0;
    std::vector<Damage> fDamage;
    int fStop[2] = {-1, -1};
    std::atomic<pid_t> fTid{0};
    std::atomic<long> fSets{0};
    std::thread fThread;
};

}  // namespace halcyra_test
