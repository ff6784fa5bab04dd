// The X11 root back end against a real X server and real rival setters.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/Desktop.h"
#include "desktop/x11root/X11RootDesktop.h"
#include "display/x11/X11Presenter.h"
#include "support/Descriptors.h"
#include "support/DesktopProgram.h"
#include "support/DesktopReads.h"
#include "support/Stderr.h"
#include "support/XRequestCounter.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "x11/Properties.h"

using halcyra_test::open_descriptors;
using halcyra_test::XvfbServer;
using platform::X11RootDesktop;

namespace {

std::string str(rgb_color c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red, c.green, c.blue);
    return buf;
}

struct Fixture {
    XvfbServer server;
    std::unique_ptr<X11RootDesktop> desktop;
    Display *dpy = nullptr;

    explicit Fixture(XvfbServer::Options options = {}) : server(options) {
        if (!server.ok()) return;
        desktop = X11RootDesktop::Open(server.name()).Take();
        dpy = platform::x11::connect_display(server.name()).Take();
    }
    ~Fixture() {
        desktop.reset();
        if (dpy) platform::x11::close_connection(dpy);
    }
    bool ok() const { return server.ok() && desktop && dpy; }

    Pixmap RootProperty(const char *name) { return halcyra_test::root_pixmap_property(dpy, name); }

    bool PixmapAlive(Pixmap pm) {
        platform::x11::ErrorTrap trap(dpy);
        Window r;
        int x, y;
        unsigned w, h, b, d;
        XGetGeometry(dpy, pm, &r, &x, &y, &w, &h, &b, &d);
        return trap.Sync() == 0;
    }

    // The screen's own pixel at a point, as an 8-bit-per-channel colour.
    unsigned long ScreenPixel(int x, int y) {
        XImage *image = halcyra_test::grab_screen(dpy, x, y, 1, 1);
        unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return p;
    }

    Window Cover(int x, int y, int w, int h, unsigned long pixel) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = pixel;
        Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        return win;
    }
};

