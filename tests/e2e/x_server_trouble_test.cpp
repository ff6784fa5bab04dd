// The real program when its X server misbehaves, and when it is signalled:
// the server killed at every moment of the start, the ticks and a drag;
// SIGHUP, SIGPIPE, and a SIGTERM while the display is still being opened; a
// server that accepts the connection and never answers; and the colours of
// an 8-bit screen, read from the server's own framebuffer file.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/FakeXSocket.h"
#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/Signals.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

constexpr int kNoonGroupX = 242;  // the noon group of the three-colour panel
// The preview strip: 338 x 15 at (17, 234) in the window.
constexpr int kStripX = kContentX + 17, kStripY = kContentY + 234, kStripW = 338, kStripH = 15;
// The line of the saved file that holds the noon colour's red.
constexpr size_t kNoonRedLine = 13;

constexpr int kEndBoundMs = (int)halcyra_test::kEndBound.count();
constexpr double kQuitAtRestMs = (double)halcyra_test::kQuitAtRestBound.count();

// After the server died at some moment: the program ends with status 0,
// having saved the settings (there was no file before); within a second
// when it was at rest (its window shown), else once the start's own work is
// done. Status 1 without a file is right only when the server died during
// the start, before the display was open.
void expect_quit_and_saved(HalcyraSession &s, bool duringStart) {
    double t0 = now_ms();
    int status = s.WaitExit(kEndBoundMs);
    double ms = now_ms() - t0;
    ASSERT_NE(status, -1) << "still running " << kEndBoundMs << " ms after the server died";
    std::vector<std::string> lines = s.SettingsLines();
    if (duringStart && status == 1) {
        EXPECT_TRUE(lines.empty()) << "status 1 after saving";
        return;
    }
    EXPECT_EQ(status, 0);
    if (!duringStart) {
        EXPECT_LT(ms, kQuitAtRestMs) << "the end took " << ms << " ms";
    }
    EXPECT_EQ(lines.size(), 20u) << "the settings were not saved";
}

TEST(ServerDeath, AtEveryMomentOfTheStartAndTheTicksTheProgramQuitsAndSaves) {
    int started = 0;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        HalcyraSession s;
        if (!s.ok()) GTEST_SKIP() << s.error();
        bool duringStart = round < 10;
        if (duringStart) {
            // 0 to 270 ms after the program was started: before, during and
            // after the display is opened and the window made.
            ASSERT_TRUE(s.Start()) << s.error();
            usleep((useconds_t)round * 30000);
        } else {
            // After the window showed, 17 ms apart: every phase of the 80 ms
            // tick, its desktop write and the miniature's update.
            ASSERT_TRUE(s.Launch()) << s.error();
            usleep((useconds_t)(round - 10) * 17000);
        }
        s.KillServer();
        expect_quit_and_saved(s, duringStart);
        started += s.SettingsLines().size() == 20;
        if (HasFatalFailure()) return;
    }
    // Most of the start's timings reach the window.
    EXPECT_GE(started, 14);
}

TEST(ServerDeath, DuringASliderDragTheProgramQuitsWithinASecondAndSavesTheDraggedValue) {
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        HalcyraSession s;
        if (!s.ok()) GTEST_SKIP() << s.error();
        ASSERT_TRUE(s.Launch()) << s.error();
        ASSERT_TRUE(wait_until([&] { return s.Root() == kNoon; })) << std::hex << s.Root();
        const int x = slider_left(kNoonGroupX, 0) + 6;
        s.MoveTo(x, kSliderTop + 20);
        usleep(30000);  // a hand's pause between the move and the press, as Click makes
        s.Button(true);
        ASSERT_GE(s.WaitRootRed(259 - 2 * 20, 2000), 0) << "the press did not reach the desktop";
        // A continuous drag down the slider, a motion every 4 ms, until the
        // server dies 0 to 250 ms into it.
        double t0 = now_ms();
        for (int k = 1; now_ms() - t0 < round * 13.0; k++) {
            s.MoveTo(x, kSliderTop + 20 + k % 90);
            usleep(4000);
        }
        s.KillServer();
        expect_quit_and_saved(s, false);
        std::vector<std::string> lines = s.SettingsLines();
        ASSERT_GT(lines.size(), kNoonRedLine);
        EXPECT_LE(std::atoi(lines[kNoonRedLine].c_str()), 219) << "the drag's value was not saved";
        if (HasFatalFailure()) return;
    }
}

// Signals the program, which must still be running (never signal_process(-1, ...)).
void signal_program(HalcyraSession &s, int sig) {
    ASSERT_GT(s.pid(), 0) << "the program has already ended";
    ASSERT_EQ(signal_process(s.pid(), sig), 0);
}

