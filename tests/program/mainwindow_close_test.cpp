// Closing the main window while both worker threads and a drag are busy:
// the whole program runs in-process on the headless display, and the
// window's views must outlive every thread that can reach them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <unistd.h>

#include <OS.h>
#include <Window.h>

#include "app/DisplayHooks.h"
#include "app/SHApplication.h"
#include "display/headless/HeadlessPresenter.h"
#include "render/Preview.h"
#include "support/WaitUntil.h"
#include "threads/BitmapDrawer.h"
#include "ui/SHMainWindow.h"
#include "ui/Strings.h"

namespace {

TEST(MainWindowCloseTest, ClosingWhileTheWorkersAndAPollerRunEndsCleanly) {
    platform::headless::HeadlessPresenter *screen =
        platform::headless::install(platform::application_presenter_hooks());
    std::string dir = testing::TempDir() + "halcyra-close-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    auto app = std::async(std::launch::async, [] { SHApplication application; });

    // The window as the display knows it, once shown.
    BWindow *window = nullptr;
    halcyra_test::wait_until([&] {
        for (BWindow *w : screen->Windows()) {
            platform::headless::HeadlessPresenter::WindowInfo info;
            if (screen->Info(w, &info) && info.shown && info.spec.title == "Halcyra") window = w;
        }
        return window != nullptr;
    });
    if (!window) {
        // Returning would leave the future's destructor waiting for a
        // program nobody ends.
        ADD_FAILURE() << "the main window never showed";
        std::_Exit(1);
    }
    // The first preview comes once the drawer has been let go.
    halcyra_test::wait_until([] { return preview_passes.load() > 0; });
    EXPECT_GT(preview_passes.load(), 0);

    // A drag on the first slider of the panel in view (mode 3 by default):
    // the poller steps, every change re-renders the preview and resets the
    // Color Changer, which repaints the miniature as the desktop moves.
    const BPoint slider(100 + 10 + 58 + 5, 100 + 39 + 10 + 12);
    screen->MouseDown(BPoint(slider.x, slider.y + 10), B_PRIMARY_MOUSE_BUTTON);
    for (int32 k = 0; k < 40; k++) {
        screen->MouseMove(BPoint(slider.x, slider.y + 10 + 3 * k));
        screen->Desktop()->Set({uint8(k * 5), 0, 0, 255});  // another program
        snooze(7000);                                       // the drag's pace: a move every 7 ms
    }

    EXPECT_GE(find_thread("Mouse Poller"), 0) << "the drag is still followed";
    // The window's close box, mid-drag.
    window->PostMessage(B_QUIT_REQUESTED);
    if (app.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the program did not end";
        std::_Exit(1);
    }
    screen->MouseUp(slider);
    EXPECT_LT(find_thread("Mouse Poller"), 0);
    EXPECT_LT(find_thread("Color Changer"), 0);
    EXPECT_LT(find_thread("Bitmap Drawer"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/Halcyra settings")) << "saved at the quit";
    std::filesystem::remove_all(dir);
}

}  // namespace