#define REQUIRE_SERVER(f)                                                                \
    do {                                                                                 \
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";           \
        ASSERT_TRUE((f).ok()) << "could not start the X server: " << (f).server.error(); \
    } while (0)

class SetAndRead : public ::testing::TestWithParam<int> {};

TEST_P(SetAndRead, ReadsBackTheColourSetEvenWhereTheScreenQuantises) {
    Fixture f({GetParam()});
    REQUIRE_SERVER(f);
    const rgb_color colours[] = {{51, 102, 152, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {7, 129, 250, 255}};
    for (rgb_color c : colours) {
        ASSERT_TRUE(f.desktop->Write(c));
        rgb_color got{};
        ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
        EXPECT_TRUE(same_rgb(got, c)) << str(got) << " after setting " << str(c);
        // The pixmap is filled and named after the write, on its connection.
        ASSERT_TRUE(f.desktop->ConnectionAlive());
        EXPECT_EQ(f.RootProperty("_XROOTPMAP_ID"), f.desktop->OwnPixmap());
        EXPECT_EQ(f.RootProperty("ESETROOT_PMAP_ID"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SetAndRead, ::testing::Values(24, 16, 8),
                         [](const auto &info) { return "depth" + std::to_string(info.param); });

TEST(X11RootDesktop, ColourThatQuantisesDifferentlyIsSeenAsDifferent) {
    Fixture f({16});
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({200, 100, 50, 255}));
    // xsetroot shows a colour whose 5-6-5 form differs from ours.
    ASSERT_EQ(f.server.Run({"xsetroot", "-solid", "#102030"}), 0);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    // 0x10 -> 5 bits 2 -> 0x10; 0x20 -> 6 bits 8 -> 0x20; 0x30 -> 5 bits 6 -> 0x31.
    EXPECT_TRUE(same_rgb(got, {0x10, 0x20, 0x31, 255})) << str(got);
}

struct Rival {
    std::vector<std::string> command;
    rgb_color shows;
};

class RivalSetter : public ::testing::TestWithParam<Rival> {};

TEST_P(RivalSetter, ReaderReportsTheRivalColourAndOurConnectionSurvives) {
    Fixture f;
    REQUIRE_SERVER(f);
    if (!halcyra_test::program_exists(GetParam().command[0].c_str())) GTEST_SKIP() << GetParam().command[0];
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    ASSERT_EQ(f.server.Run(GetParam().command), 0);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, GetParam().shows)) << str(got);
    // The rival did not kill our connection (we never mark our pixmap as
    // one to kill), and we take the desktop back.
    EXPECT_TRUE(f.desktop->ConnectionAlive());
    Pixmap rivalPixmap = f.RootProperty("ESETROOT_PMAP_ID");
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << str(got);
    // A rival that left its pixmap behind for good had it freed by us.
    if (rivalPixmap) {
        EXPECT_FALSE(f.PixmapAlive(rivalPixmap));
    }
}

INSTANTIATE_TEST_SUITE_P(Setters, RivalSetter,
                         ::testing::Values(Rival{{"xsetroot", "-solid", "red"}, {255, 0, 0, 255}},
                                           Rival{{"hsetroot", "-solid", "#00ff00"}, {0, 255, 0, 255}}),
                         [](const auto &info) { return info.param.command[0]; });

// The write fills one pixmap of our own in place: a hundred writes make no
// other, and leave the one named in _XROOTPMAP_ID alive, of the screen's
// size, showing the last colour.
TEST(X11RootDesktop, HundredSetsKeepOnePixmapFilledInPlace) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({0, 0, 0, 255}));
    const Pixmap own = f.desktop->OwnPixmap();
    ASSERT_NE(own, 0u);
    for (int i = 1; i <= 100; i++) {
        ASSERT_TRUE(f.desktop->Write({(uint8)i, (uint8)(255 - i), (uint8)(i * 2), 255}));
        ASSERT_EQ(f.desktop->OwnPixmap(), own) << "write " << i;
    }
    // The fill and the property follow the write on its connection.
    ASSERT_TRUE(f.desktop->ConnectionAlive());
    ASSERT_EQ(f.RootProperty("_XROOTPMAP_ID"), own);
    platform::x11::ErrorTrap trap(f.dpy);
    Window r;
    int x, y;
    unsigned w = 0, h = 0, b, d;
    XGetGeometry(f.dpy, own, &r, &x, &y, &w, &h, &b, &d);
    ASSERT_EQ(trap.Sync(), 0);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
    XImage *image = XGetImage(f.dpy, own, 1000, 700, 1, 1, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(XGetPixel(image, 0, 0), 0x649bc8u);  // (100, 155, 200)
    XDestroyImage(image);
}

TEST(X11RootDesktop, CoveredSamplePointsAreSkippedAndAFullCoverFallsBackToThePixmap) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({40, 80, 120, 255}));
    // Covers the centre and three corners; one corner stays visible.
    f.Cover(0, 0, 1024, 700, 0xff00ff);
    f.Cover(900, 690, 124, 78, 0xff00ff);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {40, 80, 120, 255})) << str(got);
    // All covered: the root pixmap tells.
    Window all = f.Cover(0, 0, 1024, 768, 0x00ffff);
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {40, 80, 120, 255})) << str(got);

    // Bad properties read as failure, and setting still works.
    Atom prop = XInternAtom(f.dpy, "_XROOTPMAP_ID", False);
    Pixmap bogus = 0x3ffffff;
    XChangeProperty(f.dpy, DefaultRootWindow(f.dpy), prop, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&bogus), 1);
    XSync(f.dpy, False);
    EXPECT_FALSE(halcyra_test::read_desktop(*f.desktop, &got));
    XChangeProperty(f.dpy, DefaultRootWindow(f.dpy), prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("junk"), 4);
    XSync(f.dpy, False);
    EXPECT_FALSE(halcyra_test::read_desktop(*f.desktop, &got));
    ASSERT_TRUE(f.desktop->Write({1, 2, 3, 255}));
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {1, 2, 3, 255})) << str(got);
    XDestroyWindow(f.dpy, all);
}

TEST(X11RootDesktop, ColourStaysOnTheRootAfterShutdownAndIsFreedByTheNextSetter) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({200, 150, 100, 255}));
    f.desktop->Shutdown();
    f.desktop.reset();
    // Redrawn from the retained background, not merely left on screen.
    XClearWindow(f.dpy, DefaultRootWindow(f.dpy));
    XSync(f.dpy, False);
    EXPECT_EQ(f.ScreenPixel(500, 400), 0xc89664u);
    Pixmap kept = f.RootProperty("_XROOTPMAP_ID");
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(f.RootProperty("ESETROOT_PMAP_ID"), kept);
    EXPECT_TRUE(f.PixmapAlive(kept));

    auto next = X11RootDesktop::Open(f.server.name()).Take();
    ASSERT_TRUE(next);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*next, &got));
    EXPECT_TRUE(same_rgb(got, {200, 150, 100, 255})) << str(got);
    ASSERT_TRUE(next->Write({1, 1, 1, 255}));
    EXPECT_FALSE(f.PixmapAlive(kept));
}

TEST(X11RootDesktop, LostServerMakesReadsAndWritesFailWithoutEndingTheProgram) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({9, 9, 9, 255}));
    platform::x11::close_connection(f.dpy);
    f.dpy = nullptr;
    f.server.KillServer();
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_FALSE(f.desktop->Write({1, 2, 3, 255}));
    EXPECT_FALSE(f.desktop->NotifiesChanges());
    f.desktop->Shutdown();
}