TEST(Signals, HangupQuitsAndSavesAndABrokenPipeIsIgnored) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    signal_program(s, SIGPIPE);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.WaitExit(400), -1) << "SIGPIPE ended the program";
    EXPECT_TRUE(s.SettingsLines().empty());
    signal_program(s, SIGHUP);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.WaitExit(2000), 0) << "SIGHUP did not quit the normal way";
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

TEST(Signals, TermWhileTheDisplayIsBeingOpenedQuitsOnceItIsOpenAndSaves) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    // The program connects through a relay that holds its connection until
    // told: the signal surely lands while XOpenDisplay waits.
    FakeXSocket relay(std::atoi(s.server().display().c_str() + 1));
    ASSERT_TRUE(relay.ok());
    s.UseDisplay(relay.display());
    ASSERT_TRUE(s.Start()) << s.error();
    ASSERT_TRUE(wait_until([&] { return relay.Accepted() >= 1; })) << "the program never connected";
    signal_program(s, SIGTERM);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.WaitExit(200), -1) << "SIGTERM ended the program before its display was open";
    relay.Open();
    EXPECT_EQ(s.WaitExit(5000), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

// Standard output and error closed by the launcher: the program's lines go
// nowhere, and nothing it opens takes their numbers (its signal pipe once
// did: a line ending there quit the program, or with an "x" in it stopped
// its signal watcher for good).
struct ClosedStreamsCase {
    const char *name;
    std::vector<std::string> env;
    bool fifo;  // the settings file a FIFO: one line at start, naming it
};

void run_with_closed_streams(const ClosedStreamsCase &c, const std::string &dir) {
    const std::string file = dir + "/Halcyra settings";
    if (c.fifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    }
    HalcyraSession::Options o;
    o.env = c.env;
    o.env.push_back("XDG_CONFIG_HOME=" + dir);
    // Without libfaketime, which opens descriptors of its own before the
    // program runs (the clock does not matter here).
    o.env.push_back("LD_PRELOAD=");
    {
        HalcyraSession s(o);
        if (!s.ok()) GTEST_SKIP() << s.error();
        ASSERT_TRUE(s.StartCommand({"/bin/sh", "-c", "exec \"$0\" >&- 2>&-", HALCYRA_BINARY})) << s.error();
        ASSERT_TRUE(s.WaitShown()) << s.error();
        ASSERT_EQ(s.WaitExit(500), -1) << "the program ended by itself";
        ASSERT_EQ(signal_process(s.pid(), SIGTERM), 0);
        EXPECT_EQ(s.WaitExit((int)kQuitAtRestMs + 2000), 0);
    }
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    if (c.fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
        std::ifstream in(file);
        int lines = 0;
        for (std::string l; std::getline(in, l);) lines++;
        EXPECT_EQ(lines, 20) << "the settings were not saved";
    }
}

TEST(Signals, WithStandardOutputAndErrorClosedItRunsAndTermStillQuitsAndSaves) {
    const ClosedStreamsCase cases[] = {
        {"the lines of HALCYRA_DEBUG=1", {"HALCYRA_DEBUG=1"}, false},
        {"a line naming a path with an x in it", {}, true},
    };
    for (const ClosedStreamsCase &c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/halcyra-xstreams-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        run_with_closed_streams(c, tmpl);
        std::filesystem::remove_all(tmpl);
        if (IsSkipped()) return;
    }
}

// A SIGTERM that comes before the program could catch it (held back here by
// the mask the program inherits, so that it surely comes first) quits the
// normal way once the program runs: status 0, the settings saved.
TEST(Signals, ATermSentBeforeTheProgramCouldCatchItQuitsTheNormalWay) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const bool started = s.Start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(started) << s.error();
    signal_program(s, SIGTERM);
    if (HasFatalFailure()) return;
    // The whole start comes first, then the quit.
    EXPECT_EQ(s.WaitExit(10000 + (int)kQuitAtRestMs), 0);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

// Another client of the server, which holds a server grab while it lives: no
// request of any other client is answered meanwhile.
class ServerGrab {
public:
    explicit ServerGrab(const char *display) : fDisplay(XOpenDisplay(display)) {
        if (!fDisplay) return;
        XGrabServer(fDisplay);
        XSync(fDisplay, False);
    }
    ~ServerGrab() {
        if (!fDisplay) return;
        XUngrabServer(fDisplay);
        XCloseDisplay(fDisplay);
    }
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;
    bool ok() const { return fDisplay != nullptr; }
    // Paints the root with a colour of its own: the program's desktop sees
    // it damaged and reads it back, and that read is not answered now.
    void PaintRoot(unsigned long pixel) {
        Window root = DefaultRootWindow(fDisplay);
        XSetWindowBackground(fDisplay, root, pixel);
        XClearWindow(fDisplay, root);
        XSync(fDisplay, False);
    }

private:
    Display *fDisplay;
};

// The system call the Color Changer is in, from /proc (-1: not known).
long changer_syscall(pid_t pid) {
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Color Changer") continue;
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        call >> number;
        return number;
    }
    return -1;
}

