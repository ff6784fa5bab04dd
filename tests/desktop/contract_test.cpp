// The back-end contract of desktop/Desktop.h, checked the same way for every
// back end of the table below, each against its own desktop: what a write
// gives is what a read answers; a write fails, saying why, once its desktop
// is gone; a back end that notifies calls its notifier when something
// outside changes what a read answers; Shutdown returns within its bound.
//
// A row is a back end with its desktop: how to start the desktop, open the
// back end on it, change the desktop from outside, and end it. The back ends
// on GLib's session bus (gsettings, xfconf) take the bus, home and dconf
// database from the process's environment, and GLib keeps the first it sees
// for the process's life: their rows run the test again inside a session of
// their own (DesktopSession::RunThisTest), where the same row finds that
// session and does the checks.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "support/Command.h"
#include "support/DesktopReads.h"
#include "support/DesktopSession.h"
#include "support/SwaySession.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

#include "desktop/gsettings/GSettingsDesktop.h"
#include "desktop/layershell/LayerShellDesktop.h"
#include "desktop/plasma/PlasmaDesktop.h"
#include "desktop/x11root/X11RootDesktop.h"
#include "desktop/xfce/XfconfDesktop.h"
#include "support/PlasmaSession.h"
#include "support/ScopedEnv.h"

namespace {

using halcyra_test::DesktopSession;
using halcyra_test::wait_until;
using platform::DesktopBackend;
using std::chrono::milliseconds;

// Shutdown's bound: a back end's own waits (a last write on its way, its
// thread's end) are a few seconds at most.
constexpr auto kShutdownBound = std::chrono::seconds(5);

struct World {
    virtual ~World() = default;
    // Why this world cannot run here; empty when it can.
    virtual std::string Missing() const = 0;
    virtual platform::Result<std::unique_ptr<DesktopBackend>> Open() = 0;
    // Something outside changes the desktop's colour to c; false when
    // nothing outside can (then the notifier is checked with End instead).
    virtual bool ChangeOutside(rgb_color c) = 0;
    // Whether the desktop, as another program sees it, holds colour c (a
    // back end may pace its writes and make one a little later); true when
    // nothing outside can tell.
    virtual bool Holds(rgb_color) { return true; }
    // The desktop goes away.
    virtual void End() = 0;
    // How long the desktop may take to show a colour written.
    virtual milliseconds Patience() const { return milliseconds(3000); }
    // The session the test runs again in, for a back end that must live in
    // the session's own environment; NULL: it runs here.
    virtual DesktopSession *Enter() { return nullptr; }
};

// Inside a session of a world that entered it: ends the session's bus,
// which every desktop service of the session is reached through.
void end_session_bus() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    pid_t bus = runtime ? DesktopSession::FindProcessOf(runtime, "dbus-daemon") : -1;
    ASSERT_GT(bus, 0) << "no bus of the session's own";
    halcyra_test::stop_processes({bus});
    ASSERT_FALSE(DesktopSession::Alive(bus)) << "the session's bus did not end";
}

std::string hex_of(rgb_color c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red, c.green, c.blue);
    return hex;
}

// The colour kept in memory: another program is MemoryDesktop::Set; it has
// no desktop to lose.
struct MemoryWorld : World {
    platform::MemoryDesktop *desktop = nullptr;
    std::string Missing() const override { return ""; }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        auto made = std::make_unique<platform::MemoryDesktop>();
        desktop = made.get();
        return std::unique_ptr<DesktopBackend>(std::move(made));
    }
    bool ChangeOutside(rgb_color c) override {
        desktop->Set(c);
        return true;
    }
    bool Holds(rgb_color c) override {
        rgb_color held = desktop->Get();
        return held.red == c.red && held.green == c.green && held.blue == c.blue;
    }
    void End() override {}
};

