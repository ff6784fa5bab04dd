// The colour slider: its picture, its keys, its own SetValue, and the mouse
// poller that follows a drag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <OS.h>
#include <Window.h>

#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Depth.h"
#include "support/Headless.h"
#include "support/MainWindowProbe.h"
#include "ui/SHColorControl.h"

namespace {

constexpr uint32 kDark = 0xFF707070, kLight = 0xFFFFFFFF, kMedium = 0xFFE0E0E0, kBlue = 0xFF0000FF;
constexpr uint32 kWhite = 0xFFFFFFFF;
const BPoint kSliderAt(10, 10);  // in the window
const BRect kHostFrame(200, 150, 259, 329);

// A window holding one slider, recording the 'colo' messages it gets and
// the slider's value at the time each is handled.
class Host : public BWindow {
public:
    Host(int32 index, int32 value)
        : BWindow(kHostFrame, "host", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, B_NOT_RESIZABLE) {
        slider = new SHColorControl(kSliderAt, index);
        slider->SetValue(value);
        AddChild(slider);
    }
    void MessageReceived(BMessage *message) override {
        if (message->what == 'colo') {
            int32 i = -1;
            message->FindInt32("color", &i);
            indices.push_back(i);
            seen.push_back(slider->Value());
            colo.fetch_add(1);
            return;
        }
        BWindow::MessageReceived(message);
    }
    SHColorControl *slider;
    std::atomic<int32> colo{0};
    std::vector<int32> indices;  // written on the window's thread
    std::vector<int32> seen;
};

class SliderTest : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        probe::create_program_semaphores();
        if (!ColorRamp[0][0]) {
            create_color_ramps();
            fill_color_ramps();
        }
        relaxed_store(internaldepth, 3);
    }
    void TearDown() override {
        CloseHost();
        HeadlessTest::TearDown();
    }
    void CloseHost() {
        Release(BPoint(0, 0));
        if (host) Close(host);
        host = nullptr;
    }
    void Press(BPoint screenPoint) { screen->MouseDown(screenPoint, B_PRIMARY_MOUSE_BUTTON); }
    void MoveHeld(BPoint screenPoint) { screen->MouseMove(screenPoint); }
    void Release(BPoint screenPoint) { screen->MouseUp(screenPoint); }

    Host *Open(int32 index, int32 value) {
        host = new Host(index, value);
        host->Show();
        return host;
    }
    static void Close(Host *h) {
        h->Lock();
        h->Quit();
    }
    // The slider's pixels, 16 x 132, row by row.
    std::vector<uint32> SliderPixels() {
        EXPECT_TRUE(Idle(host));
        std::vector<uint32> px;
        for (int32 y = 0; y < 132; y++)
            for (int32 x = 0; x < 16; x++) px.push_back(Pixel(host, (int32)kSliderAt.x + x, (int32)kSliderAt.y + y));
        return px;
    }
    // The slider's point (x, y) on the screen.
    static BPoint OnScreen(float x, float y) {
        return BPoint(kHostFrame.left + kSliderAt.x + x, kHostFrame.top + kSliderAt.y + y);
    }
    bool WaitFor(std::function<bool()> done, int32 ms = 3000) { return Eventually(done, ms * 1000); }
    int32 Value() {
        host->Lock();
        int32 v = host->slider->Value();
        host->Unlock();
        return v;
    }

    Host *host = nullptr;
};

uint32 ramp_pixel(int32 channel, int32 x, int32 y) {
    const BBitmap *b = ColorRamp[channel][3];
    const uint8 *p = (const uint8 *)b->Bits() + y * b->BytesPerRow() + 4 * x;
    return 0xFF000000u | (uint32)p[2] << 16 | (uint32)p[1] << 8 | p[0];
}

// The sunken bevel: dark top and left edges, light bottom and right edges,
// medium grey where they meet at the top right and bottom left.
uint32 bevel(int32 x, int32 y) {
    if (y == 0) return x < 15 ? kDark : kMedium;
    if (x == 15) return kLight;
    if (x == 0) return y <= 130 ? kDark : kMedium;
    if (y == 131) return kLight;
    if (y == 1) return x <= 13 ? kDark : kMedium;
    if (x == 1) return y <= 129 ? kDark : kMedium;
    return kLight;  // x == 14 or y == 130
}

struct LineCase {
    int32 value;
    int32 row;
};

TEST_F(SliderTest, GradientValueLineAndBevel) {
    const LineCase cases[] = {{0, 129}, {1, 129}, {254, 2}, {255, 2}, {100, 79}, {37, 111}};
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.value);
        Open(5, c.value);  // channel 2, blue
        std::vector<uint32> px = SliderPixels();
        int32 bad = 0;
        for (int32 y = 0; y < 132 && bad < 5; y++)
            for (int32 x = 0; x < 16 && bad < 5; x++) {
                bool inside = x >= 2 && x <= 13 && y >= 2 && y <= 129;
                uint32 want = !inside ? bevel(x, y) : y == c.row ? kWhite : ramp_pixel(2, x - 2, y - 2);
                uint32 got = px[y * 16 + x];
                if (got != want) {
                    bad++;
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got << " not " << want;
                }
            }
        CloseHost();
    }
}

