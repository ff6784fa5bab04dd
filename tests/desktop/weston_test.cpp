// weston 10 (headless, with Xwayland): a compositor without the layer shell
// and without desktop settings of its own. With its window on weston itself
// (the Wayland presenter) the program has no X display and keeps the colour
// in memory; on Xwayland (HALCYRA_PRESENTER=x11) it falls back to the X root,
// which on a rootless Xwayland is never on screen. Either way it says so in
// one line, naming the compositor, and keeps running. On a real X server
// beside the same compositor the root is seen, and nothing is said.
//
// weston runs as root in mount and network namespaces of its own (a private
// /tmp, the session's directory bound back in under its own name, abstract
// sockets no one else sees), since its Xwayland takes the first free display
// from :0; the program and the X servers enter them with nsenter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace {

using halcyra_test::wait_until;

class WestonSession {
public:
    WestonSession() { Start(); }
    ~WestonSession() { Stop(); }
    WestonSession(const WestonSession &) = delete;
    WestonSession &operator=(const WestonSession &) = delete;

    static bool Available() {
        return halcyra_test::program_exists("weston") && halcyra_test::program_exists("Xwayland") &&
               halcyra_test::program_exists("unshare") && halcyra_test::program_exists("nsenter") && geteuid() == 0;
    }
    bool ok() const { return fError.empty(); }
    const std::string &error() const { return fError; }
    const std::string &dir() const { return fDir; }