TEST(X11RootDesktop, ChosenForAPlainX11DesktopAndWhenTheDesktopsSchemaIsMissing) {
    Fixture f;
    REQUIRE_SERVER(f);
    // No schema anywhere: GSettings looks in $XDG_DATA_DIRS, read once on
    // first use (nothing in this program has used it before).
    char tmpl[] = "/tmp/halcyra-noschemas-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_DATA_DIRS", tmpl, 1);
    unsetenv("GSETTINGS_SCHEMA_DIR");
    auto opened = platform::X11Presenter::Open(f.server.name(), {});
    ASSERT_TRUE(opened) << opened.Reason();
    std::unique_ptr<platform::X11Presenter> presenter = opened.Take();
    platform::set_desktop_context({presenter->X11DisplayName()});
    platform::install_presenter(std::move(presenter));
    for (const char *name : {(const char *)nullptr, "openbox", "MATE", "GNOME", "X-Cinnamon"}) {
        if (name)
            setenv("XDG_CURRENT_DESKTOP", name, 1);
        else
            unsetenv("XDG_CURRENT_DESKTOP");
        platform::install_desktop(nullptr);
        EXPECT_STREQ(platform::desktop()->Name(), "x11root") << (name ? name : "(unset)");
    }
    platform::set_desktop_color({33, 66, 99, 255});
    rgb_color got = platform::desktop_color();
    EXPECT_TRUE(same_rgb(got, {33, 66, 99, 255})) << str(got);
    platform::install_desktop(nullptr);
    platform::set_desktop_context({});
    platform::install_presenter(nullptr);
    unsetenv("XDG_CURRENT_DESKTOP");
    rmdir(tmpl);
}

// Through a proxy that counts what reaches the server: a read while the
// root is untouched asks nothing, a read after a change asks what a read
// always asked, and a window drawing without pause costs at most one read
// per read call, whatever number of damage events it raises.
TEST(X11RootDesktop, UntouchedRootIsReadWithoutRequestsAndConstantDamageCostsOneReadPerCall) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    halcyra_test::XRequestCounter counter(server.display());
    ASSERT_TRUE(counter.ok());
    std::atomic<int> told{0};  // outlives the desktop, which may tell of a change until its end
    auto desktop = X11RootDesktop::Open(counter.display().c_str()).Take();
    ASSERT_TRUE(desktop);
    Display *dpy = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(dpy);
    auto settled = [&] {
        // The proxy forwards what the client sent before we look: no
        // request for a while.
        uint64_t before = counter.Requests();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return counter.Requests() == before;
    };
    ASSERT_TRUE(desktop->Write({10, 20, 30, 255}));
    rgb_color got{};
    // Our own write is read back once (its damage comes a moment later):
    // reads spread over the time it takes to come.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << str(got);
    ASSERT_TRUE(halcyra_test::wait_until(settled, std::chrono::seconds(2)));

    uint64_t idle = counter.Requests();
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << str(got);
    }
    ASSERT_TRUE(halcyra_test::wait_until(settled, std::chrono::seconds(2)));
    EXPECT_EQ(counter.Requests() - idle, 0u) << "requests for 20 reads of an untouched root";

    // One change: one read's worth of requests.
    desktop->SetChangeNotifier([&] { told++; });
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    // Its damage event has passed the proxy and reached the desktop once the
    // desktop tells of the change.
    ASSERT_TRUE(halcyra_test::wait_until([&] { return told.load() > 0; }, std::chrono::seconds(2)))
        << "the change never reached the desktop";
    uint64_t before = counter.Requests();
    ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
    ASSERT_TRUE(halcyra_test::wait_until(settled, std::chrono::seconds(2)));
    uint64_t oneRead = counter.Requests() - before;
    EXPECT_GT(oneRead, 0u) << "a damaged root was not read";

    // A window that draws all the time over part of the root.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    Window busy = XCreateWindow(dpy, DefaultRootWindow(dpy), 300, 300, 200, 200, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, busy);
    XSync(dpy, False);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread painter;
    // Joined however the test leaves this scope.
    struct Join {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Join() {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
    } join{stop, painter};
    painter = std::thread([&] {
        GC gc = XCreateGC(dpy, busy, 0, nullptr);
        for (unsigned long i = 0; !stop.load(); i++) {
            XSetForeground(dpy, gc, i & 0xffffff);
            XFillRectangle(dpy, busy, gc, 0, 0, 200, 200);
            XSync(dpy, False);
            frames++;
        }
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    });
    before = counter.Requests();
    const int reads = 10;
    for (int i = 0; i < reads; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // frames drawn between two reads
        ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
        EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << str(got);
    }
    uint64_t busyRequests = counter.Requests() - before;
    stop.store(true);
    painter.join();
    EXPECT_GT(frames.load(), 4 * reads) << "the window did not draw often enough to show anything";
    EXPECT_LE(busyRequests, reads * oneRead) << frames.load() << " frames";
    XDestroyWindow(dpy, busy);
    desktop.reset();
    platform::x11::close_connection(dpy);
}