// Where the Color Changer waits: its system call and first argument (for a
// futex wait, the word waited on), from /proc; "" when not known.
std::string changer_wait_point(pid_t pid) {
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Color Changer") continue;
        std::ifstream call(task.path() / "syscall");
        std::string number, first;
        call >> number >> first;
        return number + " " + first;
    }
    return "";
}

// At rest the Color Changer sleeps on its wake semaphore, and nothing wakes
// it: a futex wait that stands still. Where it rests, once it has stood
// still there for a third of a second; "" when it never did within the
// bound (while the server answers, nothing else holds it that long).
std::string changer_rest_point(pid_t pid) {
    std::string rest;
    wait_until(
        [&] {
            const long before = thread_switches(pid, "Color Changer");
            const std::string point = changer_wait_point(pid);
            if (before < 0 || point.rfind(std::to_string(SYS_futex) + " ", 0) != 0) return false;
            usleep(300000);
            if (thread_switches(pid, "Color Changer") != before || changer_wait_point(pid) != point) return false;
            rest = point;
            return true;
        },
        milliseconds(10000));
    return rest;
}

// Whether the Color Changer has stood still for a third of a second away
// from its rest: blocked, on the server or on a lock held by a thread that
// waits for it.
bool changer_blocked(pid_t pid, const std::string &rest) {
    long before = thread_switches(pid, "Color Changer");
    usleep(300000);
    const std::string point = changer_wait_point(pid);
    return before >= 0 && thread_switches(pid, "Color Changer") == before && !point.empty() && point != rest;
}

// The bound on the end while the server does not answer: the quit waits a
// second for the Color Changer to let go of its semaphore and half a second
// for its end, and the process ends two seconds after the loop did (ten in
// an instrumented build).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSilentEndMs = 15000;
#else
constexpr double kSilentEndMs = 5000;
#endif

TEST(SilentServer, ATermWhileAnotherClientHoldsTheServerSavesAtOnceAndEndsWithinAFewSeconds) {
    struct Case {
        const char *name;
        bool paint;  // the root painted under the grab
    };
    const Case cases[] = {
        {"the Color Changer at rest", false},
        {"the Color Changer waiting for the server", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HalcyraSession s;
        if (!s.ok()) GTEST_SKIP() << s.error();
        ASSERT_TRUE(s.Launch()) << s.error();
        // The colour set and the miniature drawn, and the Color Changer at
        // rest, asking the server nothing: the events of its own writes,
        // which it answers with a look, may come a while after the colour
        // shows on a loaded machine.
        ASSERT_TRUE(wait_until([&] { return s.Root() == kNoon && s.Pixel(kMiniX, kMiniY) == kNoon; }))
            << std::hex << s.Root();
        const std::string rest = changer_rest_point(s.pid());
        ASSERT_FALSE(rest.empty()) << "the Color Changer never came to rest (system call " << changer_syscall(s.pid())
                                   << ")";
        // From here until the grab ends, the session's own connection is not
        // used: it would wait too.
        ServerGrab grab(s.server().name());
        ASSERT_TRUE(grab.ok());
        if (c.paint) {
            grab.PaintRoot(0x123456);
            ASSERT_TRUE(wait_until([&] { return changer_blocked(s.pid(), rest); }, milliseconds(5000)))
                << "the Color Changer never waited for the server (it waits at " << changer_wait_point(s.pid())
                << ", rests at " << rest << ")";
        } else {
            EXPECT_EQ(changer_wait_point(s.pid()), rest) << "the Color Changer is not at rest";
        }
        const double t0 = now_ms();
        signal_program(s, SIGTERM);
        if (HasFatalFailure()) return;
        const bool saved = wait_until([&] { return s.SettingsLines().size() == 20; }, milliseconds((int)kQuitAtRestMs));
        const double savedMs = now_ms() - t0;
        const int status = s.WaitExit((int)kSilentEndMs + 2000);
        const double endMs = now_ms() - t0;
        EXPECT_TRUE(saved) << "not saved " << savedMs << " ms after SIGTERM";
        ASSERT_NE(status, -1) << "still running " << endMs << " ms after SIGTERM";
        EXPECT_EQ(status, 0);
        EXPECT_LT(endMs, kSilentEndMs);
    }
}

TEST(SilentServer, StartGivesUpAfterAFewSecondsWithTheUsualMessageAndStatusOne) {
    FakeXSocket silent;
    ASSERT_TRUE(silent.ok());
    char tmpl[] = "/tmp/halcyra-silent-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    // The display name and the directory are ours; the timeout bounds a hang.
    std::string cmd = "DISPLAY='" + silent.display() + "' XDG_CONFIG_HOME='" + dir +
                      "' timeout -s KILL 30 " HALCYRA_BINARY " </dev/null 2>&1 >/dev/null";
    double t0 = now_ms();
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string err;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    int status = pclose(p);
    double seconds = (now_ms() - t0) / 1000;
    std::filesystem::remove_all(dir);
    EXPECT_GE(silent.Accepted(), 1) << "the program never connected";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("cannot open display " + silent.display()), std::string::npos) << err;
    EXPECT_GE(seconds, 2.0);
    EXPECT_LE(seconds, 10.0);
}

