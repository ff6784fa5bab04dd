// The program's status icon in the status areas of real desktops: KDE
// Plasma's (plasmashell's system tray, kded5's watcher) and xfce4-panel's
// (its systray plugin), each in a private session. The item is registered
// with the host's watcher and reads as expected; its menu is in the
// program's language; Show and Activate show a hidden start's window, Pause
// becomes Resume, and Quit quits with the settings saved. A host that
// starts after the program (or again) gets the item; with no host there is
// no item and nothing on standard error.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "support/DesktopSession.h"
#include "support/Files.h"
#include "support/PlasmaSession.h"
#include "support/StatusHost.h"

namespace {

using halcyra_test::DesktopSession;
using halcyra_test::ItemProbe;
using halcyra_test::PlasmaSession;
using halcyra_test::read_file;
using halcyra_test::wait_until;
using namespace std::chrono;

// A desktop whose status area shows status icons, in a session of its own.
class Host {
public:
    virtual ~Host() = default;
    virtual std::string Error() = 0;
    virtual std::string BusAddress() = 0;
    virtual std::string Display() = 0;
    virtual std::string ConfigDir() = 0;
    virtual std::string Dir() = 0;
    virtual pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env) = 0;
    virtual void Stop(pid_t pid) = 0;
    // Starts the status area; true once its watcher owns the name.
    virtual bool StartArea() = 0;
    virtual void StopArea() = 0;
};

bool watcher_present(const std::string &address) {
    GDBusConnection *bus = halcyra_test::connect_bus(address);
    if (!bus) return false;
    GVariant *r = halcyra_test::call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return has;
}

// The command name of the process that owns the watcher's name, "" if none.
std::string watcher_process(const std::string &address) {
    GDBusConnection *bus = halcyra_test::connect_bus(address);
    if (!bus) return "";
    GVariant *r =
        halcyra_test::call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    guint32 pid = 0;
    if (r) {
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return pid ? halcyra_test::process_comm((pid_t)pid) : "";
}

// Plasma on X11: plasmashell, whose system tray has kded5 load its
// StatusNotifierWatcher module.
class PlasmaHost : public Host {
public:
    PlasmaHost() {}
    std::string Error() override { return fSession.ok() ? "" : fSession.error(); }
    std::string BusAddress() override { return fSession.busAddress(); }
    std::string Display() override { return fSession.x11Display(); }
    std::string ConfigDir() override { return fSession.configDir(); }
    std::string Dir() override { return fSession.dir(); }
    pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env) override {
        return fSession.Spawn(argv, env);
    }
    void Stop(pid_t pid) override { fSession.Stop(pid); }
    bool StartArea() override {
        if (!fSession.StartShell()) return false;
        return wait_until([&] { return watcher_present(BusAddress()); }, seconds(20));
    }
    void StopArea() override {
        fSession.StopShell();
        // The watcher lives in kded5, which D-Bus activation started.
        for (pid_t pid : halcyra_test::processes_with_env("XDG_RUNTIME_DIR=" + fSession.dir() + "/runtime", true))
            if (halcyra_test::process_comm(pid) == "kded5") halcyra_test::stop_process(pid);
    }

private:
    PlasmaSession fSession;
};

// xfce4-panel with one panel holding the systray plugin, which is the
// watcher and the host, on Xvfb with openbox.
class XfceHost : public Host {
public:
    XfceHost() : fSession(DesktopSession::Options{.env = {"XDG_CURRENT_DESKTOP=XFCE"}}) {}
    std::string Error() override { return fSession.ok() ? "" : fSession.error(); }
    std::string BusAddress() override { return fSession.BusAddress(); }
    std::string Display() override { return fSession.DisplayName(); }
    std::string ConfigDir() override { return fSession.ConfigDir(); }
    std::string Dir() override { return fSession.home(); }
    pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env) override {
        return fSession.Spawn(argv, env);
    }
    void Stop(pid_t pid) override {
        halcyra_test::stop_process(pid);
        fSession.Forget(pid);
    }
    bool StartArea() override {
        if (!fConfigured) {
            // One panel with the systray plugin, so that the panel asks
            // nothing at its first start.
            const std::vector<std::vector<std::string>> settings = {
                {"-p", "/panels", "-n", "-a", "-t", "int", "-s", "1"},
                {"-p", "/panels/panel-1/plugin-ids", "-n", "-a", "-t", "int", "-s", "1"},
                {"-p", "/panels/panel-1/position", "-n", "-t", "string", "-s", "p=8;x=400;y=580"},
                {"-p", "/plugins/plugin-1", "-n", "-t", "string", "-s", "systray"},
            };
            for (const auto &s : settings) {
                std::vector<std::string> argv = {"xfconf-query", "-c", "xfce4-panel"};
                argv.insert(argv.end(), s.begin(), s.end());
                if (fSession.Run(argv) != 0) return false;
            }
            fConfigured = true;
        }
        fPanel = fSession.Spawn({"xfce4-panel"});
        return fPanel > 0 && wait_until([&] { return watcher_present(BusAddress()); }, seconds(20));
    }
    void StopArea() override {
        Stop(fPanel);
        fPanel = -1;
        // The plugin may run in a wrapper of its own.
        for (pid_t pid : fSession.Helpers())
            if (halcyra_test::process_comm(pid).rfind("wrapper", 0) == 0 ||
                halcyra_test::process_comm(pid).find("panel") != std::string::npos)
                halcyra_test::stop_process(pid);
    }