// The root window of a private Xvfb; outside is a client of its own that
// sets the root's background, as xsetroot does.
struct X11RootWorld : World {
    halcyra_test::XvfbServer server;
    Display *outside = nullptr;
    X11RootWorld() {
        if (server.ok()) outside = platform::x11::connect_display(server.name()).Take();
    }
    ~X11RootWorld() override {
        if (outside) platform::x11::close_connection(outside);
    }
    std::string Missing() const override {
        if (!halcyra_test::XvfbServer::Available()) return "Xvfb is not installed";
        return server.ok() && outside ? "" : "Xvfb did not start";
    }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        auto opened = platform::X11RootDesktop::Open(server.name());
        if (!opened) return platform::Failure{opened.Reason()};
        return std::unique_ptr<DesktopBackend>(opened.Take());
    }
    bool ChangeOutside(rgb_color c) override {
        Window root = DefaultRootWindow(outside);
        XSetWindowBackground(outside, root, (unsigned long)c.red << 16 | (unsigned long)c.green << 8 | c.blue);
        XClearWindow(outside, root);
        XSync(outside, False);
        return true;
    }
    void End() override {
        platform::x11::close_connection(outside);
        outside = nullptr;
        server.KillServer();
    }
};

// A background surface on a headless sway; nothing outside sets it.
struct LayerShellWorld : World {
    halcyra_test::SwaySession sway;
    std::string Missing() const override {
        if (!halcyra_test::SwaySession::Available()) return "sway and grim are not installed";
        return sway.ok() ? "" : sway.error();
    }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        auto opened = platform::LayerShellDesktop::Open({sway.SocketPath().c_str(), true});
        if (!opened) return platform::Failure{opened.Reason()};
        return std::unique_ptr<DesktopBackend>(opened.Take());
    }
    bool ChangeOutside(rgb_color) override { return false; }
    void End() override { sway.KillCompositor(); }
};

// plasmashell on Xvfb, its own session bus; outside is a script of
// another program's, which gives every desktop another colour.
struct PlasmaWorld : World {
    std::string missing = halcyra_test::PlasmaSession::Missing(halcyra_test::PlasmaSession::Platform::X11);
    std::unique_ptr<halcyra_test::PlasmaSession> session;
    std::unique_ptr<halcyra_test::ScopedEnv> state;  // the record of this test's own
    PlasmaWorld() {
        if (!missing.empty()) return;
        session = std::make_unique<halcyra_test::PlasmaSession>();
        if (session->ok() && !session->StartShell()) missing = session->error();
        if (!session->ok()) missing = session->error();
        state = std::make_unique<halcyra_test::ScopedEnv>("XDG_STATE_HOME", session->dir() + "/state");
    }
    std::string Missing() const override { return missing; }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        platform::DesktopOpening opened = platform::make_plasma_desktop_on(session->busAddress(), session->configDir());
        if (!opened) return platform::Failure{opened.Reason()};
        return opened.Take();
    }
    bool ChangeOutside(rgb_color c) override { return session->SetWallpaperColor(hex_of(c)); }
    void End() override { session->Stop(session->shellPid()); }
    // The first write gives each desktop the colour plugin.
    milliseconds Patience() const override { return milliseconds(10000); }
};

