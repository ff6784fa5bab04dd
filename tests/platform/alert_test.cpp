// Alerts on the headless screen: layout, the icon and text, and the ways an
// alert goes away.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Alert.h"
#include "Button.h"
#include "Invoker.h"
#include "Looper.h"
#include "app/AppInternal.h"
#include "support/Headless.h"
#include "support/MessageRecorder.h"

using halcyra_test::Rgb;

namespace {

// The helpers take alerts by pointer, and alerts delete themselves once they close. A test may
// therefore pass a closed alert to OnScreen or Gone, which only compare its address, but must not
// call a method on it.
class AlertTest : public halcyra_test::HeadlessTest {
protected:
    bool OnScreen(BWindow *w) {
        for (BWindow *x : screen->Windows())
            if (x == w) return true;
        return false;
    }
    // Waits until the alert has closed and deleted itself.
    bool Gone(BWindow *w) {
        // Leaving the screen is not enough: a window still in the registered list counts as not
        // yet gone. Both lists are read again on each try.
        return Eventually([&] {
            if (OnScreen(w)) return false;
            for (BWindow *x : platform::registered_windows())
                if (x == w) return false;
            return true;
        });
    }
    // The buttons of an alert, in order; call before it is shown.
    static std::vector<BButton *> Buttons(BAlert *a) {
        std::vector<BButton *> out;
        for (BView *v : platform::window_views(a))
            if (auto *b = dynamic_cast<BButton *>(v)) out.push_back(b);
        return out;
    }
    static BPoint Middle(BView *v) {
        // The result is in screen coordinates, as the simulated mouse expects, and floor puts it
        // on a whole pixel.
        BRect f = v->ConvertToScreen(v->Bounds());
        return BPoint(std::floor((f.left + f.right) / 2), std::floor((f.top + f.bottom) / 2));
    }
};

using Sink = halcyra_test::MessageRecorder;

}  // namespace

TEST_F(AlertTest, ShowsCentredWithTitleIconTextAndButtonThenEnterCloses) {
    auto *alert = new BAlert("À Propos de Halcyra", "Halcyra version 0.1.2\n© 2026\n<x@y>\n\nMerci", "Fermer", nullptr,
                             nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    EXPECT_EQ(alert->CountButtons(), 1);
    EXPECT_STREQ(alert->ButtonLabel(0), "Fermer");
    EXPECT_EQ(alert->ButtonLabel(1), nullptr);
    EXPECT_STREQ(alert->Text(), "Halcyra version 0.1.2\n© 2026\n<x@y>\n\nMerci");
    auto buttons = Buttons(alert);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0]->IsDefault());
    // A frame's width is right minus left, so one is added to count pixels: edges 0 and 74 give a
    // width of 74 but 75 pixels.
    EXPECT_GE(buttons[0]->Frame().Width() + 1, 75);

    EXPECT_EQ(alert->Go(), -1);  // returns at once
    ASSERT_TRUE(Idle(alert));
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(alert, &info));
    EXPECT_EQ(info.spec.kind, platform::WindowKind::Modal);
    EXPECT_EQ(info.spec.title, "À Propos de Halcyra");
    EXPECT_EQ(screen->ActiveWindow(), alert);
    BRect f = info.spec.frame;
    // 511.5 and 383.5 are the middles of 0 to 1023 and 0 to 767; the tolerance of 1 leaves room
    // for a frame placed on whole pixels.
    EXPECT_NEAR((f.left + f.right) / 2, 511.5, 1);
    EXPECT_NEAR((f.top + f.bottom) / 2, 383.5, 1);

    // The info icon: a blue disc with a white mark, left of the text.
    int blue = 0, white = 0;
    // Only exact colours count in this 32 by 32 square, so blended edge pixels are left out and
    // the minimums stay well below the full 1024.
    for (int y = 12; y < 44; ++y)
        for (int x = 18; x < 50; ++x) {
            uint32 p = Pixel(alert, x, y);
            blue += p == Rgb(80, 128, 208);
            white += p == Rgb(255, 255, 255);
        }
    EXPECT_GT(blue, 300);
    EXPECT_GT(white, 30);
    // Five lines of text (one empty): ink in rows of the first and the last.
    auto rowInk = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = 60; x < f.Width(); ++x) n += Pixel(alert, x, y) == Rgb(0, 0, 0);
        return n;
    };
    font_height fh;
    be_plain_font->GetHeight(&fh);
    int step = (int)std::ceil(fh.ascent + fh.descent + fh.leading);
    EXPECT_GT(rowInk(12, 12 + step - 1), 20);
    EXPECT_EQ(rowInk(12 + 3 * step + 1, 12 + 4 * step - 2), 0);  // the empty line
    EXPECT_GT(rowInk(12 + 4 * step, 12 + 5 * step - 1), 10);

    screen->Type("\n");
    EXPECT_TRUE(Gone(alert));
}