// At 8 bits with the default colour map full, the root takes the nearest
// colour the map holds (not black), and reads back as the colour set.
TEST(X11RootDesktop, FullDefaultColourMapGivesTheNearestCell) {
    Fixture f({8});
    REQUIRE_SERVER(f);
    Colormap map = DefaultColormap(f.dpy, DefaultScreen(f.dpy));
    // Every free cell taken, writable, all grey but one.
    std::vector<unsigned long> cells;
    unsigned long pixel;
    while (XAllocColorCells(f.dpy, map, False, nullptr, 0, &pixel, 1)) cells.push_back(pixel);
    ASSERT_GT(cells.size(), 2u);
    for (size_t i = 0; i < cells.size(); i++) {
        XColor c{};
        c.pixel = cells[i];
        c.red = c.green = c.blue = (unsigned short)(i * 65535 / cells.size());
        if (i == cells.size() / 2) c.red = 201 * 257, c.green = 2 * 257, c.blue = 0;
        c.flags = DoRed | DoGreen | DoBlue;
        XStoreColor(f.dpy, map, &c);
    }
    XSync(f.dpy, False);
    ASSERT_TRUE(f.desktop->Write({200, 0, 0, 255}));
    EXPECT_EQ(f.ScreenPixel(3, 765), cells[cells.size() / 2]);
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {200, 0, 0, 255})) << str(got);
    XFreeColors(f.dpy, map, cells.data(), (int)cells.size(), 0);
    XSync(f.dpy, False);
}

// A server without Damage: every read asks the server, and a rival is seen.
TEST(X11RootDesktop, WithoutDamageEveryReadLooksAtTheRoot) {
    Fixture f(XvfbServer::Options{.serverArgs = {"-extension", "DAMAGE"}});
    REQUIRE_SERVER(f);
    int event = 0, error = 0;
    ASSERT_FALSE(XQueryExtension(f.dpy, "DAMAGE", &event, &event, &error)) << "the server still offers Damage";
    EXPECT_FALSE(f.desktop->NotifiesChanges()) << "no Damage, no notification: it must be read every tick";
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {10, 20, 30, 255})) << str(got);
    ASSERT_EQ(f.server.Run({"xsetroot", "-solid", "red"}), 0);
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {255, 0, 0, 255})) << str(got);
}

// The program's own connection to the desktop killed (xkill on the pixmap
// it set): it says so, connects again and sets the colour again, and the
// root's property names a live pixmap of the new connection.
TEST(X11RootDesktop, ProgramConnectsAgainAfterItsDesktopConnectionIsKilled) {
    if (!XvfbServer::Available() || halcyra_test::faketime_library().empty() || !halcyra_test::program_exists("xkill"))
        GTEST_SKIP() << "needs Xvfb, faketime and xkill";
    Fixture f;
    REQUIRE_SERVER(f);
    f.desktop.reset();
    halcyra_test::DesktopProgram program(f.server, f.server.display(), {});
    ASSERT_TRUE(program.ok());
    Pixmap first = 0;
    ASSERT_TRUE(halcyra_test::wait_until([&] { return (first = f.RootProperty("_XROOTPMAP_ID")) != 0; },
                                         std::chrono::seconds(10)));
    unsigned long shown = f.ScreenPixel(3, 765);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", first);
    ASSERT_EQ(f.server.Run({"xkill", "-id", id}), 0);
    // The new connection may get the old one's client base, and so the
    // same ids: what counts is that the property names a live pixmap of
    // the screen's size once the program says it is connected again.
    EXPECT_TRUE(
        halcyra_test::wait_until([&] { return program.CountLines("connected again") == 1; }, std::chrono::seconds(5)))
        << program.Stderr();
    Pixmap next = 0;
    EXPECT_TRUE(halcyra_test::wait_until(
        [&] {
            next = f.RootProperty("_XROOTPMAP_ID");
            platform::x11::ErrorTrap trap(f.dpy);
            Window r;
            int x, y;
            unsigned w = 0, h = 0, b, d;
            XGetGeometry(f.dpy, next, &r, &x, &y, &w, &h, &b, &d);
            return trap.Sync() == 0 && w == 1024 && h == 768;
        },
        std::chrono::seconds(5)))
        << "_XROOTPMAP_ID names " << std::hex << next << ", not a live background";
    XClearWindow(f.dpy, DefaultRootWindow(f.dpy));
    XSync(f.dpy, False);
    EXPECT_EQ(f.ScreenPixel(3, 765), shown);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.CountLines("was closed; connecting again"), 1) << program.Stderr();
}

