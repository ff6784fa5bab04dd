// Building the main window: frames, texts, the panel in view, the sliders'
// values and enabling, the depth, and the release of the two workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Box.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "render/Depth.h"
#include "support/Headless.h"
#include "support/MainWindowProbe.h"
#include "ui/SHMainWindow.h"
#include "ui/SHScreenView.h"
#include "ui/Strings.h"

namespace {

class MainWindowTest : public probe::MainWindowFixture {
protected:
    void TearDown() override {
        Close();
        language = 0;
        probe::MainWindowFixture::TearDown();
    }
    void Build(int32 m, rgb_color six = {10, 20, 30, 0}, rgb_color eighteen = {21, 40, 61, 0}) {
        relaxed_store(mode, m);
        c0 = {40, 50, 60, 0};
        c6 = six;
        c12 = {255, 201, 100, 0};
        c18 = eighteen;
        Show();
    }
};

TEST_F(MainWindowTest, ModeDecidesTheButtonThePanelAndTheEnabledSliders) {
    for (int32 m = 2; m <= 4; m++) {
        SCOPED_TRACE(m);
        Build(m);
        ASSERT_EQ(probe->CountSliders(), 27);
        window->Lock();
        for (int32 n = 2; n <= 4; n++)
            EXPECT_EQ(langitem.radio[n - 2]->Value(), n == m ? B_CONTROL_ON : B_CONTROL_OFF) << n;
        window->Unlock();
        EXPECT_EQ(probe->ScrollX(), (m - 2) * 372.0f);
        EXPECT_EQ(probe->EnabledSliders(), probe::panel_range(m));
        // The first slider of the panel in view stands at window x 68, 22
        // or 114 (panel at 10, its first group at 58, 12 or 104): its
        // top-left bevel pixel is dark grey there.
        const float firstX[5] = {0, 0, 10 + 104, 10 + 58, 10 + 12};
        EXPECT_EQ(Pixel(window, (int32)firstX[m], 39 + 10 + 12), 0xFF707070u);
        Close();
    }
}

TEST_F(MainWindowTest, FirstLabelOfTheFourColourPanelIsDrawnUnderItsSliders) {
    Build(4);
    ASSERT_TRUE(Idle(window));
    // The label (12, 150)-(63, 161) of the panel at 10 in view, 49 down.
    const BRect label(10 + 12, 49 + 150, 10 + 63, 49 + 161);
    const uint32 ground = Pixel(window, (int32)label.left, (int32)label.top - 1);
    int32 ink = 0;
    for (int32 y = (int32)label.top; y <= (int32)label.bottom; y++)
        for (int32 x = (int32)label.left; x <= (int32)label.right; x++) ink += Pixel(window, x, y) != ground;
    EXPECT_GT(ink, 20) << "\"midnight\" is drawn in the label";
    // Nothing of it spills into the gap before the next group (x 64-103).
    for (int32 y = (int32)label.top; y <= (int32)label.bottom; y++)
        for (int32 x = (int32)label.right + 1; x < 10 + 104; x++)
            ASSERT_EQ(Pixel(window, x, y), ground) << x << ", " << y;
}

TEST_F(MainWindowTest, AClickReachesTheSliderInViewThroughTheScrolledContainer) {
    for (int32 m = 2; m <= 4; m++) {
        SCOPED_TRACE(m);
        Build(m);
        // The first slider of the panel in view; row 64 gives 131.
        const float firstX[5] = {0, 0, 10 + 104, 10 + 58, 10 + 12};
        const int32 first[5] = {0, 0, 0, 6, 15};
        BPoint at = window->ConvertToScreen(BPoint(firstX[m] + 5, 61 + 64));
        screen->MouseDown(at, B_PRIMARY_MOUSE_BUTTON);
        EXPECT_TRUE(Eventually([&] { return probe->Value(first[m]) == 131; })) << probe->Value(first[m]);
        screen->MouseUp(at);
        ASSERT_TRUE(Eventually([&] { return find_thread("Mouse Poller") < 0; }));
        EXPECT_EQ(c0.red, 131);
        Close();
    }
}

TEST_F(MainWindowTest, PickingARadioButtonSwitchesThePanel) {
    Build(3);
    // The buttons stand at x 7, 107 and 207 in the mode box at (10, 10).
    const struct {
        float x;
        int32 mode;
    } picks[] = {{217 + 6, 4}, {17 + 6, 2}, {117 + 6, 3}};
    for (const auto &p : picks) {
        SCOPED_TRACE(p.mode);
        Click(window, BPoint(p.x, 16 + 5));
        ASSERT_TRUE(probe->Drain());
        EXPECT_EQ(relaxed_load(mode), p.mode);
        EXPECT_EQ(probe->ScrollX(), (p.mode - 2) * 372.0f);
        EXPECT_EQ(probe->EnabledSliders(), probe::panel_range(p.mode));
        window->Lock();
        for (int32 n = 2; n <= 4; n++)
            EXPECT_EQ(langitem.radio[n - 2]->Value(), n == p.mode ? B_CONTROL_ON : B_CONTROL_OFF) << n;
        window->Unlock();
    }
}

// A slider with the focus whose panel a mode change takes out of view and
// disables: the keys no longer reach it. In mode 3 they would break the rule
// that 6 AM and 6 PM are one colour, since the slider edits by its own
// panel's rule.
TEST_F(MainWindowTest, AModeChangeTakesTheFocusFromTheSliderOfThePanelItHides) {
    Build(4, {100, 0, 0, 0}, {100, 0, 0, 0});
    auto focus = [&] {
        window->Lock();
        BView *f = window->CurrentFocus();
        window->Unlock();
        return f;
    };
    // Tab into the four-colour panel up to the red slider of sunrise.
    const char tab[] = {B_TAB, 0};
    for (int32 n = 0; n < 40 && focus() != probe->Slider(18); n++) Type(window, tab);
    ASSERT_EQ(focus(), probe->Slider(18));
    // The "3 colors" button.
    Click(window, BPoint(117 + 6, 16 + 5));
    ASSERT_TRUE(probe->Drain());
    ASSERT_EQ(relaxed_load(mode), 3);
    EXPECT_EQ(focus(), nullptr);
    const char up[] = {B_UP_ARROW, 0};
    for (int32 n = 0; n < 5; n++) Type(window, up);
    ASSERT_TRUE(probe->Drain());
    EXPECT_EQ(probe->Value(18), 100);
    EXPECT_EQ(std::vector<int>({c6.red, c6.green, c6.blue}), std::vector<int>({100, 0, 0}));
    EXPECT_EQ(std::vector<int>({c18.red, c18.green, c18.blue}), std::vector<int>({100, 0, 0}));
}

TEST_F(MainWindowTest, FramesAndTitle) {
    Build(4);
    window->Lock();
    EXPECT_EQ(window->Frame(), BRect(100, 100, 471, 365));
    EXPECT_STREQ(window->Title(), "Halcyra");
    EXPECT_EQ(window->Look(), B_TITLED_WINDOW_LOOK);
    EXPECT_EQ(window->Flags() & (B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_ANCHORED_ON_ACTIVATE),
              (uint32)(B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_ANCHORED_ON_ACTIVATE));
    // The first label of the four-colour panel spans its three sliders.
    EXPECT_EQ(langitem.label[2]->Frame(), BRect(12, 150, 63, 161));
    EXPECT_EQ(langitem.label[2]->Parent()->Frame(), BRect(754, 10, 1105, 177));
    EXPECT_EQ(probe->Slider(15)->Frame(), BRect(12, 12, 27, 143));
    EXPECT_EQ(probe->Slider(17)->Frame(), BRect(48, 12, 63, 143));
    EXPECT_EQ(probe->Slider(26)->Frame(), BRect(324, 12, 339, 143));
    EXPECT_EQ(probe->Slider(0)->Frame(), BRect(104, 12, 119, 143));
    EXPECT_EQ(langitem.label[2]->Alignment(), B_ALIGN_CENTER);
    EXPECT_EQ(scrview->Frame(), BRect(327, 10, 361, 38));
    EXPECT_EQ(probe->SlideView()->Frame(), BRect(0, 39, 1115, 226));
    window->Unlock();
}

// On a screen too small for the window at (100, 100), the window moves left
// and up just enough to end at the screen's right and bottom edges, never
// past its top-left corner; its picture is the same.
TEST_F(MainWindowTest, ASmallScreenShowsAsMuchOfTheWindowAsItCan) {
    // The window's pixels but the preview strip's (17, 234)-(354, 248): no
    // drawer fills its bitmaps here, whose memory is left as it was found.
    auto picture = [this] {
        EXPECT_TRUE(Idle(window));
        std::vector<uint32> px;
        for (int32 y = 0; y < 266; y++)
            for (int32 x = 0; x < 372; x++)
                if (!BRect(17, 234, 354, 248).Contains(BPoint(x, y))) px.push_back(Pixel(window, x, y));
        return px;
    };
    Build(3);
    const std::vector<uint32> usual = picture();
    Close();

    const struct {
        int32 width, height;
        BRect frame;
    } cases[] = {
        {1024, 768, BRect(100, 100, 471, 365)}, {472, 366, BRect(100, 100, 471, 365)},  // just fits
        {471, 366, BRect(99, 100, 470, 365)},   {400, 300, BRect(28, 34, 399, 299)},
        {800, 300, BRect(100, 34, 471, 299)},   {320, 200, BRect(0, 0, 371, 265)},  // smaller than the window
        {320, 600, BRect(0, 100, 371, 365)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        screen->SetScreenSize(c.width, c.height);
        Build(3);
        window->Lock();
        EXPECT_EQ(window->Frame(), c.frame);
        window->Unlock();
        EXPECT_TRUE(picture() == usual) << "the window's picture differs";
        Close();
    }
}

TEST_F(MainWindowTest, SlidersStartAtTheirKeyColoursWithoutSendingColo) {
    relaxed_store(ticks, 999);
    int32 before = probe::MainWindowProbe::SemCount(blsem);
    int32 ccBefore = probe::MainWindowProbe::SemCount(ccsem);
    Build(3);
    // Groups of three, red, green, blue: midnight and noon of the 2-colour
    // panel; midnight, 6 AM, noon of the 3-colour one; midnight, sunrise,
    // noon, sunset of the 4-colour one.
    const std::vector<int32> shown = {40, 50, 60, 255, 201, 100,                 //
                                      40, 50, 60, 10,  20,  30,  255, 201, 100,  //
                                      40, 50, 60, 10,  20,  30,  255, 201, 100, 21, 40, 61};
    EXPECT_EQ(probe->Values(), shown);
    // blsem released once by the build itself; a handled 'colo' would
    // release it again.
    EXPECT_EQ(probe::MainWindowProbe::SemCount(blsem), before + 1);
    EXPECT_EQ(probe::MainWindowProbe::SemCount(ccsem), ccBefore + 1);
    EXPECT_TRUE(relaxed_load(data_avail));
    EXPECT_EQ(relaxed_load(ticks), 0) << "the values that differ from 0 reset ticks";
}

struct Texts {
    int32 lang;
    const char *radio[3];
    const char *labels[9];  // slots 4 to 12
};

TEST_F(MainWindowTest, TextsInTheStartLanguage) {
    const Texts cases[] = {
        {0,
         {"2 colors", "3 colors", "4 colors"},
         {"midnight", "midnight", "midnight", "noon", "noon", "noon", "6:00", "sunrise", "sunset"}},
        {1,
         {"2 couleurs", "3 couleurs", "4 couleurs"},
         {"minuit", "minuit", "minuit", "midi", "midi", "midi", "6 heures", "matin", "soir"}},
        {2,
         {"2 kleuren", "3 kleuren", "4 kleuren"},
         {"nacht", "nacht", "nacht", "middag", "middag", "middag", "6 uur", "morgen", "avond"}},
    };
    for (const Texts &c : cases) {
        SCOPED_TRACE(c.lang);
        language = c.lang;
        Build(2);
        window->Lock();
        EXPECT_STREQ(window->Title(), "Halcyra");
        for (int32 k = 0; k < 3; k++) EXPECT_STREQ(langitem.radio[k]->Label(), c.radio[k]);
        for (int32 k = 0; k < 9; k++) EXPECT_STREQ(langitem.label[k]->Text(), c.labels[k]) << "slot " << k + 4;
        window->Unlock();
        Close();
    }
    // The slots follow the panels: 4, 5, 6 are the midnight labels of the
    // 2-, 3- and 4-colour panels.
    Build(2);
    window->Lock();
    EXPECT_EQ(langitem.label[0]->Frame(), BRect(104, 150, 155, 161));
    EXPECT_EQ(langitem.label[1]->Frame(), BRect(58, 150, 109, 161));
    EXPECT_EQ(langitem.label[3]->Frame(), BRect(196, 150, 247, 161));
    EXPECT_EQ(langitem.label[6]->Frame(), BRect(150, 150, 201, 161));
    EXPECT_EQ(langitem.label[8]->Frame(), BRect(288, 150, 339, 161));
    window->Unlock();
}

TEST_F(MainWindowTest, DepthFollowsTheScreen) {
    screen->SetColorSpace(B_RGB16);
    relaxed_store(internaldepth, 0);
    Build(3);
    EXPECT_EQ(relaxed_load(internaldepth), 2);
    window->Lock();
    window->ScreenChanged(BRect(0, 0, 639, 479), B_RGB15);
    window->Unlock();
    EXPECT_EQ(relaxed_load(internaldepth), 1);
}

}  // namespace