    // A process in the compositor's namespaces with exactly ENV (and PATH);
    // stopped with the session.
    pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
        std::vector<std::string> cmd = {"nsenter", "-t", std::to_string(fWeston),
                                        "-m",      "-n", "--",
                                        "env",     "-i", "PATH=/usr/local/bin:/usr/bin:/bin"};
        cmd.insert(cmd.end(), env.begin(), env.end());
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        pid_t pid = halcyra_test::spawn_process(cmd);
        if (pid > 0) fChildren.push_back(pid);
        return pid;
    }
    std::vector<std::string> Env() const {
        return {"HOME=" + fDir + "/home", "XDG_RUNTIME_DIR=" + fDir + "/runtime",
                std::string("WAYLAND_DISPLAY=") + kSocket};
    }
    // Whether X display :N answers inside the namespaces (its socket is there).
    bool XSocket(int n) const { return access((fDir + "/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0; }

    static constexpr const char *kSocket = "wayland-halcyra";

private:
    std::string fDir, fError;
    pid_t fWeston = -1;
    std::vector<pid_t> fChildren;

    void Start() {
        fDir = halcyra_test::make_session_tree("halcyra-weston", {"runtime", "home", "tmp"}, &fError);
        if (fDir.empty()) return;
        chmod((fDir + "/tmp").c_str(), 01777);
        std::filesystem::create_directories(fDir + "/tmp/.X11-unix");
        chmod((fDir + "/tmp/.X11-unix").c_str(), 01777);
        std::string base = std::filesystem::path(fDir).filename();
        const char *script =
            "mkdir -p \"$1/tmp/$2\" && mount --bind \"$1\" \"$1/tmp/$2\" && mount --rbind \"$1/tmp\" /tmp && "
            "exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=\"$1/home\" XDG_RUNTIME_DIR=\"$1/runtime\" "
            "weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --socket=\"$3\" "
            "--xwayland";
        fWeston = halcyra_test::spawn_process(
            {"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script, "sh", fDir, base, kSocket});
        bool up = fWeston > 0 &&
                  wait_until([&] { return access((fDir + "/runtime/" + kSocket).c_str(), F_OK) == 0 && XSocket(0); },
                             std::chrono::seconds(15));
        if (!up) fError = "weston did not start with its Xwayland";
    }

    void Stop() {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) halcyra_test::stop_process(*it);
        if (fWeston > 0) halcyra_test::stop_process(fWeston);
        // Xwayland and weston's own clients, which it started.
        if (!fDir.empty())
            halcyra_test::stop_processes(halcyra_test::processes_with_env("XDG_RUNTIME_DIR=" + fDir + "/runtime"));
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
};

std::string read_all(const std::string &path) { return halcyra_test::read_file(path); }

int count_lines(const std::string &text, const std::string &what) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
}

TEST(WestonDesktop, TheProgramSaysOnceThatItsColourCannotBeSeenAndKeepsRunning) {
    if (!WestonSession::Available()) GTEST_SKIP() << "needs weston, xwayland, unshare and root";
    WestonSession weston;
    ASSERT_TRUE(weston.ok()) << weston.error();
    // A real X server beside the compositor, inside its namespaces.
    pid_t xvfb = weston.Spawn({"Xvfb", ":5", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {});
    ASSERT_GT(xvfb, 0);
    ASSERT_TRUE(wait_until([&] { return weston.XSocket(5); }, std::chrono::seconds(10)));

    struct Case {
        const char *what;
        const char *presenter;  // HALCYRA_PRESENTER
        const char *display;
        std::string desktop;  // XDG_CURRENT_DESKTOP; empty: unset
        const char *said;     // the line's start, NULL: no such line
        const char *names;    // what else the line names
    };
    const Case cases[] = {
        {"on weston itself", "wayland", ":0", "",
         "the desktop colour cannot be seen on weston:", "no X display whose root"},
        {"Xwayland, the compositor named by its globals", "x11", ":0", "",
         "the desktop colour cannot be seen on weston:", "Xwayland (:0)"},
        {"Xwayland, the compositor named by the session", "x11", ":0", "Orbital",
         "the desktop colour cannot be seen on Orbital:", "Xwayland (:0)"},
        {"a real X server beside it", "x11", ":5", "", nullptr, nullptr},
    };
    // The namespaces' /tmp is the session's own, so a build under /tmp is
    // not seen there: the program runs as a copy in the session's directory,
    // which is.
    const std::string binary = weston.dir() + "/halcyra";
    std::error_code copied;
    std::filesystem::copy_file(HALCYRA_BINARY, binary, std::filesystem::copy_options::overwrite_existing, copied);
    ASSERT_FALSE(copied) << copied.message();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string config = weston.dir() + "/config-" + c.presenter + std::string(c.display).substr(1) + c.desktop;
        std::filesystem::create_directories(config);
        std::string err = config + "/stderr";
        std::vector<std::string> env = weston.Env();
        env.insert(env.end(), {std::string("DISPLAY=") + c.display, "XDG_CONFIG_HOME=" + config,
                               "HALCYRA_STDERR=" + err, std::string("HALCYRA_PRESENTER=") + c.presenter});
        if (!c.desktop.empty()) env.push_back("XDG_CURRENT_DESKTOP=" + c.desktop);
        pid_t program = weston.Spawn({"sh", "-c", "exec \"$0\" 2>\"$HALCYRA_STDERR\"", binary}, env);
        ASSERT_GT(program, 0);
        // The choice is made at start; then a while at rest, over which the
        // line may not come again (nor at all where the colour can be seen)
        // and the program keeps running: the time is the check.
        EXPECT_TRUE(wait_until([&] { return count_lines(read_all(err), "layer shell") > 0; }, std::chrono::seconds(10)))
            << read_all(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string said = read_all(err);
        EXPECT_EQ(count_lines(said, "cannot be seen"), c.said ? 1 : 0) << said;
        if (c.said) {
            EXPECT_NE(said.find(std::string("halcyra: ") + c.said), std::string::npos) << said;
            EXPECT_NE(said.find(c.names), std::string::npos) << said;
        }
        EXPECT_TRUE(halcyra_test::process_alive(program)) << said;
        signal_process(program, SIGTERM);
        EXPECT_EQ(halcyra_test::wait_process(program, std::chrono::seconds(10)), 0) << read_all(err);
    }
}

}  // namespace
