// Per-tick desktop reads and window presents on a private X server.
//
// Starts its own Xvfb (and a private session bus with a temporary home for
// GSettings); a benchmark whose server cannot be started is skipped with a
// message. Targets: one desktop read <= 100 us on the X11 root, <= 10 us
// through GSettings; a write at 7680x4320 <= 10 ms, and at most twice the
// 1024x768 write plus one fill of the screen's size.
#include <benchmark/benchmark.h>  // before Xlib, whose macros clash with it

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "desktop/gsettings/GSettingsDesktop.h"
#include "desktop/x11root/X11RootDesktop.h"
#include "display/x11/X11Presenter.h"
#include "support/Xvfb.h"
#include "ui/WindowGeometry.h"

namespace {

using halcyra_test::XvfbServer;

XvfbServer *server(int depth, int width = 1024, int height = 768) {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<XvfbServer>> servers;
    auto &s = servers[{depth, width, height}];
    if (!s) s = std::make_unique<XvfbServer>(XvfbServer::Options{depth, width, height, false});
    return s->ok() ? s.get() : nullptr;
}

void BM_X11RootRead(benchmark::State &state) {
    XvfbServer *x = server(24);
    if (!x) return state.SkipWithError("Xvfb could not be started");
    auto desktop = platform::X11RootDesktop::Open(x->name()).Take();
    if (!desktop) return state.SkipWithError("cannot open the display");
    (void)desktop->Write({51, 102, 152, 255});
    for (auto _ : state) {
        platform::Result<rgb_color> read = desktop->Read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_X11RootRead)->Unit(benchmark::kMicrosecond);

// A read after another client changed the root (its damage reported): the
// full read; BM_X11RootRead above is the read of an untouched root.
void BM_X11RootReadAfterChange(benchmark::State &state) {
    XvfbServer *x = server(24);
    if (!x) return state.SkipWithError("Xvfb could not be started");
    auto desktop = platform::X11RootDesktop::Open(x->name()).Take();
    Display *other = XOpenDisplay(x->name());
    if (!desktop || !other) return state.SkipWithError("cannot open the display");
    (void)desktop->Write({51, 102, 152, 255});
    for (auto _ : state) {
        state.PauseTiming();
        XClearWindow(other, DefaultRootWindow(other));
        XSync(other, False);
        state.ResumeTiming();
        platform::Result<rgb_color> read = desktop->Read();
        benchmark::DoNotOptimize(read);
    }
    XCloseDisplay(other);
}
BENCHMARK(BM_X11RootReadAfterChange)->Unit(benchmark::kMicrosecond);

// One desktop write on a screen of each size, from a desktop at rest (the
// previous write's work all done): until it returns, when the root shows the
// colour and has been read back; and, as WriteComplete, until the pixmap it
// fills and names after it is done too (a round trip after the write).
// Against its anchors on the same server: setting the root's background
// pixel and clearing it (what xsetroot -solid does), and filling a pixmap of
// the screen's size (one solid fill), each up to its XSync. Args: width,
// height.
void BM_X11RootWrite(benchmark::State &state) {
    XvfbServer *x = server(24, (int)state.range(0), (int)state.range(1));
    if (!x) return state.SkipWithError("Xvfb could not be started");
    auto desktop = platform::X11RootDesktop::Open(x->name()).Take();
    if (!desktop) return state.SkipWithError("cannot open the display");
    uint8 v = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desktop->ConnectionAlive();
        state.ResumeTiming();
        (void)desktop->Write({v++, 102, 152, 255});
    }
}

void BM_X11RootWriteComplete(benchmark::State &state) {
    XvfbServer *x = server(24, (int)state.range(0), (int)state.range(1));
    if (!x) return state.SkipWithError("Xvfb could not be started");
    auto desktop = platform::X11RootDesktop::Open(x->name()).Take();
    if (!desktop) return state.SkipWithError("cannot open the display");
    uint8 v = 0;
    for (auto _ : state) {
        (void)desktop->Write({v++, 102, 152, 255});
        desktop->ConnectionAlive();
    }
}

void BM_BackgroundPixelSet(benchmark::State &state) {
    XvfbServer *x = server(24, (int)state.range(0), (int)state.range(1));
    if (!x) return state.SkipWithError("Xvfb could not be started");
    Display *dpy = XOpenDisplay(x->name());
    if (!dpy) return state.SkipWithError("cannot open the display");
    Window root = DefaultRootWindow(dpy);
    unsigned long v = 0;
    for (auto _ : state) {
        XSetWindowBackground(dpy, root, 0x336699 ^ (v++ << 16));
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
}

void BM_ScreenPixmapFill(benchmark::State &state) {
    XvfbServer *x = server(24, (int)state.range(0), (int)state.range(1));
    if (!x) return state.SkipWithError("Xvfb could not be started");
    Display *dpy = XOpenDisplay(x->name());
    if (!dpy) return state.SkipWithError("cannot open the display");
    const unsigned w = (unsigned)state.range(0), h = (unsigned)state.range(1);
    Pixmap pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), w, h, 24);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    unsigned long v = 0;
    for (auto _ : state) {
        XSetForeground(dpy, gc, 0x336699 ^ (v++ << 16));
        XFillRectangle(dpy, pm, gc, 0, 0, w, h);
        XSync(dpy, False);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    XCloseDisplay(dpy);
}

void ScreenSizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"w", "h"})->Args({1024, 768})->Args({3840, 2160})->Args({7680, 4320});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_X11RootWrite)->Apply(ScreenSizes);
BENCHMARK(BM_X11RootWriteComplete)->Apply(ScreenSizes);
BENCHMARK(BM_BackgroundPixelSet)->Apply(ScreenSizes);
BENCHMARK(BM_ScreenPixmapFill)->Apply(ScreenSizes);

