// The Color Changer with the main window on the headless display, the clock
// held at 06:00 UTC (the colour of the day is then the 6 AM key colour): a
// stored key colour wakes the thread, and the desktop always follows the key
// colours stored last, also when a pass comes between a slider's move and
// the window's store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <Message.h>
#include <OS.h>
#include <Window.h>

#include "desktop/Desktop.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "support/FakeTime.h"
#include "support/Headless.h"
#include "support/MainWindowProbe.h"
#include "support/WaitUntil.h"
#include "threads/ColorChanger.h"
#include "ui/SHColorControl.h"
#include "ui/SHMainWindow.h"
#include "ui/SHScreenView.h"

namespace {

using halcyra_test::wait_until;

// Built by appending: a literal before a temporary string makes g++ 12 warn
// (-Wrestrict) from inside libstdc++ in an optimised build.
std::string show(rgb_color c) {
    std::string s = "(";
    s += std::to_string(c.red);
    s += ", ";
    s += std::to_string(c.green);
    s += ", ";
    s += std::to_string(c.blue);
    s += ")";
    return s;
}

class ChangerWithWindow : public halcyra_test::HeadlessTest {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void SetUp() override {
        HeadlessTest::SetUp();
        probe::create_program_semaphores();
        // The thread's own two, fresh for each test.
        ccsem = create_sem(0, "Color Changer sem");
        cwsem = create_sem(0, "Color Changer wake");
        auto d = std::make_unique<platform::MemoryDesktop>(rgb_color{1, 2, 3, 255});
        desk = d.get();
        platform::install_desktop(std::move(d));
        halcyra_test::fake_now = halcyra_test::kDay + 6 * 3600;
        relaxed_store(ticks, 0);
    }
    void TearDown() override {
        stop();
        scrview = nullptr;
        probe.reset();
        if (window) {
            window->Lock();
            window->Quit();
            probe::free_window_globals();
        }
        delete_sem(ccsem);
        delete_sem(cwsem);
        halcyra_test::fake_now = -1;
        HeadlessTest::TearDown();
    }
    // The window in mode 3, 6 AM at (10, 20, 30), and the thread, which the
    // window lets go; back when the desktop shows 6 AM.
    void Build() {
        relaxed_store(mode, 3);
        c0 = {40, 50, 60, 0};
        c6 = {10, 20, 30, 0};
        c12 = {255, 201, 100, 0};
        c18 = {10, 20, 30, 0};
        window = new SHMainWindow();
        probe = std::make_unique<probe::MainWindowProbe>(window);
        ASSERT_TRUE(probe->Drain());
        thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
        ASSERT_GE(thread, 0);
        ASSERT_EQ(resume_thread(thread), B_OK);
        ASSERT_TRUE(wait_until([&] { return Shows({10, 20, 30, 0}); })) << show(desk->Get());
    }
    void stop() {
        if (thread < 0) return;
        acquire_sem(ccsem);
        kill_thread(thread);
        release_sem(ccsem);
        thread = -1;
    }
    bool Shows(rgb_color c) const {
        rgb_color d = desk->Get();
        return d.red == c.red && d.green == c.green && d.blue == c.blue;
    }
    platform::MemoryDesktop *desk = nullptr;
    SHMainWindow *window = nullptr;
    std::unique_ptr<probe::MainWindowProbe> probe;
    thread_id thread = -1;
};

// At rest the thread sleeps until the next look at the clock, 82 s away: a
// slider's edit, and then a mode switch that derives 6 AM, each wake it as
// soon as the window has stored the key colours.
TEST_F(ChangerWithWindow, StoredKeyColourReachesTheDesktopAtOnce) {
    Build();
    const struct {
        const char *name;
        std::function<void()> edit;
        rgb_color shows;
    } steps[] = {
        {"the red of 6 AM moved",
         [&] {
             ASSERT_TRUE(window->Lock());
             probe->Slider(9)->SetValue(200);
             window->Unlock();
         },
         {200, 20, 30, 0}},
        {"two colours derive 6 AM from midnight and noon",
         [&] {
             BMessage m('ncol');
             m.AddInt32("colors", 2);
             window->PostMessage(&m);
         },
         {147, 125, 80, 0}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const int32 reads = desk->Reads();
        step.edit();
        ASSERT_TRUE(probe->Drain());
        EXPECT_TRUE(wait_until([&] { return Shows(step.shows); })) << show(desk->Get());
        // One pass for the store (and at most one more, for a wake that came
        // while it ran).
        EXPECT_LE(desk->Reads() - reads, 2);
    }
}

// The slider resets ticks before the window stores the value; a pass that
// falls between the two looks at the clock with the old key colours. The
// store resets ticks again and wakes the thread, so the desktop takes the new
// colour all the same.
TEST_F(ChangerWithWindow, PassBetweenTheSlidersResetAndTheStoreLeavesNoStaleColour) {
    Build();
    ASSERT_TRUE(window->Lock());
    probe->Slider(9)->SetValue(200);  // 'colo' posted, ticks reset; the window is held
    EXPECT_EQ(relaxed_load(ticks), 0);
    const int32 reads = desk->Reads();
    release_sem(cwsem);
    bool passed = wait_until([&] { return desk->Reads() > reads; });
    // The pass in the gap found the old colour on the desktop: nothing to do,
    // and the window's lock not wanted.
    EXPECT_TRUE(Shows({10, 20, 30, 0})) << show(desk->Get());
    EXPECT_EQ(c6.red, 10) << "stored before the window ran";
    window->Unlock();
    ASSERT_TRUE(passed) << "no pass in the gap";
    ASSERT_TRUE(probe->Drain());
    EXPECT_EQ(c6.red, 200);
    EXPECT_TRUE(wait_until([&] {
        return Shows({200, 20, 30, 0});
    })) << "the desktop shows "
        << show(desk->Get()) << " after the store";
}

}  // namespace
