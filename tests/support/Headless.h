// Headless test fixture: a headless screen with a memory desktop, and a
// BApplication running its loop on a background thread.
//
//   class MyTest : public halcyra_test::HeadlessTest {};
//   TEST_F(MyTest, Draws) {
//       auto *w = new BWindow(BRect(10, 10, 109, 59), "t", B_TITLED_WINDOW, 0);
//       w->AddChild(view);
//       w->Show();
//       ASSERT_TRUE(Idle(w));
//       EXPECT_EQ(Pixel(w, 3, 4), Rgb(255, 0, 0));
//   }
//
// Windows left open are quit by the application when the fixture ends it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "Application.h"
#include "Font.h"
#include "OS.h"
#include "Window.h"
#include "app/DisplayHooks.h"
#include "display/headless/HeadlessPresenter.h"
#include "interface/WindowPrivate.h"
#include "support/Bounded.h"

namespace halcyra_test {

// An application that reports when its loop runs.
class HeadlessApp : public BApplication {
public:
    explicit HeadlessApp(std::promise<void> *ready) : BApplication("application/x-vnd.halcyra-test"), fReady(ready) {}
    void ReadyToRun() override {
        if (fReady) fReady->set_value();
        fReady = nullptr;
    }

private:
    std::promise<void> *fReady;
};

// 0xFFRRGGBB, as the framebuffers hold pixels.
constexpr uint32 Rgb(uint8 r, uint8 g, uint8 b) { return 0xff000000u | ((uint32)r << 16) | ((uint32)g << 8) | b; }
constexpr uint32 Rgb(rgb_color c) { return Rgb(c.red, c.green, c.blue); }

class HeadlessTest : public ::testing::Test {
protected:
    // Override to choose the screen before the application starts.
    virtual int32 ScreenWidth() const { return 1024; }
    virtual int32 ScreenHeight() const { return 768; }
    virtual color_space ScreenSpace() const { return B_RGB32; }

    void SetUp() override {
        // The kit finds and opens its fonts on first use, which under the
        // sanitizers on a loaded machine takes seconds: done here, before a
        // test starts a clock, so that no deadline of a test pays for it (a
        // menu laid out on another thread once did, and missed its 5 s).
        bigtime_t fontsFrom = system_time();
        EXPECT_GT(be_plain_font->StringWidth("Halcyra"), 0);
        if (bigtime_t took = system_time() - fontsFrom; took > 1000000)
            std::fprintf(stderr, "(the fonts took %.1f s to load)\n", took / 1e6);
        screen = platform::headless::install(platform::application_presenter_hooks(), ScreenWidth(), ScreenHeight(),
                                             ScreenSpace());
        desktop = screen->Desktop();
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        fAppDone = false;
        fAppThread = std::thread([this, &ready] {
            auto *app = new HeadlessApp(&ready);
            app->Run();
            delete app;
            fAppDone = true;
        });
        // Nothing can go on without the application, nor can it be stopped:
        // the program ends here, naming the test.
        if (started.wait_for(std::chrono::microseconds(kPatience)) != std::future_status::ready)
            Abandon("the application's loop did not start");
    }

    void TearDown() override { StopApplication(); }

    // Ends the application as a quit request does: its windows are asked,
    // the loop ends, the remaining windows are quit and deleted.
    void StopApplication() {
        if (!fAppThread.joinable()) return;
        be_app->PostMessage(B_QUIT_REQUESTED);
        if (!Eventually([this] { return fAppDone.load(); }, kPatience))
            Abandon("the application did not end after a quit request");
        fAppThread.join();
    }

    // A thread of the test cannot be stopped: the program ends, saying why.
    static void Abandon(const char *why) {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "\n%s.%s: %s within %lld s; aborting\n", test ? test->test_suite_name() : "?",
                     test ? test->name() : "?", why, (long long)(kPatience / 1000000));
        std::fflush(stderr);
        std::abort();
    }

    // Every message posted to the window so far is handled and its updates
    // are on the screen.
    static bool Idle(BWindow *w, bigtime_t timeout = kPatience) { return platform::wait_for_window(w, timeout); }

    // A pixel as the screen shows it (window coordinates); 0 when outside.
    uint32 Pixel(BWindow *w, int32 x, int32 y) const { return screen->WindowPixel(w, x, y); }
    // A pixel of the whole screen.
    uint32 ScreenPixel(int32 x, int32 y) const {
        int32 width = 0, height = 0;
        std::vector<uint32> all = screen->ScreenPixels(&width, &height);
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return all[(size_t)y * width + x];
    }

    // Input at a point of the window, then wait for the window to handle it.
    void Click(BWindow *w, BPoint where, uint32 buttons = B_PRIMARY_MOUSE_BUTTON, int32 modifiers = 0) {
        screen->Click(w->ConvertToScreen(where), buttons, modifiers);
        Idle(w);
    }
    void Type(BWindow *w, const char *bytes, int32 modifiers = 0) {
        screen->Type(bytes, modifiers);
        Idle(w);
    }

    // Polls until pred holds or the timeout passes.
    static bool Eventually(const std::function<bool()> &pred, bigtime_t timeout = kPatience) {
        auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Writes the window as PNG under the build directory, for looking at a
    // failure; returns the path, or why it was not written.
    std::string SavePNG(BWindow *w, const char *name) const {
#ifdef HALCYRA_BUILD_DIR
        std::string path = std::string(HALCYRA_BUILD_DIR) + "/" + name + ".png";
#else
        std::string path = std::string("/tmp/") + name + ".png";
#endif
        platform::Result<void> written = screen->WriteWindowPNG(w, path.c_str());
        return written ? path : "not written: " + written.Reason();
    }

    platform::headless::HeadlessPresenter *screen = nullptr;
    platform::MemoryDesktop *desktop = nullptr;

private:
    std::thread fAppThread;
    std::atomic<bool> fAppDone{false};
};

}  // namespace halcyra_test