// Ids planted in the two background properties by others: only a pixmap
// that both name, that is no window and that no connection of ours holds,
// is freed by killing its owner; every other owner lives on.
TEST(X11RootDesktop, PlantedBackgroundPropertiesKillOnlyARetainedSetter) {
    enum Plant { WindowOfAnother, PixmapOfOurOtherConnection, OurOwnPixmap, TwoDifferentPixmaps, RetainedPixmap };
    const struct {
        const char *name;
        Plant plant;
        bool freed;
    } cases[] = {
        {"a window of another client in both", WindowOfAnother, false},
        {"a pixmap of another connection of this process in both", PixmapOfOurOtherConnection, false},
        {"our own pixmap in both", OurOwnPixmap, false},
        {"another client's pixmaps, a different one in each", TwoDifferentPixmaps, false},
        {"a setter's retained pixmap in both", RetainedPixmap, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        REQUIRE_SERVER(f);
        ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
        // Our pixmap filled and named before the plant, not over it.
        ASSERT_TRUE(f.desktop->ConnectionAlive());
        Window root = DefaultRootWindow(f.dpy);
        // Another client, not one of this process's own connections.
        Display *other = XOpenDisplay(f.server.name());
        ASSERT_TRUE(other);
        if (c.plant == RetainedPixmap) XSetCloseDownMode(other, RetainPermanent);
        XID first = 0, second = 0;
        switch (c.plant) {
            case WindowOfAnother: first = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0); break;
            case PixmapOfOurOtherConnection: first = XCreatePixmap(f.dpy, root, 8, 8, 24); break;
            case OurOwnPixmap: first = f.desktop->OwnPixmap(); break;
            case TwoDifferentPixmaps:
                first = XCreatePixmap(other, root, 8, 8, 24);
                second = XCreatePixmap(other, root, 8, 8, 24);
                break;
            case RetainedPixmap: first = XCreatePixmap(other, root, 8, 8, 24); break;
        }
        if (!second) second = first;
        XSync(other, False);
        XSync(f.dpy, False);
        Atom rootPmap = XInternAtom(f.dpy, "_XROOTPMAP_ID", False);
        Atom esetroot = XInternAtom(f.dpy, "ESETROOT_PMAP_ID", False);
        XChangeProperty(f.dpy, root, rootPmap, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&first), 1);
        XChangeProperty(f.dpy, root, esetroot, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&second), 1);
        XSync(f.dpy, False);
        if (c.plant == RetainedPixmap) {
            XCloseDisplay(other);
            other = nullptr;
        }
        // Our connection has seen the properties change before it writes.
        ASSERT_TRUE(f.desktop->ConnectionAlive());
        ASSERT_TRUE(f.desktop->Write({40, 50, 60, 255}));
        EXPECT_TRUE(f.desktop->ConnectionAlive()) << "we killed ourselves";
        ASSERT_TRUE(f.desktop->ConnectionAlive());
        // Whether the id still names something, asked on the test's own
        // connection, which must still be there.
        bool alive = false;
        {
            platform::x11::ErrorTrap trap(f.dpy);
            Window r;
            int x, y;
            unsigned w, h, b, d;
            XGetGeometry(f.dpy, first, &r, &x, &y, &w, &h, &b, &d);
            alive = trap.Sync() == 0;
        }
        EXPECT_FALSE(platform::x11::connection_lost(f.dpy)) << "the test's connection was killed";
        EXPECT_EQ(alive, !c.freed);
        if (c.plant == TwoDifferentPixmaps) {
            EXPECT_TRUE(f.PixmapAlive(second));
        }
        rgb_color got{};
        ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
        EXPECT_TRUE(same_rgb(got, {40, 50, 60, 255})) << str(got);
        if (other) XCloseDisplay(other);
    }
}

// Each loss of the desktop's connection closes it, socket and all, before
// the next one is made: nine reconnections leave the process with the
// descriptors it had.
TEST(X11RootDesktop, ReconnectionsKeepTheDescriptorCountFlat) {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto desktop = X11RootDesktop::Open(server.name(), std::chrono::milliseconds(0)).Take();
    ASSERT_TRUE(desktop);
    Display *dpy = platform::x11::connect_display(server.name()).Take();
    ASSERT_TRUE(dpy);
    ASSERT_TRUE(desktop->Write({10, 20, 30, 255}));
    const int before = open_descriptors();
    halcyra_test::StderrCapture err1;
    for (int i = 0; i < 9; i++) {
        XKillClient(dpy, desktop->OwnPixmap());
        XSync(dpy, False);
        // A write on the killed connection may fail; the one after connects
        // again.
        EXPECT_TRUE(halcyra_test::wait_until([&] {
            return desktop->Write({10, 20, 30, 255}).Ok();
        })) << "reconnection "
            << i;
    }
    std::string said = err1.Take();
    size_t again = 0;
    for (size_t at = said.find("connected again"); at != std::string::npos; at = said.find("connected again", at + 1))
        again++;
    EXPECT_EQ(again, 9u) << said;
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(desktop->ConnectionAlive());
    desktop.reset();
    platform::x11::close_connection(dpy);
}