private:
    DesktopSession fSession;
    bool fConfigured = false;
    pid_t fPanel = -1;
};

std::unique_ptr<Host> make_host(const std::string &name) {
    if (name == "Plasma") {
        if (!PlasmaSession::Missing(PlasmaSession::Platform::X11).empty()) return nullptr;
        return std::make_unique<PlasmaHost>();
    }
    if (!halcyra_test::program_exists("xfce4-panel") || !halcyra_test::program_exists("xfconf-query")) return nullptr;
    return std::make_unique<XfceHost>();
}

// The program in the host's session, started hidden, its standard error in
// log; with the clock at noon.
pid_t spawn_program(Host &host, const std::string &log, std::vector<std::string> env) {
    env.insert(env.begin(), {"TZ=UTC", "LD_PRELOAD=" + halcyra_test::faketime_library(), "FAKETIME=2026-06-21 12:00:00",
                             "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1"});
    // A copy in the session's directory, made once.
    std::string binary = host.Dir() + "/halcyra";
    if (!std::filesystem::exists(binary)) {
        std::error_code ec;
        std::filesystem::copy_file(HALCYRA_BINARY, binary, ec);
        if (ec) return -1;
        chmod(binary.c_str(), 0755);
    }
    return host.Spawn({"sh", "-c", "exec \"$0\" --hidden 2>>\"$1\"", binary, log}, env);
}

// The item whose Id is "halcyra" among those the watcher lists, "" if none.
std::string our_item(const std::string &address) {
    GDBusConnection *bus = halcyra_test::connect_bus(address);
    if (!bus) return "";
    std::string found;
    for (const std::string &item : halcyra_test::registered_items(bus)) {
        ItemProbe probe(address, item);
        if (probe.PropertyText("Id") == "'halcyra'") found = item;
    }
    g_object_unref(bus);
    return found;
}

// Whether a top-level window titled "Halcyra" is viewable on the display.
bool window_viewable(const std::string &display) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    bool found = false;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::function<void(Window, int)> walk = [&](Window w, int depth) {
        char *name = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, w, &name) && name) {
            if (std::string(name) == "Halcyra" && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
                found = true;
            XFree(name);
        }
        if (depth > 3) return;
        Window r, p, *kids = nullptr;
        unsigned k = 0;
        if (XQueryTree(dpy, w, &r, &p, &kids, &k)) {
            for (unsigned i = 0; i < k; i++) walk(kids[i], depth + 1);
            if (kids) XFree(kids);
        }
    };
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; i++) walk(children[i], 0);
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

class StatusIconHost : public ::testing::TestWithParam<const char *> {};

