// The back-end contract of desktop/Desktop.h, checked the same way for every
// back end of the table below, each against its own desktop: what a write
// gives is what a read answers; a write says false once its desktop is gone;
// a back end that notifies calls its notifier when something outside changes
// what a read answers; Shutdown returns within its bound.
//
// A row is a back end with its desktop: how to start the desktop, open the
// back end on it, change the desktop from outside, and end it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "desktop/Desktop.h"
#include "support/SwaySession.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"
#include "x11/Connection.h"

#include "desktop/layershell/LayerShellDesktop.h"
#include "desktop/plasma/PlasmaDesktop.h"
#include "desktop/x11root/X11RootDesktop.h"
#include "support/PlasmaSession.h"
#include "support/ScopedEnv.h"

namespace {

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
    // The desktop goes away.
    virtual void End() = 0;
    // How long the desktop may take to show a colour written.
    virtual milliseconds Patience() const { return milliseconds(3000); }
};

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
    bool ChangeOutside(rgb_color c) override {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red, c.green, c.blue);
        return session->SetWallpaperColor(hex);
    }
    void End() override { session->Stop(session->shellPid()); }
    // The first write gives each desktop the colour plugin.
    milliseconds Patience() const override { return milliseconds(10000); }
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
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class Contract : public ::testing::TestWithParam<Row> {};

bool same(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST_P(Contract, ReadAfterWriteHonestWritesTheNotifierAndABoundedShutdown) {
    std::unique_ptr<World> world = GetParam().make();
    if (std::string missing = world->Missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto opened = world->Open();
    ASSERT_TRUE(opened) << opened.Reason();
    std::unique_ptr<DesktopBackend> backend = opened.Take();
    std::atomic<int> notified{0};
    backend->SetChangeNotifier([&] { notified++; });

    // Read after write: each colour written is, at once or soon, what a read
    // answers (a back end may show it a little after the write returned).
    for (rgb_color c : {rgb_color{200, 40, 90, 255}, rgb_color{10, 200, 30, 255}}) {
        ASSERT_TRUE(backend->Write(c));
        rgb_color got{};
        EXPECT_TRUE(wait_until([&] { return backend->Read(&got) && same(got, c); }, world->Patience()))
            << "wrote " << (int)c.red << "," << (int)c.green << "," << (int)c.blue << "; read " << (int)got.red << ","
            << (int)got.green << "," << (int)got.blue;
    }

    // The notifier: something outside changes what a read answers.
    if (backend->NotifiesChanges()) {
        const int before = notified.load();
        const rgb_color rival{0, 0, 255, 255};
        if (world->ChangeOutside(rival)) {
            EXPECT_TRUE(wait_until([&] { return notified.load() > before; }, world->Patience()))
                << "no notification of an outside change";
            rgb_color got{};
            EXPECT_TRUE(wait_until([&] { return backend->Read(&got) && same(got, rival); }, world->Patience()))
                << "the outside colour is not what a read answers";
        }
    }

    // An honest write: once the desktop is gone, no write says it took.
    world->End();
    if (dynamic_cast<MemoryWorld *>(world.get()) == nullptr) {
        EXPECT_TRUE(wait_until(
            [&] {
                return !backend->Write({1, 2, 3, 255});
            },
            milliseconds(3000)))
            << "writes still say they took with the desktop gone";
        rgb_color got{};
        EXPECT_FALSE(backend->Read(&got) && same(got, {1, 2, 3, 255})) << "a read names a colour nothing shows";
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