// Every screen's root takes the colour and names a pixmap of its own size;
// a rival on another screen than the main one makes the desktop read as not
// known, so the colour is set again everywhere.
TEST(X11RootDesktop, EveryScreenTakesTheColour) {
    Fixture f(XvfbServer::Options{.serverArgs = {"-screen", "1", "640x480x24"}});
    REQUIRE_SERVER(f);
    ASSERT_EQ(ScreenCount(f.dpy), 2);
    auto shown = [&](int screen) {
        XImage *image = XGetImage(f.dpy, RootWindow(f.dpy, screen), 5, 5, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return p;
    };
    ASSERT_TRUE(f.desktop->Write({0x12, 0x34, 0x56, 255}));
    ASSERT_TRUE(f.desktop->ConnectionAlive());
    for (int screen = 0; screen < 2; screen++) {
        SCOPED_TRACE("screen " + std::to_string(screen));
        EXPECT_EQ(shown(screen), 0x123456u);
        Atom prop = XInternAtom(f.dpy, "_XROOTPMAP_ID", False);
        Pixmap pm = platform::x11::read_id_property(f.dpy, RootWindow(f.dpy, screen), prop, XA_PIXMAP);
        platform::x11::ErrorTrap trap(f.dpy);
        Window r;
        int x, y;
        unsigned w = 0, h = 0, b, d;
        XGetGeometry(f.dpy, pm, &r, &x, &y, &w, &h, &b, &d);
        ASSERT_EQ(trap.Sync(), 0);
        EXPECT_EQ(w, screen ? 640u : 1024u);
        EXPECT_EQ(r, RootWindow(f.dpy, screen));
    }
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {0x12, 0x34, 0x56, 255})) << str(got);
    std::string second = f.server.display() + ".1";
    ASSERT_EQ(f.server.Run({"xsetroot", "-display", second, "-solid", "red"}), 0);
    ASSERT_TRUE(f.desktop->ConnectionAlive());
    EXPECT_FALSE(halcyra_test::read_desktop(*f.desktop, &got)) << "screens that differ read as " << str(got);
    ASSERT_TRUE(f.desktop->Write({0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(shown(1), 0x123456u);
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
}

// A rival that sets one screen's root is undone on that screen alone: the
// other roots are not drawn again, and no pixmap of ours is filled again nor
// named again, since each holds the colour already.
TEST(X11RootDesktop, ARivalOnOneScreenIsUndoneThereAloneAndOurPixmapsAreLeftAlone) {
    Fixture f(XvfbServer::Options{.serverArgs = {"-screen", "1", "640x480x24", "-screen", "2", "800x600x24"}});
    REQUIRE_SERVER(f);
    ASSERT_EQ(ScreenCount(f.dpy), 3);
    int damageEvent = 0, damageError = 0;
    ASSERT_TRUE(XDamageQueryExtension(f.dpy, &damageEvent, &damageError));
    damageEvent += XDamageNotify;
    const rgb_color ours{0x12, 0x34, 0x56, 255};
    ASSERT_TRUE(f.desktop->Write(ours));
    ASSERT_TRUE(f.desktop->ConnectionAlive());

    // Every root and every pixmap of ours watched from here on.
    Atom rootPmap = XInternAtom(f.dpy, "_XROOTPMAP_ID", False);
    std::vector<Damage> roots, pixmaps;
    for (int s = 0; s < 3; s++) {
        Window root = RootWindow(f.dpy, s);
        Pixmap pm = platform::x11::read_id_property(f.dpy, root, rootPmap, XA_PIXMAP);
        ASSERT_NE(pm, 0u) << "screen " << s;
        roots.push_back(XDamageCreate(f.dpy, root, XDamageReportNonEmpty));
        pixmaps.push_back(XDamageCreate(f.dpy, pm, XDamageReportNonEmpty));
        XSelectInput(f.dpy, root, PropertyChangeMask);
    }
    // A new damage object reports its whole drawable once.
    XSync(f.dpy, False);
    for (Damage d : roots) XDamageSubtract(f.dpy, d, None, None);
    for (Damage d : pixmaps) XDamageSubtract(f.dpy, d, None, None);
    XSync(f.dpy, False);
    while (XPending(f.dpy)) {
        XEvent e;
        XNextEvent(f.dpy, &e);
    }

    Window second = RootWindow(f.dpy, 1);
    XSetWindowBackground(f.dpy, second, 0xff0000);
    XClearWindow(f.dpy, second);
    XSync(f.dpy, False);
    XDamageSubtract(f.dpy, roots[1], None, None);
    XSync(f.dpy, False);
    while (XPending(f.dpy)) {
        XEvent e;
        XNextEvent(f.dpy, &e);
    }
    rgb_color got{};
    EXPECT_FALSE(halcyra_test::read_desktop(*f.desktop, &got)) << "screens that differ read as " << str(got);
    ASSERT_TRUE(f.desktop->Write(ours));
    ASSERT_TRUE(f.desktop->ConnectionAlive());
    XSync(f.dpy, False);

    std::vector<std::string> drawn;
    while (XPending(f.dpy)) {
        XEvent e;
        XNextEvent(f.dpy, &e);
        if (e.type == PropertyNotify) {
            drawn.push_back("a property of window " + std::to_string(e.xproperty.window));
            continue;
        }
        if (e.type != damageEvent) continue;
        const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(e);
        for (int s = 0; s < 3; s++) {
            if (d.damage == roots[(size_t)s]) drawn.push_back("root " + std::to_string(s));
            if (d.damage == pixmaps[(size_t)s]) drawn.push_back("pixmap " + std::to_string(s));
        }
    }
    std::string all;
    for (const std::string &what : drawn) all += what + "; ";
    EXPECT_EQ(all, "root 1; ") << "drawn after the rival on screen 1";
    XImage *image = XGetImage(f.dpy, second, 5, 5, 1, 1, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(XGetPixel(image, 0, 0), 0x123456u);
    XDestroyImage(image);
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, ours)) << str(got);
    for (Damage d : roots) XDamageDestroy(f.dpy, d);
    for (Damage d : pixmaps) XDamageDestroy(f.dpy, d);
}

// Monitors added, removed or resized through RandR change the root's size:
// the pixmap we publish follows it, filled with the colour, and the colour
// is read at the new size's points.
TEST(X11RootDesktop, ThePublishedPixmapFollowsTheRootThroughRandRResizes) {
    Fixture f(XvfbServer::Options{.width = 1600, .height = 1200});
    REQUIRE_SERVER(f);
    if (!halcyra_test::program_exists("xrandr")) GTEST_SKIP() << "xrandr is not installed";
    const rgb_color ours{0x20, 0x40, 0x60, 255};
    ASSERT_TRUE(f.desktop->Write(ours));
    ASSERT_TRUE(f.desktop->ConnectionAlive());
    auto published = [&](unsigned *w, unsigned *h, unsigned long *corner) {
        Pixmap pm = f.RootProperty("_XROOTPMAP_ID");
        if (!pm) return false;
        platform::x11::ErrorTrap trap(f.dpy);
        Window r;
        int x, y;
        unsigned b, d;
        XGetGeometry(f.dpy, pm, &r, &x, &y, w, h, &b, &d);
        if (trap.Sync() != 0) return false;
        XImage *image = XGetImage(f.dpy, pm, (int)*w - 1, (int)*h - 1, 1, 1, AllPlanes, ZPixmap);
        if (!image) return false;
        *corner = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return true;
    };
    const Pixmap first = f.RootProperty("_XROOTPMAP_ID");
    struct Size {
        unsigned w, h;
    };
    for (Size size : {Size{1024, 768}, Size{1280, 900}, Size{1600, 1200}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        std::string fb = std::to_string(size.w) + "x" + std::to_string(size.h);
        ASSERT_EQ(f.server.Run({"xrandr", "--output", "screen", "--off", "--fb", fb}), 0);
        unsigned w = 0, h = 0;
        unsigned long corner = 0;
        EXPECT_TRUE(halcyra_test::wait_until(
            [&] {
                f.desktop->ConnectionAlive();
                return published(&w, &h, &corner) && w == size.w && h == size.h && corner == 0x204060u;
            },
            std::chrono::seconds(5)))
            << "the published pixmap is " << w << "x" << h << " showing " << std::hex << corner;
        rgb_color got{};
        ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
        EXPECT_TRUE(same_rgb(got, ours)) << str(got);
    }
    // The pixmaps of the sizes before were freed.
    EXPECT_FALSE(f.PixmapAlive(first));
}

// The back end tells of a rival's colour by itself, at once, and of nothing
// else: not of its own writes, nor of a window drawing away from the points
// it reads.
TEST(X11RootDesktop, RivalColourIsNotifiedAndOurOwnWritesAreNot) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->NotifiesChanges());
    std::atomic<int> told{0};
    f.desktop->SetChangeNotifier([&] { told++; });
    auto quiet = [&](int before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // time for a wrong notification to come
        return told.load() == before;
    };
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    EXPECT_TRUE(quiet(0)) << "told of its own write";

    ASSERT_EQ(f.server.Run({"xsetroot", "-solid", "red"}), 0);
    EXPECT_TRUE(halcyra_test::wait_until([&] { return told.load() > 0; }, std::chrono::seconds(5)));
    rgb_color got{};
    ASSERT_TRUE(halcyra_test::read_desktop(*f.desktop, &got));
    EXPECT_TRUE(same_rgb(got, {255, 0, 0, 255})) << str(got);
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    // The rival's change may be told more than once (its properties, its
    // damage): what is still coming of it is counted before the quiet check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int after = told.load();
    EXPECT_TRUE(quiet(after)) << "told of its own write";

    // A window away from the points read, drawing frame after frame.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    Window busy = XCreateWindow(f.dpy, DefaultRootWindow(f.dpy), 300, 300, 100, 50, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(f.dpy, busy);
    GC gc = XCreateGC(f.dpy, busy, 0, nullptr);
    for (unsigned long i = 0; i < 50; i++) {
        XSetForeground(f.dpy, gc, i * 0x010203);
        XFillRectangle(f.dpy, busy, gc, 0, 0, 100, 50);
        XSync(f.dpy, False);
    }
    XFreeGC(f.dpy, gc);
    EXPECT_TRUE(quiet(after)) << "told of a window that covers no point it reads";
    XDestroyWindow(f.dpy, busy);
    XSync(f.dpy, False);
    f.desktop->SetChangeNotifier({});
}

