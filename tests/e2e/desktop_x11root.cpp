// The X11 root back end against a real X server and real rival setters.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "desktop/Desktop.h"
#include "desktop/X11RootDesktop.h"
#include "display/x11/X11Presenter.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"
#include "support/Xvfb.h"

using halcyra_test::XvfbServer;
using platform::X11RootDesktop;

namespace {

bool same_rgb(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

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
        desktop = X11RootDesktop::Open(server.name());
        dpy = platform::x11::open_connection(server.name());
    }
    ~Fixture() {
        desktop.reset();
        if (dpy) platform::x11::close_connection(dpy);
    }
    bool ok() const { return server.ok() && desktop && dpy; }

    Pixmap RootProperty(const char *name) {
        Atom prop = XInternAtom(dpy, name, False), type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        Pixmap pm = 0;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            type == XA_PIXMAP && data)
            pm = (Pixmap) * reinterpret_cast<unsigned long *>(data);
        if (data) XFree(data);
        return pm;
    }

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

#define REQUIRE_SERVER(f)                                                                  \
    do {                                                                                   \
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";             \
        ASSERT_TRUE((f).ok()) << "could not start the X server: " << (f).server.error();   \
    } while (0)

class SetAndRead : public ::testing::TestWithParam<int> {};

TEST_P(SetAndRead, ReadsBackTheColourSetEvenWhereTheScreenQuantises) {
    Fixture f({GetParam()});
    REQUIRE_SERVER(f);
    const rgb_color colours[] = {{51, 102, 152, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {7, 129, 250, 255}};
    for (rgb_color c : colours) {
        ASSERT_TRUE(f.desktop->Write(c));
        rgb_color got{};
        ASSERT_TRUE(f.desktop->Read(&got));
        EXPECT_TRUE(same_rgb(got, c)) << str(got) << " after setting " << str(c);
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
    ASSERT_TRUE(f.desktop->Read(&got));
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
    ASSERT_TRUE(f.desktop->Read(&got));
    EXPECT_TRUE(same_rgb(got, GetParam().shows)) << str(got);
    // The rival did not kill our connection (we never mark our pixmap as
    // one to kill), and we take the desktop back.
    EXPECT_TRUE(f.desktop->ConnectionAlive());
    Pixmap rivalPixmap = f.RootProperty("ESETROOT_PMAP_ID");
    ASSERT_TRUE(f.desktop->Write({10, 20, 30, 255}));
    ASSERT_TRUE(f.desktop->Read(&got));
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

TEST(X11RootDesktop, HundredSetsLeaveOnlyTheCurrentPixmap) {
    Fixture f;
    REQUIRE_SERVER(f);
    std::vector<Pixmap> seen;
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(f.desktop->Write({(uint8)i, (uint8)(255 - i), (uint8)(i * 2), 255}));
        seen.push_back(f.desktop->OwnPixmap());
    }
    ASSERT_EQ(seen.back(), f.RootProperty("_XROOTPMAP_ID"));
    EXPECT_TRUE(f.PixmapAlive(seen.back()));
    int alive = 0;
    for (size_t i = 0; i + 1 < seen.size(); i++) alive += f.PixmapAlive(seen[i]);
    EXPECT_EQ(alive, 0);
}

TEST(X11RootDesktop, CoveredSamplePointsAreSkippedAndAFullCoverFallsBackToThePixmap) {
    Fixture f;
    REQUIRE_SERVER(f);
    ASSERT_TRUE(f.desktop->Write({40, 80, 120, 255}));
    // Covers the centre and three corners; one corner stays visible.
    f.Cover(0, 0, 1024, 700, 0xff00ff);
    f.Cover(900, 690, 124, 78, 0xff00ff);
    rgb_color got{};
    ASSERT_TRUE(f.desktop->Read(&got));
    EXPECT_TRUE(same_rgb(got, {40, 80, 120, 255})) << str(got);
    // All covered: the root pixmap tells.
    Window all = f.Cover(0, 0, 1024, 768, 0x00ffff);
    ASSERT_TRUE(f.desktop->Read(&got));
    EXPECT_TRUE(same_rgb(got, {40, 80, 120, 255})) << str(got);

    // Bad properties read as failure, and setting still works.
    Atom prop = XInternAtom(f.dpy, "_XROOTPMAP_ID", False);
    Pixmap bogus = 0x3ffffff;
    XChangeProperty(f.dpy, DefaultRootWindow(f.dpy), prop, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&bogus), 1);
    XSync(f.dpy, False);
    EXPECT_FALSE(f.desktop->Read(&got));
    XChangeProperty(f.dpy, DefaultRootWindow(f.dpy), prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("junk"), 4);
    XSync(f.dpy, False);
    EXPECT_FALSE(f.desktop->Read(&got));
    ASSERT_TRUE(f.desktop->Write({1, 2, 3, 255}));
    ASSERT_TRUE(f.desktop->Read(&got));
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

    auto next = X11RootDesktop::Open(f.server.name());
    ASSERT_TRUE(next);
    rgb_color got{};
    ASSERT_TRUE(next->Read(&got));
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
    EXPECT_FALSE(f.desktop->Read(&got));
    EXPECT_FALSE(f.desktop->Write({1, 2, 3, 255}));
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
    std::string error;
    auto presenter = platform::X11Presenter::Open(f.server.name(), &error);
    ASSERT_TRUE(presenter) << error;
    platform::install_presenter(std::move(presenter));
    for (const char *name : {(const char *)nullptr, "openbox", "MATE", "GNOME", "X-Cinnamon"}) {
        if (name) setenv("XDG_CURRENT_DESKTOP", name, 1);
        else unsetenv("XDG_CURRENT_DESKTOP");
        platform::install_desktop(nullptr);
        EXPECT_STREQ(platform::desktop()->Name(), "x11root") << (name ? name : "(unset)");
    }
    platform::set_desktop_color({33, 66, 99, 255});
    rgb_color got = platform::desktop_color();
    EXPECT_TRUE(same_rgb(got, {33, 66, 99, 255})) << str(got);
    platform::install_desktop(nullptr);
    platform::install_presenter(nullptr);
    unsetenv("XDG_CURRENT_DESKTOP");
    rmdir(tmpl);
}

}  // namespace
