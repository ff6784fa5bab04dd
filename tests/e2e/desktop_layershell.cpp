// The real program on an X display while WAYLAND_DISPLAY names a compositor
// that takes the connection and never answers: it gives up on the layer
// shell after a few seconds, saying so in one line, colours the X root
// instead, and quits on SIGTERM with its settings saved, also when the
// signal comes while it still waits for the compositor.
#include <gtest/gtest.h>

#include "support/FakeWaylandSocket.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/Signals.h"

namespace {

using namespace halcyra_test;
using std::chrono::milliseconds;

constexpr const char *kGivenUp = "the Wayland compositor at wayland-silent does not answer; not using the layer shell";

struct Moment {
    const char *name;
    bool whileWaiting;  // SIGTERM while the compositor is waited for
};

void PrintTo(const Moment &m, std::ostream *os) { *os << m.name; }

class SilentCompositor : public ::testing::TestWithParam<Moment> {};

TEST_P(SilentCompositor, StartGoesOnOnTheXRootAndSigtermQuitsWithTheSettingsSaved) {
    FakeWaylandSocket silent;
    ASSERT_TRUE(silent.ok());
    HalcyraSession::Options options;
    options.env = {"WAYLAND_DISPLAY=" + silent.name(), "XDG_RUNTIME_DIR=" + silent.runtimeDir()};
    HalcyraSession s(options);
    if (!s.ok()) GTEST_SKIP() << s.error();
    std::string log = silent.runtimeDir() + "/stderr.log";
    pid_t pid = s.server().Spawn({"sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, log}, s.ProgramEnv());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return silent.Accepted() >= 1; }, milliseconds(10000)))
        << "the program never connected to the compositor";
    double t0 = now_ms();
    if (GetParam().whileWaiting) {
        usleep(500000);  // a while into its wait for the compositor, which lasts 2 s
        ASSERT_EQ(signal_process(pid, SIGTERM), 0);
    } else {
        // The noon colour on the root, once the layer shell is given up on.
        double ms = s.WaitRootRed(0xE0, 15000);
        ASSERT_GE(ms, 0) << "the root never took the colour; " << read_file(log);
        EXPECT_GE(now_ms() - t0, 2000) << "the layer shell was given up on before its bound";
        ASSERT_EQ(signal_process(pid, SIGTERM), 0);
    }
    int status = wait_process(pid, milliseconds(8000));
    if (status != -1) s.server().Forget(pid);
    ASSERT_NE(status, -1) << "still running 8 s after SIGTERM";
    EXPECT_EQ(status, 0);
    EXPECT_LT(now_ms() - t0, 8000);
    EXPECT_EQ(s.SettingsLines().size(), 20u) << "the settings were not saved";
    std::string said = read_file(log);
    EXPECT_EQ(count_occurrences(said, kGivenUp), 1) << said;
    // The program's lines (a sanitizer's summary may follow them).
    EXPECT_EQ(count_occurrences("\n" + said, "\nhalcyra:"), 1) << "more than the one line: " << said;
}

INSTANTIATE_TEST_SUITE_P(Moments, SilentCompositor,
                         ::testing::Values(Moment{"at_rest", false}, Moment{"while_waiting", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