namespace {
// The colour a pixel shows in an XWD picture, through the colour map the
// picture carries: for the file of Xvfb -fbdir, the map installed now.
struct Xwd {
    std::string data;
    bool big = true;
    uint32_t header[25]{};
    bool Load(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        if (data.size() < 100) return false;
        for (bool b : {true, false}) {
            big = b;
            for (int i = 0; i < 25; i++) header[i] = U32(4 * (size_t)i);
            if (header[1] == 7) return header[3] == 8 && header[11] == 8;
        }
        return false;
    }
    uint32_t U32(size_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | (uint8_t)data[at + (big ? (size_t)i : (size_t)(3 - i))];
        return v;
    }
    uint32_t U16(size_t at) const {
        uint8_t a = (uint8_t)data[at], b = (uint8_t)data[at + 1];
        return big ? (uint32_t)(a << 8 | b) : (uint32_t)(b << 8 | a);
    }
    std::vector<rgb_color> Colors() const {
        std::vector<rgb_color> out(256, rgb_color{0, 0, 0, 255});
        size_t at = header[0];
        for (uint32_t i = 0; i < header[19]; i++, at += 12) {
            uint32_t pixel = U32(at);
            if (pixel < 256)
                out[pixel] = {(uint8)(U16(at + 4) >> 8), (uint8)(U16(at + 6) >> 8), (uint8)(U16(at + 8) >> 8), 255};
        }
        return out;
    }
    rgb_color At(int x, int y) const {
        size_t pixels = header[0] + 12 * (size_t)header[19];
        return Colors()[(uint8_t)data[pixels + (size_t)y * header[12] + (size_t)x]];
    }
};

rgb_color nearest(const std::vector<rgb_color> &map, rgb_color c) {
    rgb_color best = map[0];
    long bestDistance = -1;
    for (rgb_color m : map) {
        long dr = m.red - c.red, dg = m.green - c.green, db = m.blue - c.blue;
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = m;
        }
    }
    return best;
}
}  // namespace