// GNOME's settings through dconf, on a private session bus that activates
// dconf-service; outside is the gsettings command.
struct GSettingsWorld : World {
    static constexpr const char *kSchema = "org.gnome.desktop.background";
    std::unique_ptr<DesktopSession> session;  // outside the session only
    std::string missing;
    GSettingsWorld() {
        if (DesktopSession::InsideSession()) return;
        if (!DesktopSession::Available()) {
            missing = "dbus-daemon is not installed";
        } else if (!halcyra_test::program_exists("gsettings") ||
                   !std::filesystem::exists("/usr/libexec/dconf-service")) {
            missing = "gsettings and dconf-service are not installed";
        } else if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/" + std::string(kSchema) + ".gschema.xml")) {
            missing = "gsettings-desktop-schemas is not installed";
        } else {
            DesktopSession::Options o;
            o.display = false;
            o.env = {"GSETTINGS_BACKEND=dconf", "XDG_CURRENT_DESKTOP=GNOME"};
            session = std::make_unique<DesktopSession>(o);
            if (!session->ok()) missing = session->error();
        }
    }
    std::string Missing() const override { return missing; }
    DesktopSession *Enter() override { return session.get(); }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        return platform::make_gsettings_desktop({}, platform::DesktopFamily::Gnome);
    }
    bool ChangeOutside(rgb_color c) override {
        auto r = halcyra_test::run_command({"gsettings", "set", kSchema, "primary-color", hex_of(c)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0;
    }
    bool Holds(rgb_color c) override {
        auto r = halcyra_test::run_command({"gsettings", "get", kSchema, "primary-color"});
        return r.status == 0 && r.out == "'" + hex_of(c) + "'\n";
    }
    void End() override { end_session_bus(); }
};

// xfdesktop under openbox on Xvfb, with xfconfd started by the session's
// bus; outside is the xfconf-query command, on the workspace xfdesktop shows.
struct XfconfWorld : World {
    std::unique_ptr<DesktopSession> session;  // outside the session only
    std::string missing;
    XfconfWorld() {
        if (DesktopSession::InsideSession()) return;
        if (!DesktopSession::Available()) {
            missing = "dbus-daemon is not installed";
        } else if (!halcyra_test::program_exists("xfconf-query") || !halcyra_test::program_exists("xfdesktop")) {
            missing = "xfconf and xfdesktop4 are not installed";
        } else {
            session = std::make_unique<DesktopSession>();
            if (!session->ok())
                missing = session->error();
            else if (session->Spawn({"xfdesktop"}) <= 0)
                missing = "cannot start xfdesktop";
            // xfdesktop makes the workspace's properties once it runs under
            // the window manager.
            else if (!wait_until([&] { return !ShownWorkspace(session.get()).empty(); }, milliseconds(15000)))
                missing = "xfdesktop did not make its workspace's properties";
        }
    }
    std::string Missing() const override { return missing; }
    DesktopSession *Enter() override { return session.get(); }
    platform::Result<std::unique_ptr<DesktopBackend>> Open() override {
        const char *display = std::getenv("DISPLAY");
        return platform::make_xfconf_desktop({display ? display : ""});
    }
    bool ChangeOutside(rgb_color c) override {
        std::string workspace = ShownWorkspace(nullptr);
        EXPECT_FALSE(workspace.empty()) << "xfconfd names no workspace of xfdesktop's";
        if (workspace.empty()) return false;
        std::vector<std::string> argv = {"xfconf-query", "-c", "xfce4-desktop", "-p", workspace + "/rgba1", "-n"};
        for (int i = 0; i < 4; i++) argv.insert(argv.end(), {"-t", "double"});
        for (uint8 v : {c.red, c.green, c.blue, (uint8)255}) argv.insert(argv.end(), {"-s", std::to_string(v / 255.0)});
        auto r = halcyra_test::run_command(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0;
    }
    // xfconf-query shows an array as "Value is an array with 4 items:", a
    // blank line, then one number a line.
    bool Holds(rgb_color c) override {
        auto r = halcyra_test::run_command(
            {"xfconf-query", "-c", "xfce4-desktop", "-p", ShownWorkspace(nullptr) + "/rgba1"});
        if (r.status != 0 || r.out.rfind("Value is an array with 4 items:", 0) != 0) return false;
        std::istringstream in(r.out.substr(r.out.find('\n')));
        double v[4];
        if (!(in >> v[0] >> v[1] >> v[2] >> v[3])) return false;
        auto byte = [](double x) { return (int)std::lround(x * 255); };
        return byte(v[0]) == c.red && byte(v[1]) == c.green && byte(v[2]) == c.blue && byte(v[3]) == 255;
    }
    void End() override { end_session_bus(); }

    // The first workspace of the first monitor xfconfd holds properties of
    // ("/backdrop/screen0/monitorscreen/workspace0"); "" when none. Asked in
    // session s, or with this process's environment.
    static std::string ShownWorkspace(DesktopSession *s) {
        std::vector<std::string> argv = {"xfconf-query", "-c", "xfce4-desktop", "-l"};
        std::string out;
        if (s) {
            if (s->Run(argv, {}, &out) != 0) return "";
        } else {
            auto r = halcyra_test::run_command(argv);
            if (r.status != 0) return "";
            out = r.out;
        }
        size_t at = out.find("/workspace0/");
        if (at == std::string::npos) return "";
        size_t line = out.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        return out.substr(line, at + std::strlen("/workspace0") - line);
    }
};

struct Row {
    const char *name;
    std::function<std::unique_ptr<World>()> make;
};

const Row kRows[] = {
    {"memory", [] { return std::make_unique<MemoryWorld>(); }},
    {"x11root", [] { return std::make_unique<X11RootWorld>(); }},
    {"layer_shell", [] { return std::make_unique<LayerShellWorld>(); }},
    {"plasma", [] { return std::make_unique<PlasmaWorld>(); }},
    {"gsettings", [] { return std::make_unique<GSettingsWorld>(); }},
    {"xfconf", [] { return std::make_unique<XfconfWorld>(); }},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class Contract : public ::testing::TestWithParam<Row> {};

bool same(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST_P(Contract, ReadAfterWriteHonestWritesTheNotifierAndABoundedShutdown) {
    std::unique_ptr<World> world = GetParam().make();
    if (std::string missing = world->Missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (DesktopSession *session = world->Enter()) {
        EXPECT_EQ(session->RunThisTest(), 0) << "the checks inside the session failed (see above)";
        return;
    }
    auto opened = world->Open();
    ASSERT_TRUE(opened) << opened.Reason();
    std::unique_ptr<DesktopBackend> backend = opened.Take();
    std::atomic<int> notified{0};
    backend->SetChangeNotifier([&] { notified++; });

    const rgb_color last{10, 200, 30, 255};
    // Read after write: each colour written is, at once or soon, what a read
    // answers (a back end may show it a little after the write returned).
    for (rgb_color c : {rgb_color{200, 40, 90, 255}, last}) {
        ASSERT_TRUE(backend->Write(c));
        rgb_color got{};
        EXPECT_TRUE(
            wait_until([&] { return halcyra_test::read_desktop(*backend, &got) && same(got, c); }, world->Patience()))
            << "wrote " << (int)c.red << "," << (int)c.green << "," << (int)c.blue << "; read " << (int)got.red << ","
            << (int)got.green << "," << (int)got.blue;
    }

    // The last colour written reaches the desktop (then an outside change is
    // not overtaken by a write that waited for its turn).
    EXPECT_TRUE(wait_until([&] { return world->Holds(last); }, world->Patience()))
        << "the colour written last never reached the desktop";

    // The notifier: something outside changes what a read answers.
    if (backend->NotifiesChanges()) {
        const int before = notified.load();
        const rgb_color rival{0, 0, 255, 255};
        if (world->ChangeOutside(rival)) {
            EXPECT_TRUE(wait_until([&] { return notified.load() > before; }, world->Patience()))
                << "no notification of an outside change";
            rgb_color got{};
            EXPECT_TRUE(wait_until([&] { return halcyra_test::read_desktop(*backend, &got) && same(got, rival); },
                                   world->Patience()))
                << "the outside colour is not what a read answers";
        }
    }

    // An honest write: once the desktop is gone, no write says it took, and
    // the one that fails says why in words of its own.
    world->End();
    if (dynamic_cast<MemoryWorld *>(world.get()) == nullptr) {
        platform::Result<void> refused;
        EXPECT_TRUE(wait_until(
            [&] {
                refused = backend->Write({1, 2, 3, 255});
                return !refused;
            },
            milliseconds(3000)))
            << "writes still say they took with the desktop gone";
        if (!refused) {
            EXPECT_NE(refused.Reason(), "no reason given");
            EXPECT_GE(refused.Reason().size(), 10u) << refused.Reason();
        }
        rgb_color got{};
        EXPECT_FALSE(halcyra_test::read_desktop(*backend, &got) && same(got, {1, 2, 3, 255}))
            << "a read names a colour nothing shows";
    }

    // Shutdown within its bound, even with the desktop gone.
    const auto start = std::chrono::steady_clock::now();
    backend->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShutdownBound);
    backend->SetChangeNotifier({});
    backend.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, Contract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
