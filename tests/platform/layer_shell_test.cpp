// The layer-shell desktop without a real compositor: one that takes the
// connection and never answers is given up on within the bound, saying so
// in one line, and one that closes it is a reason too; neither leaves a
// descriptor behind. (Against a real sway: tests/desktop/sway_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "desktop/layershell/LayerShellDesktop.h"
#include "support/Descriptors.h"
#include "support/FakeWaylandSocket.h"
#include "support/ScopedEnv.h"

namespace {

using halcyra_test::FakeWaylandSocket;
using halcyra_test::open_descriptors;
using platform::LayerShellDesktop;
using namespace std::chrono;

using Env = halcyra_test::ScopedEnv;

TEST(LayerShellOpen, ACompositorThatNeverAnswersIsGivenUpOnWithinTheBoundSayingSo) {
    FakeWaylandSocket silent;
    ASSERT_TRUE(silent.ok());
    // As the program finds it: WAYLAND_DISPLAY in XDG_RUNTIME_DIR.
    Env runtime("XDG_RUNTIME_DIR", silent.runtimeDir());
    Env display("WAYLAND_DISPLAY", silent.name());
    auto t0 = steady_clock::now();
    platform::DesktopOpening opened = platform::make_layer_shell_desktop({});
    double s = duration<double>(steady_clock::now() - t0).count();
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason(), "the Wayland compositor at wayland-silent does not answer; not using the layer shell");
    EXPECT_GE(silent.Accepted(), 1);
    EXPECT_GE(s, 2.5) << "gave up before its bound";
    EXPECT_LT(s, 6.0) << "waited " << s << " s";
}

struct Case {
    const char *name;
    FakeWaylandSocket::Behaviour behaviour;
    const char *reason;
};

class LayerShellOpenFails : public ::testing::TestWithParam<Case> {};

TEST_P(LayerShellOpenFails, WithItsReasonAndLeavesNoDescriptorBehind) {
    FakeWaylandSocket fake(GetParam().behaviour);
    ASSERT_TRUE(fake.ok());
    std::string path = fake.path();
    auto open = [&] {
        auto opened = LayerShellDesktop::Open({path.c_str(), true, 200});
        const std::string why = opened ? std::string() : opened.Reason();
        auto desktop = opened.Take();
        EXPECT_FALSE(desktop);
        return why;
    };
    // The first open may leave what the process keeps for good (libraries'
    // own descriptors); the ones after it leave nothing.
    EXPECT_NE(open().find(GetParam().reason), std::string::npos);
    // The fake's own end of each connection it holds is ours too.
    int before = open_descriptors() - fake.Held();
    for (int i = 0; i < 5; i++) EXPECT_NE(open().find(GetParam().reason), std::string::npos);
    EXPECT_EQ(open_descriptors() - fake.Held(), before);
    EXPECT_GE(fake.Accepted(), 6);
}

INSTANTIATE_TEST_SUITE_P(Compositors, LayerShellOpenFails,
                         ::testing::Values(Case{"silent", FakeWaylandSocket::Behaviour::Silent,
                                                "does not answer; not using the layer shell"},
                                           Case{"closing", FakeWaylandSocket::Behaviour::Closes,
                                                "closed the connection"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