// An XWD file as Xvfb -fbdir keeps it: the screen's 8-bit pixels and the
// colour map installed now.
struct Picture {
    int width = 0, height = 0, bytesPerLine = 0;
    std::vector<rgb_color> map = std::vector<rgb_color>(256);
    std::vector<uint8> pixels;
    bool Load(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto u32 = [&](size_t at) {
            return (uint32)d[at] << 24 | (uint32)d[at + 1] << 16 | (uint32)d[at + 2] << 8 | d[at + 3];
        };
        if (d.size() < 100) return false;
        uint32 headerSize = u32(0), depth = u32(12), colours = u32(76);
        width = (int)u32(16);
        height = (int)u32(20);
        bytesPerLine = (int)u32(48);
        size_t image = headerSize + (size_t)colours * 12;
        if (depth != 8 || colours > 256 || d.size() < image + (size_t)bytesPerLine * height) return false;
        for (uint32 i = 0; i < colours; i++) {
            size_t at = headerSize + (size_t)i * 12;
            uint32 pixel = u32(at);
            if (pixel < 256) map[pixel] = {d[at + 4], d[at + 6], d[at + 8], 255};
        }
        pixels.assign(d.begin() + (long)image, d.begin() + (long)(image + (size_t)bytesPerLine * height));
        return true;
    }
    uint8 Index(int x, int y) const { return pixels[(size_t)y * bytesPerLine + x]; }
    rgb_color Color(int x, int y) const { return map[Index(x, y)]; }
};

std::string text(rgb_color c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

TEST(EightBitScreen, WindowColoursAreTheNearestEntriesOfTheInstalledMapAndTheStripsIndicesArriveUnchanged) {
    char tmpl[] = "/tmp/halcyra-fbdir-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    {
        HalcyraSession::Options o;
        o.depth = 8;
        o.serverArgs = {"-fbdir", dir};
        HalcyraSession s(o);
        if (!s.ok()) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << s.error();
        }
        ASSERT_TRUE(s.Launch()) << s.error();
        const color_map *system = system_colors();
        auto entry = [&](uint8 r, uint8 g, uint8 b) { return system->color_list[nearest_system_index(r, g, b)]; };
        Picture pic;
        // The strip is drawn by the Bitmap Drawer and the miniature by the
        // Color Changer, each a moment after the window: wait for both.
        bool drawn = wait_until(
            [&] {
                if (!pic.Load(dir + "/Xvfb_screen0")) return false;
                std::set<int> strip;
                for (int x = kStripX; x < kStripX + kStripW; x++) strip.insert(pic.Index(x, kStripY + 7));
                return strip.size() > 2 && same_rgb(pic.Color(kMiniX, kMiniY), entry(0xE0, 0xE0, 0xFF));
            },
            milliseconds(5000));
        ASSERT_TRUE(drawn) << "miniature " << text(pic.Color(kMiniX, kMiniY));

        // The installed map is the system colour map.
        for (int i = 0; i < 256; i++)
            ASSERT_TRUE(same_rgb(pic.map[i], system->color_list[i])) << i << ": " << text(pic.map[i]);
        // The background (224, 224, 224) and the bezel (160, 160, 160) as
        // their nearest entries, (226, 226, 226) and (157, 157, 157).
        EXPECT_EQ(text(pic.Color(kContentX + 2, kContentY + 2)), "226,226,226");
        EXPECT_EQ(text(pic.Color(kBezelX, kBezelY)), "157,157,157");
        // The strip is an 8-bit bitmap of the colour cube's entries: each of
        // its pixels shows one of them, unchanged.
        int offCube = 0;
        std::set<std::string> seen;
        for (int y = kStripY; y < kStripY + kStripH; y++)
            for (int x = kStripX; x < kStripX + kStripW; x++) {
                rgb_color c = pic.Color(x, y);
                seen.insert(text(c));
                bool cube = c.red % 51 == 0 && c.green % 51 == 0 && c.blue % 51 == 0;
                if (!cube && offCube++ < 5) ADD_FAILURE() << "strip pixel " << x << "," << y << " shows " << text(c);
            }
        EXPECT_EQ(offCube, 0);
        EXPECT_GT(seen.size(), 3u);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