TEST_F(SliderTest, FocusFrameIsBlueAndTwoPixelsWide) {
    Open(0, 128);
    host->Lock();
    host->slider->MakeFocus(true);
    host->Unlock();
    std::vector<uint32> px = SliderPixels();
    for (int32 y = 0; y < 132; y++)
        for (int32 x = 0; x < 16; x++) {
            bool frame = x < 2 || x > 13 || y < 2 || y > 129;
            if (frame) {
                ASSERT_EQ(px[y * 16 + x], kBlue) << "(" << x << ", " << y << ")";
            }
        }
    // The gradient and the line are still there.
    EXPECT_EQ(px[65 * 16 + 5], kWhite);
    EXPECT_EQ(px[10 * 16 + 5], ramp_pixel(0, 3, 8));

    host->Lock();
    host->slider->MakeFocus(false);
    host->Unlock();
    px = SliderPixels();
    EXPECT_EQ(px[0], kDark);
    EXPECT_EQ(px[131 * 16 + 8], kLight);
}

// A view that draws a bitmap, to show what the platform makes of it.
class BitmapView : public BView {
public:
    BitmapView(BRect frame, const BBitmap *b) : BView(frame, "", B_FOLLOW_NONE, B_WILL_DRAW), bitmap(b) {}
    void Draw(BRect) override { DrawBitmap(bitmap, BPoint(0, 0)); }
    const BBitmap *bitmap;
};

TEST_F(SliderTest, UsesTheRampOfItsChannelAtTheCurrentDepth) {
    relaxed_store(internaldepth, 2);
    Open(4, 255);  // channel 1, green; the line on row 2
    host->Lock();
    host->AddChild(new BitmapView(BRect(30, 10, 41, 137), ColorRamp[1][2]));
    host->Unlock();
    std::vector<uint32> px = SliderPixels();
    for (int32 y = 1; y < 128; y++)
        for (int32 x = 0; x < 12; x++)
            ASSERT_EQ(px[(y + 2) * 16 + x + 2], Pixel(host, 30 + x, 10 + y)) << x << ", " << y;
}

TEST_F(SliderTest, SetValueNotifiesOnlyOnChange) {
    Open(7, 50);
    relaxed_store(ticks, 77);
    host->Lock();
    host->slider->SetValue(50);
    host->Unlock();
    // A message SetValue posted would be handled by now.
    ASSERT_TRUE(Idle(host));
    EXPECT_EQ(host->colo.load(), 0);
    EXPECT_EQ(relaxed_load(ticks), 77);

    host->Lock();
    host->slider->SetValue(51);
    host->Unlock();
    ASSERT_TRUE(WaitFor([&] { return host->colo.load() == 1; }));
    EXPECT_EQ(relaxed_load(ticks), 0);
    host->Lock();
    EXPECT_EQ(host->indices, std::vector<int32>{7});
    EXPECT_EQ(host->seen, std::vector<int32>{51}) << "the handler sees the new value";
    host->Unlock();
}

TEST_F(SliderTest, ValueSetBeforeAttachingReachesNobody) {
    relaxed_store(ticks, 9);
    Open(3, 200);
    ASSERT_TRUE(Idle(host));
    EXPECT_EQ(host->colo.load(), 0);
    EXPECT_EQ(Value(), 200);
    EXPECT_EQ(relaxed_load(ticks), 0) << "a changed value still resets ticks";
}

struct KeyCase {
    int32 start;
    char key;
    int32 expect;
};

TEST_F(SliderTest, ArrowKeysStepByTwoWithinRange) {
    const KeyCase cases[] = {
        {254, B_UP_ARROW, 254}, {255, B_UP_ARROW, 255}, {253, B_UP_ARROW, 255}, {100, B_UP_ARROW, 102},
        {0, B_DOWN_ARROW, 0},   {1, B_DOWN_ARROW, 1},   {2, B_DOWN_ARROW, 0},   {100, B_DOWN_ARROW, 98},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.key == B_UP_ARROW ? " up" : " down"));
        Open(0, c.start);
        host->Lock();
        char bytes[2] = {c.key, 0};
        host->slider->KeyDown(bytes, 1);
        host->Unlock();
        int32 want = c.expect == c.start ? 0 : 1;
        if (want)
            ASSERT_TRUE(WaitFor([&] { return host->colo.load() == 1; }));
        else
            ASSERT_TRUE(Idle(host));  // a message the key posted would be handled by now
        EXPECT_EQ(host->colo.load(), want);
        EXPECT_EQ(Value(), c.expect);
        CloseHost();
    }
}

struct RowCase {
    float y;  // in the slider
    int32 expect;
};

