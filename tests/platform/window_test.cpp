// Windows on the headless screen: updates, view colours, input dispatch,
// focus, quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Screen.h"
#include "View.h"
#include "Window.h"
#include "support/Headless.h"

using halcyra_test::Rgb;

namespace {

class WindowTest : public halcyra_test::HeadlessTest {};

// A view that fills a rectangle in its high colour and counts its draws.
class Swatch : public BView {
public:
    Swatch(BRect frame, rgb_color fill, uint32 flags = B_WILL_DRAW)
        : BView(frame, "swatch", B_FOLLOW_NONE, flags), fFill(fill) {}
    void Draw(BRect update) override {
        draws++;
        updates.push_back(update);
        SetHighColor(fFill);
        FillRect(BRect(1, 1, 2, 2));
    }
    std::atomic<int> draws{0};
    std::vector<BRect> updates;

private:
    rgb_color fFill;
};

TEST_F(WindowTest, ShownWindowPresentsItsViews) {
    auto *w = new BWindow(BRect(100, 50, 139, 79), "one", B_TITLED_WINDOW, B_NOT_RESIZABLE);
    auto *outer = new BView(BRect(0, 0, 39, 29), "outer", B_FOLLOW_NONE, B_WILL_DRAW);
    outer->SetViewColor(224, 224, 224);
    auto *inner = new Swatch(BRect(10, 5, 19, 14), {255, 0, 0, 255});
    inner->SetViewColor(0, 0, 255);
    outer->AddChild(inner);
    w->AddChild(outer);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 0, 0), Rgb(224, 224, 224));
    EXPECT_EQ(Pixel(w, 10, 5), Rgb(0, 0, 255));
    EXPECT_EQ(Pixel(w, 11, 6), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 12, 7), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 13, 8), Rgb(0, 0, 255));
    EXPECT_EQ(Pixel(w, 20, 5), Rgb(224, 224, 224));
    // On the screen at the window's frame, over the desktop colour.
    EXPECT_EQ(ScreenPixel(111, 56), Rgb(255, 0, 0));
    rgb_color desk = desktop->Get();
    EXPECT_EQ(ScreenPixel(99, 50), Rgb(desk));
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(w, &info));
    EXPECT_FALSE(info.spec.resizable);
    EXPECT_EQ(info.spec.kind, platform::WindowKind::Titled);
    EXPECT_EQ(info.spec.title, "one");
    EXPECT_EQ(screen->ActiveWindow(), w);
}

}  // namespace