TEST_F(AlertTest, ItsButtonAndEscapeCloseIt) {
    auto *clicked =
        new BAlert("Directory not found", "Settings directory not found\nCannot save preferences", "Too Bad");
    // The point is worked out before Go and clicked afterwards, so this relies on the alert having
    // its final position as soon as it is constructed.
    BPoint button = Middle(Buttons(clicked)[0]);
    clicked->Go();
    ASSERT_TRUE(Idle(clicked));
    // A press alone is not an answer.
    screen->MouseDown(button);
    // Without this wait the next check could pass merely because the press had not been handled
    // yet.
    ASSERT_TRUE(Idle(clicked));
    EXPECT_TRUE(OnScreen(clicked));
    screen->MouseUp(button);
    EXPECT_TRUE(Gone(clicked));

    auto *escaped = new BAlert("File write error", "Error while trying to save preferences", "Too Bad");
    escaped->Go();
    ASSERT_TRUE(Idle(escaped));
    screen->Type("\x1b");
    EXPECT_TRUE(Gone(escaped));

    // With two buttons Escape is no answer; Enter takes the default, the last.
    auto *two = new BAlert("t", "two buttons", "Cancel", "Go on");
    auto buttons = Buttons(two);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_FALSE(buttons[0]->IsDefault());
    EXPECT_TRUE(buttons[1]->IsDefault());
    EXPECT_LT(buttons[0]->Frame().right, buttons[1]->Frame().left);
    Sink sink;
    BLooper *looper = new BLooper("alert sink");
    // The sink can receive the answer only as a handler of a running looper, so it is added before
    // Run and before the alert is shown.
    looper->AddHandler(&sink);
    looper->Run();
    EXPECT_EQ(two->Go(new BInvoker(new BMessage('answ'), &sink)), B_OK);
    ASSERT_TRUE(Idle(two));
    screen->Type("\x1b");
    ASSERT_TRUE(Idle(two));
    EXPECT_TRUE(OnScreen(two));
    screen->Type("\n");
    EXPECT_TRUE(Gone(two));
    // The answer is delivered through the sink's own looper, so it may arrive after the alert has
    // gone.
    ASSERT_TRUE(Eventually([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.got[0].what, uint32('answ'));
    // "which" is the index of the chosen button, here 1 for "Go on"; the fallback of -1 makes a
    // missing field fail.
    EXPECT_EQ(sink.got[0].GetInt32("which", -1), 1);
    looper->Lock();
    // The sink lives on the stack, so it is detached, under the looper's lock, before Quit ends
    // the looper.
    looper->RemoveHandler(&sink);
    looper->Quit();
}

TEST_F(AlertTest, SizeFollowsTheText) {
    struct Case {
        const char *text;
    } cases[] = {{"short"},
                 {"one line that is quite a lot longer than the alert's narrowest width would allow for"},
                 {"a\nb\nc\nd\ne\nf\ng"}};
    float minWidth = 1e9f, maxWidth = 0, minHeight = 1e9f, maxHeight = 0;
    for (const Case &c : cases) {
        auto *a = new BAlert("t", c.text, "OK");
        BRect f = a->Frame();
        minWidth = std::min(minWidth, f.Width());
        maxWidth = std::max(maxWidth, f.Width());
        minHeight = std::min(minHeight, f.Height());
        maxHeight = std::max(maxHeight, f.Height());
        // Every line fits beside the icon.
        float widest = 0;
        // Splits the text at newlines: for "a\nb" the first pass measures 1 byte and moves on by
        // 2, the second finds no newline and stops at the terminator.
        for (const char *line = c.text; *line;) {
            const char *end = strchr(line, '\n');
            int32 n = end ? int32(end - line) : int32(strlen(line));
            widest = std::max(widest, be_plain_font->StringWidth(line, n));
            line += n + (end ? 1 : 0);
        }
        EXPECT_GE(f.Width() + 1, 60 + widest) << c.text;
        // This alert was never shown, so nothing will close it; Quit, called with the window
        // locked, disposes of it instead of delete.
        a->Lock();
        a->Quit();
    }
    // Strict comparisons: they fail if all three texts gave alerts of one width or one height.
    EXPECT_GT(maxWidth, minWidth);
    EXPECT_GT(maxHeight, minHeight);
}