// A session bus of our own, with a temporary home, for dconf.
bool private_session() {
    static int ok = -1;
    if (ok >= 0) return ok;
    ok = 0;
    if (!halcyra_test::program_exists("dbus-daemon")) return false;
    static std::string home;
    char tmpl[] = "/tmp/halcyra-bench-XXXXXX";
    home = mkdtemp(tmpl);
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(home + "/runtime");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "dconf", 1);
    int fds[2];
    if (pipe(fds) != 0) return false;
    static pid_t daemon =
        halcyra_test::spawn_process({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, fds[1]);
    close(fds[1]);
    std::string address;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        address.append(buf, (size_t)n);
        if (address.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!address.empty() && address.back() == '\n') address.pop_back();
    if (address.empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::atexit([] {
        halcyra_test::stop_process(daemon);
        std::filesystem::remove_all(home);
    });
    ok = 1;
    return true;
}

void BM_GSettingsRead(benchmark::State &state) {
    if (!private_session()) return state.SkipWithError("no session bus (dbus-daemon)");
    auto desktop = platform::make_gsettings_desktop_for(platform::DesktopFamily::Gnome).Take();
    if (!desktop) return state.SkipWithError("org.gnome.desktop.background is not installed");
    (void)desktop->Write({51, 102, 152, 255});
    for (auto _ : state) {
        platform::Result<rgb_color> read = desktop->Read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_GSettingsRead)->Unit(benchmark::kMicrosecond);

// Present + Flush of a rectangle of a window of the main window's size at its
// place; args: depth, width, height.
void BM_Present(benchmark::State &state) {
    int depth = (int)state.range(0), w = (int)state.range(1), h = (int)state.range(2);
    XvfbServer *x = server(depth);
    if (!x) return state.SkipWithError("Xvfb could not be started");
    auto opened = platform::X11Presenter::Open(x->name(), {});
    if (!opened) return state.SkipWithError(opened.Reason().c_str());
    std::unique_ptr<platform::X11Presenter> presenter = opened.Take();
    platform::Surface surface;
    surface.width = kWindowWidth;
    surface.height = kWindowHeight;
    surface.pixels.assign((size_t)kWindowWidth * kWindowHeight, 0xff336699u);
    for (size_t i = 0; i < surface.pixels.size(); i++) surface.pixels[i] ^= (uint32)(i * 2654435761u) & 0xffffff;
    BWindow *key = reinterpret_cast<BWindow *>(0x1000);
    platform::WindowSpec spec;
    spec.frame = BRect(kWindowLeft, kWindowTop, kWindowLeft + kWindowWidth - 1, kWindowTop + kWindowHeight - 1);
    presenter->OpenWindow(key, spec, &surface);
    presenter->ShowWindow(key);
    BRect rect(10, 10, 10 + w - 1, 10 + h - 1);
    if (w >= kWindowWidth) rect = BRect(0, 0, kWindowWidth - 1, kWindowHeight - 1);
    for (auto _ : state) {
        presenter->Present(key, rect);
        presenter->Flush(key);
    }
    presenter->CloseWindow(key);
}
BENCHMARK(BM_Present)
    ->ArgNames({"depth", "w", "h"})
    ->Args({24, kWindowWidth, kWindowHeight})
    ->Args({16, kWindowWidth, kWindowHeight})
    ->Args({24, 16, 132})
    ->Args({16, 16, 132})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