TEST_P(StatusIconHost, ItemMenuInEachLanguageShowActivatePauseAndQuit) {
    std::unique_ptr<Host> host = make_host(GetParam());
    if (!host) GTEST_FAIL() << GetParam() << " is not installed";
    ASSERT_EQ(host->Error(), "");
    ASSERT_TRUE(host->StartArea()) << host->Error() << ": the status area's watcher never came";
    std::printf("[ watcher ] %s: org.kde.StatusNotifierWatcher is owned by %s\n", GetParam(),
                watcher_process(host->BusAddress()).c_str());

    struct Case {
        const char *locale;
        std::vector<std::string> menu, paused;  // "id label"
        bool activate;                          // shows with Activate, else with Show
    };
    const Case cases[] = {
        {"C.UTF-8", {"1 Show", "2 Pause", "3 Quit"}, {"1 Show", "2 Resume", "3 Quit"}, true},
        {"fr_FR.UTF-8", {"1 Afficher", "2 Pause", "3 Quitter"}, {"1 Afficher", "2 Reprendre", "3 Quitter"}, false},
        {"nl_NL.UTF-8", {"1 Tonen", "2 Pauzeren", "3 Afsluiten"}, {"1 Tonen", "2 Hervatten", "3 Afsluiten"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        // A first run: the language comes from the locale.
        const std::string settings = host->ConfigDir() + "/Halcyra settings";
        std::filesystem::remove(settings);
        const std::string log = host->Dir() + "/halcyra-" + c.locale + ".log";
        // A host reads all of the item's properties at once (the probe
        // below reads them one by one): that shows the host took it up.
        halcyra_test::BusMonitor hostReads(host->BusAddress(),
                                           "type='method_call',path='/StatusNotifierItem',member='GetAll'",
                                           host->Dir() + "/monitor-" + c.locale + ".log");
        ASSERT_TRUE(hostReads.ok()) << "dbus-monitor did not start";
        pid_t program = spawn_program(*host, log, {std::string("LC_ALL=") + c.locale});
        ASSERT_GT(program, 0);
        std::string item;
        ASSERT_TRUE(wait_until([&] { return !(item = our_item(host->BusAddress())).empty(); }, seconds(10)))
            << "the watcher never listed the item; " << read_file(log);
        EXPECT_TRUE(wait_until([&] { return hostReads.Saw("org.kde.StatusNotifierItem"); }, seconds(10)))
            << "no host read the item's properties: " << hostReads.Text();
        ItemProbe probe(host->BusAddress(), item);
        EXPECT_EQ(probe.PropertyText("Title"), "'Halcyra'");
        EXPECT_EQ(probe.PropertyText("IconName"), "'halcyra'");
        EXPECT_EQ(probe.PropertyText("Category"), "'ApplicationStatus'");
        EXPECT_EQ(probe.PropertyText("Status"), "'Active'");
        EXPECT_EQ(probe.PropertyText("ItemIsMenu"), "false");
        // At noon the desktop is the noon colour.
        EXPECT_TRUE(wait_until(
            [&] { return probe.PropertyText("ToolTip").find("Halcyra \u2014 #e0e0ff") != std::string::npos; },
            seconds(5)))
            << probe.PropertyText("ToolTip");
        EXPECT_EQ(probe.MenuItems(), c.menu);

        // Pause becomes Resume and back.
        ASSERT_TRUE(probe.Click(2));
        EXPECT_TRUE(wait_until([&] { return probe.MenuItems() == c.paused; }, seconds(5)))
            << testing::PrintToString(probe.MenuItems());
        EXPECT_TRUE(wait_until([&] { return probe.SawSignal("LayoutUpdated"); }, seconds(2)));
        ASSERT_TRUE(probe.Click(2));
        EXPECT_TRUE(wait_until([&] { return probe.MenuItems() == c.menu; }, seconds(5)))
            << testing::PrintToString(probe.MenuItems());

        // The hidden start's window comes with Show, or with Activate.
        EXPECT_FALSE(window_viewable(host->Display()));
        if (c.activate)
            EXPECT_TRUE(probe.Activate());
        else
            EXPECT_TRUE(probe.Click(1));
        EXPECT_TRUE(wait_until([&] { return window_viewable(host->Display()); }, seconds(5)))
            << "the window did not show";

        // Quit as the pop-up menu's: the settings are saved.
        ASSERT_TRUE(probe.Click(3));
        EXPECT_EQ(halcyra_test::wait_process(program, seconds(10)), 0);
        host->Stop(program);
        EXPECT_TRUE(std::filesystem::exists(settings)) << "the settings were not saved";
        // A line of the program's own (a sanitizer's summary may follow it).
        EXPECT_EQ(halcyra_test::count_occurrences(read_file(log), "halcyra:"), 0) << read_file(log);
    }
}

TEST_P(StatusIconHost, AHostThatComesLaterOrAgainGetsTheItemAndNoHostIsQuiet) {
    std::unique_ptr<Host> host = make_host(GetParam());
    if (!host) GTEST_FAIL() << GetParam() << " is not installed";
    ASSERT_EQ(host->Error(), "");
    const std::string log = host->Dir() + "/halcyra.log";
    // The X root's back end, which needs no desktop component: every line
    // on standard error would be the icon's.
    pid_t program = spawn_program(*host, log, {"LC_ALL=C.UTF-8", "HALCYRA_DESKTOP=x11root"});
    ASSERT_GT(program, 0);
    // No host: nothing to register with, nothing said, over a while (the
    // time in which a program that looked for one would speak).
    std::this_thread::sleep_for(seconds(2));
    EXPECT_FALSE(watcher_present(host->BusAddress()));
    EXPECT_EQ(our_item(host->BusAddress()), "");
    // A line of the program's own (a sanitizer's summary may follow it).
    EXPECT_EQ(halcyra_test::count_occurrences(read_file(log), "halcyra:"), 0) << read_file(log);

    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "the host started after the program" : "the host started again");
        ASSERT_TRUE(host->StartArea()) << host->Error();
        std::string item;
        EXPECT_TRUE(wait_until([&] { return !(item = our_item(host->BusAddress())).empty(); }, seconds(10)));
        if (!item.empty()) {
            EXPECT_EQ(ItemProbe(host->BusAddress(), item).MenuItems().size(), 3u);
        }
        host->StopArea();
        EXPECT_TRUE(wait_until([&] { return !watcher_present(host->BusAddress()); }, seconds(10)));
    }
    EXPECT_TRUE(halcyra_test::process_alive(program));
    // The desktop may have been said something of meanwhile; the icon not.
    EXPECT_EQ(read_file(log).find("status"), std::string::npos) << read_file(log);
    host->Stop(program);
}

INSTANTIATE_TEST_SUITE_P(Hosts, StatusIconHost, ::testing::Values("Plasma", "Xfce"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