TEST_F(SliderTest, ClickSetsTheValueUnderThePointer) {
    const RowCase cases[] = {
        {2, 255}, {3, 253}, {64, 131}, {129, 1}, {130, 0}, {131, 0}, {0, 255}, {1, 255},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.y);
        Open(2, 100);
        Press(OnScreen(5, c.y));
        ASSERT_TRUE(WaitFor([&] { return host->colo.load() >= 1; }));
        Release(OnScreen(5, c.y));
        EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; })) << "the poller ends";
        EXPECT_EQ(Value(), c.expect);
        EXPECT_EQ(host->colo.load(), 1);
        CloseHost();
    }
}

TEST_F(SliderTest, DragFollowsThePointerBeyondTheSlider) {
    Open(1, 100);
    Press(OnScreen(5, 64));
    ASSERT_TRUE(WaitFor([&] { return Value() == 131; }));
    // Above the slider, and sideways: x is ignored.
    MoveHeld(OnScreen(-40, -60));
    ASSERT_TRUE(WaitFor([&] { return Value() == 255; }));
    // Below it, out of the window.
    MoveHeld(OnScreen(90, 400));
    ASSERT_TRUE(WaitFor([&] { return Value() == 0; }));
    // Released at another row: the position at the release is not applied.
    Release(OnScreen(5, 10));
    EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; }));
    EXPECT_EQ(Value(), 0);
    EXPECT_EQ(host->colo.load(), 3);
}

TEST_F(SliderTest, HoldingStillSendsOneMessageAndReleaseEndsThePoller) {
    Open(8, 100);
    Press(OnScreen(5, 40));
    ASSERT_TRUE(WaitFor([&] { return host->colo.load() >= 1; }));
    snooze(200000);  // a dozen steps of the poller, held still: none may send a message
    EXPECT_EQ(host->colo.load(), 1);
    EXPECT_EQ(Value(), 179);
    EXPECT_GE(find_thread("Mouse Poller"), 0);

    Release(OnScreen(5, 40));
    EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; }, 500));

    // The next press starts a new poller.
    Press(OnScreen(5, 129));
    ASSERT_TRUE(WaitFor([&] { return Value() == 1; }));
    Release(OnScreen(5, 129));
    EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; }));
}

// Closing the window while its slider is dragged: with the window locked
// by the closing thread the poller may hold mpsem and wait for the lock,
// sleep, or wait for mpsem. Every case must end, with the poller gone.
TEST_F(SliderTest, ClosingDuringADragNeverHangs) {
    for (int32 round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Host *h = new Host(round % 27, 100);
        h->Show();
        host = h;
        Press(OnScreen(5, 20 + round));
        ASSERT_TRUE(WaitFor([&] { return h->colo.load() >= 1; }));
        if (round % 3 == 1)  // a second press while the poller runs
            Press(OnScreen(5, 90));
        auto closed = std::async(std::launch::async, [h, round] {
            h->Lock();
            snooze((round % 4) * 9000);  // the poller wakes and waits for the lock
            h->Quit();
        });
        if (closed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "closing the window hung";
            std::_Exit(1);
        }
        host = nullptr;
        EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; }, 1000));
        Release(BPoint(0, 0));
    }
}

// A window with two sliders side by side, for two drags at once.
class TwoSliders : public BWindow {
public:
    TwoSliders() : BWindow(kHostFrame, "two", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, B_NOT_RESIZABLE) {
        first = new SHColorControl(kSliderAt, 0);
        second = new SHColorControl(kSliderAt + BPoint(20, 0), 1);
        first->SetValue(100);
        second->SetValue(100);
        AddChild(first);
        AddChild(second);
    }
    int32 Value(SHColorControl *slider) {
        Lock();
        int32 v = slider->Value();
        Unlock();
        return v;
    }
    SHColorControl *first;
    SHColorControl *second;
};

// A second button pressed on a second slider while the first is dragged
// starts a second poller; both follow the pointer. Closing the window then
// removes the first slider while the second's poller may hold mpsem and
// wait for the window's lock: that poller steps aside, and the close ends.
TEST_F(SliderTest, ClosingDuringTwoDragsNeverHangs) {
    for (int32 round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        auto *w = new TwoSliders();
        w->Show();
        Press(OnScreen(5, 64));
        ASSERT_TRUE(WaitFor([&] { return w->Value(w->first) == 131; }));
        screen->MouseDown(OnScreen(25, 20 + round), B_SECONDARY_MOUSE_BUTTON);
        const int32 second = 259 - 2 * (20 + round);
        ASSERT_TRUE(WaitFor([&] { return w->Value(w->second) == second; }));
        EXPECT_TRUE(WaitFor([&] { return w->Value(w->first) == second; })) << "both pollers follow the pointer";
        auto closed = std::async(std::launch::async, [w, round] {
            w->Lock();
            snooze((round % 4) * 9000);  // both pollers wake and wait
            w->Quit();
        });
        if (closed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "closing the window hung";
            std::_Exit(1);
        }
        EXPECT_TRUE(WaitFor([&] { return find_thread("Mouse Poller") < 0; }, 1000));
        Release(BPoint(0, 0));
    }
}

}  // namespace
