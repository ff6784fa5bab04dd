// The headless display: input routing, stacking, read-back, PNG export.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "View.h"
#include "Window.h"
#include "support/Headless.h"

using halcyra_test::Rgb;

namespace {

// The fixture adds nothing and only gives the suite its name; screen, desktop, Idle, Type,
// ScreenPixel and SavePNG are used below through its base class. Windows handle input on their own
// threads, so a test calls Idle on a window before it reads what that window's pad recorded.
class HeadlessDisplay : public halcyra_test::HeadlessTest {};

// Counts presses and keys; paints its view colour.
class Pad : public BView {
public:
    // The pad is one solid colour, so reading a single screen pixel is enough to tell which pad is
    // on top there.
    explicit Pad(BRect frame, rgb_color color) : BView(frame, "pad", B_FOLLOW_NONE, B_WILL_DRAW) {
        SetViewColor(color);
    }
    void MouseDown(BPoint where) override {
        downs++;
        last = where;
    }
    // The string is built from the pointer and the length, so it does not depend on a closing zero
    // byte.
    void KeyDown(const char *bytes, int32 n) override { keys += std::string(bytes, n); }
    std::atomic<int> downs{0};
    // last and keys, unlike downs, are plain members written on the window's thread. The tests
    // read them only after Idle or Type has returned.
    BPoint last;
    std::string keys;
};

// Logs where the mouse presses it receives land, in its coordinates.
class LoggingWindow : public BWindow {
public:
    explicit LoggingWindow(BRect frame) : BWindow(frame, "pad", B_TITLED_WINDOW, 0) {}
    // Logging happens before the base class picks a view, so a press that lands on no view, or a
    // key with no focus view, is still recorded. The base call must stay, or the pads would get
    // nothing.
    void DispatchMessage(BMessage *m, BHandler *target) override {
        BPoint where;
        if (m->what == B_MOUSE_DOWN && m->FindPoint("where", &where) == B_OK)
            presses.push_back(std::to_string((int)where.x) + "," + std::to_string((int)where.y));
        const char *bytes;
        if (m->what == B_KEY_DOWN && m->FindString("bytes", &bytes) == B_OK) keys += bytes;
        BWindow::DispatchMessage(m, target);
    }
    std::vector<std::string> presses;  // read after Idle
    std::string keys;
};

// Bounds starts at 0,0, so the pad fills the window and a point in the pad has the same
// coordinates as in the window. After AddChild the pad belongs to the window, and the caller keeps
// the pointer only to look at it.
LoggingWindow *window_with_pad(BRect frame, rgb_color color, Pad **pad) {
    auto *w = new LoggingWindow(frame);
    *pad = new Pad(w->Bounds(), color);
    w->AddChild(*pad);
    return w;
}

TEST_F(HeadlessDisplay, PressesGoToTheTopmostWindowUnderThePointerAndActivateIt) {
    Pad *lowPad, *highPad;
    // Rectangles include their last pixel: 0 to 99 is 100 pixels. The two windows share the square
    // from 50 to 99, where the stacking order shows.
    BWindow *low = window_with_pad(BRect(0, 0, 99, 99), {255, 0, 0, 255}, &lowPad);
    BWindow *high = window_with_pad(BRect(50, 50, 149, 149), {0, 255, 0, 255}, &highPad);
    low->Show();
    high->Show();
    ASSERT_TRUE(Idle(low));
    ASSERT_TRUE(Idle(high));
    // Both windows cover 60,60, and high was shown last, so it is the one on top.
    EXPECT_EQ(screen->WindowAt(BPoint(60, 60)), high);
    EXPECT_EQ(ScreenPixel(60, 60), Rgb(0, 255, 0));
    EXPECT_EQ(ScreenPixel(40, 40), Rgb(255, 0, 0));
    EXPECT_EQ(ScreenPixel(160, 160), Rgb(desktop->Get()));
    screen->Click(BPoint(60, 70));
    // This point is left of and above high, which starts at 50,50, so only low can take the press.
    screen->Click(BPoint(10, 20));
    ASSERT_TRUE(Idle(low));
    ASSERT_TRUE(Idle(high));
    EXPECT_EQ(highPad->downs, 1);
    // The press at 60,70 less the window's corner 50,50 gives 10,20. The second click has the same
    // numbers in screen coordinates, but it went to low, as the counts of one press for each pad
    // show.
    EXPECT_EQ(highPad->last, BPoint(10, 20));
    EXPECT_EQ(lowPad->downs, 1);
    EXPECT_EQ(screen->ActiveWindow(), low);
    EXPECT_TRUE(low->IsActive());
    EXPECT_FALSE(high->IsActive());
    EXPECT_EQ(screen->WindowAt(BPoint(60, 60)), low);  // raised by the press
    const char keys[] = {'a', 0};
    // No view has been made focus yet, so this key reaches no pad. That is why lowPad holds "b"
    // and not "ab" further down.
    Type(low, keys);  // the active window's focus view gets keys
    // The window's thread is running, so its focus may only be changed with the window locked.
    low->Lock();
    lowPad->MakeFocus();
    low->Unlock();
    Type(low, "b");
    EXPECT_EQ(lowPad->keys, "b");
    EXPECT_EQ(highPad->keys, "");
    screen->Click(BPoint(500, 500));  // the desktop: nobody
    ASSERT_TRUE(Idle(low));
    EXPECT_EQ(lowPad->downs, 1);
}

TEST_F(HeadlessDisplay, AGrabbingPopupGetsAllInputInItsOwnCoordinates) {
    Pad *mainPad, *menuPad;
    LoggingWindow *main = window_with_pad(BRect(0, 0, 199, 199), {255, 0, 0, 255}, &mainPad);
    LoggingWindow *menu = window_with_pad(BRect(20, 20, 69, 69), {0, 0, 255, 255}, &menuPad);
    // The kind is set before Show, so the window is already a popup when it first appears.
    platform::set_window_kind(menu, platform::WindowKind::Popup, true);
    main->Show();
    ASSERT_TRUE(Idle(main));
    main->Lock();
    // The main window gets a focus view first. Without one, its pad would stay without keys even
    // if the popup failed to take them.
    mainPad->MakeFocus();
    main->Unlock();
    menu->Show();
    ASSERT_TRUE(Idle(menu));
    EXPECT_EQ(ScreenPixel(30, 30), Rgb(0, 0, 255));
    screen->Click(BPoint(150, 150));  // outside the popup: still the popup's
    Type(menu, "k");
    ASSERT_TRUE(Idle(main));
    // 150 less the popup's corner at 20 gives 130, well outside its 50 pixels. The window sees the
    // press, and its pad does not.
    EXPECT_EQ(menu->presses, std::vector<std::string>{"130,130"});
    EXPECT_EQ(menu->keys, "k");
    EXPECT_EQ(menuPad->downs, 0);  // no view of the popup there
    // Idle(main) came before this read, so an empty list means that no press was sent, not that
    // one is still waiting.
    EXPECT_TRUE(main->presses.empty());
    EXPECT_EQ(mainPad->keys, "");
    screen->Click(BPoint(25, 30));
    ASSERT_TRUE(Idle(menu));
    EXPECT_EQ(menuPad->downs, 1);
    // 25,30 less the corner 20,20 gives 5,10, which lies on the pad.
    EXPECT_EQ(menuPad->last, BPoint(5, 10));
    EXPECT_EQ(screen->ActiveWindow(), main);  // a popup is never activated
    // Hiding the popup gives up the input: the next key goes to the main window's focus view, and
    // its red shows again at 30,30.
    menu->Hide();
    Type(main, "m");
    EXPECT_EQ(mainPad->keys, "m");
    EXPECT_EQ(ScreenPixel(30, 30), Rgb(255, 0, 0));
}

TEST_F(HeadlessDisplay, PNGExportHoldsThePixels) {
    Pad *pad;
    // With the last pixel included, 0 to 5 and 0 to 3 make an image of 6 by 4.
    BWindow *w = window_with_pad(BRect(0, 0, 5, 3), {10, 200, 30, 255}, &pad);
    w->Show();
    ASSERT_TRUE(Idle(w));
    std::string path = SavePNG(w, "headless_png_export");
    png_image image{};
    // libpng refuses the image structure unless its version is set; the other fields must start at
    // zero.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    // The format is chosen between the two read calls and makes libpng deliver three bytes a pixel
    // without alpha. PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards: 6 * 4 * 3 =
    // 72 bytes.
    image.format = PNG_FORMAT_RGB;
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(image.height, 4u);
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_EQ(rgb[i], 10);
        ASSERT_EQ(rgb[i + 1], 200);
        ASSERT_EQ(rgb[i + 2], 30);
    }
    std::remove(path.c_str());
    const uint32 one = Rgb(1, 2, 3);
    // A file that cannot be created must come back as a failed result with a reason. Only the
    // start of the reason is compared, so whatever follows the path is free to vary.
    platform::Result<void> refused = platform::headless::write_png("/nonexistent-dir/x.png", &one, 1, 1);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.Reason().rfind("cannot write /nonexistent-dir/x.png", 0), 0u) << refused.Reason();
}