// At 8 bits the program shows its window through a map of its own, installed
// while it runs; the root then shows its pixel through that map too, and
// must show the colour of the time as near as that map can. The colour is
// what the same program sets at 24 bits at the same time.
TEST(X11RootDesktop, AtEightBitsTheRootShowsTheColourThroughTheInstalledMap) {
    if (!XvfbServer::Available() || halcyra_test::faketime_library().empty()) GTEST_SKIP() << "needs Xvfb and faketime";
    const char *clock = "2026-06-21 03:00:00";
    rgb_color want{};
    {
        Fixture f;
        REQUIRE_SERVER(f);
        f.desktop.reset();
        halcyra_test::DesktopProgram program(f.server, f.server.display(), {}, clock);
        ASSERT_TRUE(
            halcyra_test::wait_until([&] { return f.RootProperty("_XROOTPMAP_ID") != 0; }, std::chrono::seconds(10)));
        unsigned long p = f.ScreenPixel(3, 765);
        want = {(uint8)(p >> 16), (uint8)(p >> 8), (uint8)p, 255};
    }
    char tmpl[] = "/tmp/halcyra-fb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    {
        Fixture f(XvfbServer::Options{.depth = 8, .serverArgs = {"-fbdir", dir}});
        REQUIRE_SERVER(f);
        f.desktop.reset();
        halcyra_test::DesktopProgram program(f.server, f.server.display(), {}, clock);
        ASSERT_TRUE(
            halcyra_test::wait_until([&] { return f.RootProperty("_XROOTPMAP_ID") != 0; }, std::chrono::seconds(10)));
        Window r, parent, *children = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(halcyra_test::wait_until(
            [&] {
                XQueryTree(f.dpy, DefaultRootWindow(f.dpy), &r, &parent, &children, &n);
                if (children) XFree(children);
                return n > 0;
            },
            std::chrono::seconds(10)));
        // Whatever map is installed when we look, the root shows the colour
        // as near as that map holds it.
        // Whatever map is installed when we look, once the window shows
        // its content the root shows the colour as near as that map holds
        // it. The window keeps its own map, and shows its content's grey as
        // the nearest entry of the system colour map.
        rgb_color grey = system_colors()->color_list[halcyra_test::nearest_system_index(0xe0, 0xe0, 0xe0)];
        Xwd xwd;
        rgb_color shown{}, best{}, content{};
        bool right = halcyra_test::wait_until(
            [&] {
                if (!xwd.Load(dir + "/Xvfb_screen0")) return false;
                shown = xwd.At(3, 765);
                best = nearest(xwd.Colors(), want);
                content = xwd.At(halcyra_test::kContentX + 2, halcyra_test::kContentY + 2);
                return same_rgb(content, grey) && same_rgb(shown, best);
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(right) << "the root shows " << str(shown) << " for " << str(want) << ", the installed map holds "
                           << str(best) << "; the window shows " << str(content) << " for " << str(grey);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