// The presenter hands every event to the sink it was made with, as the X11
// presenter does: windows are keys it never dereferences, so no window, no
// looper and no application is needed to see what it hands over.
TEST(HeadlessPresenterHooks, EveryEventGoesToTheSinkItWasMadeWith) {
    std::vector<std::pair<BWindow *, platform::InputEvent>> got;
    platform::PresenterHooks hooks;
    // The test reads got without waiting, so the presenter has to call the sink before Click, Type
    // and SetScreenSize return.
    hooks.input = [&](BWindow *w, const platform::InputEvent &e) { got.emplace_back(w, e); };
    platform::headless::HeadlessPresenter screen(hooks, 640, 480, B_RGB32);
    BWindow *key = reinterpret_cast<BWindow *>(static_cast<uintptr_t>(0x1000));
    platform::Surface surface;
    surface.width = 100;
    surface.height = 50;
    // The surface matches the frame: 10 to 109 is 100 pixels wide and 20 to 69 is 50 high.
    surface.pixels.assign(100 * 50, 0xff000000u);
    platform::WindowSpec spec;
    spec.frame = BRect(10, 20, 109, 69);
    screen.OpenWindow(key, spec, &surface);
    screen.ShowWindow(key);

    screen.Click(BPoint(15, 30), B_PRIMARY_MOUSE_BUTTON, B_SHIFT_KEY);
    screen.Type("x", B_CONTROL_KEY);
    screen.SetScreenSize(800, 600);

    struct Want {
        uint32 what;
        BPoint where;
        int32 buttons, modifiers, clicks;
        const char *bytes;
    };
    // The order is part of what is checked: the pointer moves, the window is activated, and only
    // then comes the press. Click gives the first four events, Type the next two and SetScreenSize
    // the last. 15,30 less the window's corner 10,20 is the 5,10 expected here.
    const Want wants[] = {
        {B_MOUSE_MOVED, BPoint(5, 10), 0, B_SHIFT_KEY, 0, ""},
        {B_WINDOW_ACTIVATED, BPoint(), 0, 0, 0, ""},
        {B_MOUSE_DOWN, BPoint(5, 10), B_PRIMARY_MOUSE_BUTTON, B_SHIFT_KEY, 1, ""},
        {B_MOUSE_UP, BPoint(5, 10), 0, B_SHIFT_KEY, 0, ""},
        {B_KEY_DOWN, BPoint(), 0, B_CONTROL_KEY, 0, "x"},
        {B_KEY_UP, BPoint(), 0, B_CONTROL_KEY, 0, "x"},
        {B_SCREEN_CHANGED, BPoint(), 0, 0, 0, ""},
    };
    // This has to stop the test on a mismatch, because the loop uses the index of got to read
    // wants.
    ASSERT_EQ(got.size(), std::size(wants));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        const platform::InputEvent &e = got[i].second;
        EXPECT_EQ(got[i].first, key);
        EXPECT_EQ(e.what, wants[i].what);
        EXPECT_EQ(e.where, wants[i].where);
        EXPECT_EQ(e.buttons, wants[i].buttons);
        EXPECT_EQ(e.modifiers, wants[i].modifiers);
        EXPECT_EQ(e.clicks, wants[i].clicks);
        EXPECT_EQ(e.bytes, wants[i].bytes);
    }
    EXPECT_EQ(got[0].second.screenWhere, BPoint(15, 30));
    EXPECT_TRUE(got[1].second.active);
    EXPECT_EQ(got[4].second.rawChar, 'x');
    // The frame names the last pixel, so a screen of 800 by 600 ends at 799,599.
    EXPECT_EQ(got[6].second.frame, BRect(0, 0, 799, 599));
    EXPECT_EQ(got[6].second.mode, (int32)B_RGB32);
    // surface is declared after screen and is therefore destroyed before it. Closing the window
    // here ends its use while the surface still exists.
    screen.CloseWindow(key);
}

}  // namespace
