// Invokers and the controls of the interface kit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Box.h"
#include "Button.h"
#include "Invoker.h"
#include "Looper.h"
#include "OS.h"
#include "RadioButton.h"
#include "StringView.h"
#include "View.h"
#include "Window.h"
#include "support/Headless.h"
#include "support/MessageRecorder.h"

using halcyra_test::Rgb;

namespace {

using Recorder = halcyra_test::MessageRecorder;

// Quit has to be called with the looper locked, and it ends the thread and deletes the looper.
// That is why the looper is made with new, held by a bare pointer and has no delete here.
struct RunningLooper {
    BLooper *looper = new BLooper("invoke target");
    RunningLooper() { looper->Run(); }
    ~RunningLooper() {
        looper->Lock();
        looper->Quit();
    }
};

}  // namespace

// The order of locking is what this test rests on. The looper stays locked from before AddHandler
// until the first checks are done, so a count of zero right after Invoke shows that the message
// was queued and not handled on the spot.
TEST(Invoker, DeliversACopyLaterOnTheTargetsThread) {
    RunningLooper run;
    Recorder target;
    run.looper->Lock();
    run.looper->AddHandler(&target);
    // The invoker takes ownership of this message and deletes it. The bare pointer is kept so that
    // the message can be changed behind the invoker's back further down.
    BMessage *message = new BMessage('ncol');
    message->AddInt32("colors", 3);
    BInvoker invoker(message, &target);
    // While this thread holds the looper's lock the target cannot run: the
    // message waits in the queue instead of being handled inside Invoke.
    EXPECT_EQ(invoker.Invoke(), B_OK);
    EXPECT_EQ(target.Count(), 0u);
    // The invoker keeps its own message; the queued one is a copy.
    message->what = 'xxxx';
    // From here the looper's thread can take the queued message and hand it to the target. Reading
    // got and threads has to wait until WaitFor has seen that happen.
    run.looper->Unlock();
    ASSERT_TRUE(target.WaitFor(1));
    EXPECT_EQ(target.got[0].what, uint32('ncol'));
    EXPECT_EQ(target.got[0].GetInt32("colors", 0), 3);
    EXPECT_EQ(target.threads[0], run.looper->Thread());
    EXPECT_NE(target.threads[0], find_thread(nullptr));
    EXPECT_EQ(invoker.Message(), message);
    EXPECT_EQ(invoker.Command(), uint32('xxxx'));
    // target is declared after run, so it is destroyed first, while the looper still runs. It has
    // to leave the looper before that, and the handler list may only be changed under the looper's
    // lock.
    run.looper->Lock();
    run.looper->RemoveHandler(&target);
    run.looper->Unlock();
}

// Invoke reports through its status whether there was a message and a target it could reach. The
// table walks through those cases, and the fence afterwards makes sure that nothing is still
// queued when the deliveries are counted.
TEST(Invoker, TargetsAndTheirFailures) {
    RunningLooper run;
    Recorder inLooper, stray;
    run.looper->Lock();
    run.looper->AddHandler(&inLooper);
    run.looper->Unlock();

    // Each row gives the arguments of one BInvoker and the status its Invoke must return. The text
    // in what only labels a failed row.
    struct Case {
        const char *what;
        bool withMessage;
        BHandler *handler;
        BLooper *looper;
        status_t result;
    } cases[] = {
        {"no target", true, nullptr, nullptr, B_BAD_HANDLER},
        {"no message", false, &inLooper, nullptr, B_BAD_VALUE},
        {"handler outside any looper", true, &stray, nullptr, B_BAD_HANDLER},
        {"handler in its looper", true, &inLooper, nullptr, B_OK},
        {"the looper itself", true, nullptr, run.looper, B_OK},
    };
    for (const Case &c : cases) {
        // The invoker and its message are gone at the end of each round, perhaps before the looper
        // gets to the queue. What was posted still arrives, since Invoke sends a copy.
        BInvoker invoker(c.withMessage ? new BMessage('save') : nullptr, c.handler, c.looper);
        EXPECT_EQ(invoker.Invoke(), c.result) << c.what;
    }
    ASSERT_TRUE(inLooper.WaitFor(1));
    // The looper handles its queue in order: once a message posted after
    // the invokes has been handled, so has everything they posted.
    Recorder fence;
    run.looper->Lock();
    run.looper->AddHandler(&fence);
    run.looper->Unlock();
    BMessage last('fnce');
    // The fence is named as the handler, so this message goes to it and does not add to the count
    // of inLooper.
    ASSERT_EQ(run.looper->PostMessage(&last, &fence), B_OK);
    ASSERT_TRUE(fence.WaitFor(1));
    run.looper->Lock();
    run.looper->RemoveHandler(&fence);
    run.looper->Unlock();
    // Only the row "handler in its looper" reaches this recorder. The row for the looper itself
    // also returns B_OK, but its message goes to the looper and not to a handler added to it.
    EXPECT_EQ(inLooper.Count(), 1u);
    EXPECT_EQ(stray.Count(), 0u);

    // A handler that belongs to another looper is refused as a target there.
    BLooper other("other");
    // The invoker starts without a target, and the refused SetTarget leaves it that way. The
    // message is there, so the B_BAD_HANDLER from Invoke can only come from the missing target.
    BInvoker invoker(new BMessage('save'), nullptr);
    EXPECT_EQ(invoker.SetTarget(&inLooper, &other), B_MISMATCHED_VALUES);
    EXPECT_EQ(invoker.Target(), nullptr);
    EXPECT_EQ(invoker.Invoke(), B_BAD_HANDLER);

    run.looper->Lock();
    run.looper->RemoveHandler(&inLooper);
    run.looper->Unlock();
}

// --- Controls in a window -------------------------------------------------

namespace {

// A window that records the messages that reach its own MessageReceived.
class RecordingWindow : public BWindow {
public:
    // A BRect includes both its edges, so 100 to 419 by 100 to 219 is 320 by 120 pixels. The
    // panels in these tests cover exactly that with 0 to 319 by 0 to 119.
    explicit RecordingWindow(BRect frame = BRect(100, 100, 419, 219))
        : BWindow(frame, "widgets", B_TITLED_WINDOW, B_NOT_RESIZABLE) {}
    void MessageReceived(BMessage *message) override {
        // A four-character code has its first character in the top byte, so 'ncol' is 0x6e636f6c
        // and is recorded. Codes below the limit are left to BWindow, which keeps them out of the
        // counts the tests compare.
        if (message->what < 0x20000000u) {
            BWindow::MessageReceived(message);
            return;
        }
        // This runs on the window's thread while the test's thread asks for the messages, so both
        // lists are filled under the mutex. An entry in threads belongs to the message at the same
        // index in got.
        std::lock_guard<std::mutex> g(m);
        got.push_back(*message);
        threads.push_back(find_thread(nullptr));
    }
    // Returns a copy made under the lock, so the caller can look through it while the window goes
    // on recording.
    std::vector<BMessage> Got() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    std::mutex m;
    std::vector<BMessage> got;
    std::vector<thread_id> threads;
};

// Counts the calls of Draw and otherwise behaves like its base. The counter is atomic because Draw
// runs on the window's thread and the test reads it from its own.
class CountingRadio : public BRadioButton {
public:
    using BRadioButton::BRadioButton;
    void Draw(BRect r) override {
        draws++;
        BRadioButton::Draw(r);
    }
    std::atomic<int> draws{0};
};

// The caller gets a new message and passes it to a control, which then owns it. The number in
// "colors" comes back with the message and so tells which control sent it.
BMessage *ncol(int32 n) {
    BMessage *m = new BMessage('ncol');
    m->AddInt32("colors", n);
    return m;
}

// Pixels of a window rectangle that differ from a colour.
int CountNot(halcyra_test::HeadlessTest *, platform::headless::HeadlessPresenter *screen, BWindow *w, BRect r,
             uint32 colour) {
    // Both edges of the rectangle are counted, as in a BRect: from 10 to 12 is three pixels. Each
    // comparison adds 0 or 1.
    int n = 0;
    for (int y = (int)r.top; y <= (int)r.bottom; ++y)
        for (int x = (int)r.left; x <= (int)r.right; ++x) n += screen->WindowPixel(w, x, y) != colour;
    return n;
}

class WidgetTest : public halcyra_test::HeadlessTest {
protected:
    int Ink(BWindow *w, BRect r, uint32 ground) { return CountNot(this, screen, w, r, ground); }

    // A window with a grey panel holding a box with three radio buttons,
    // laid out as the program's mode box.
    void BuildRadios(RecordingWindow *w) {
        panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
        panel->SetViewColor(224, 224, 224);
        box = new BBox(BRect(10, 10, 316, 38), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP,
                       B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, B_FANCY_BORDER);
        panel->AddChild(box);
        // n is the number of colours and n - 2 the index, so the left edges are 7, 107 and 207.
        // Top and bottom are both 6: the frames have no height of their own and rely on the button
        // growing to fit its label.
        for (int32 n = 2; n <= 4; ++n) {
            float left = 7 + (n - 2) * 100;
            radio[n - 2] = new CountingRadio(BRect(left, 6, left + 91, 6), "",
                                             n == 2   ? "2 colors"
                                             : n == 3 ? "3 colors"
                                                      : "4 colors",
                                             ncol(n), B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE);
            // The middle button is on before it joins the box, so every test that builds the
            // radios starts with radio[1] picked.
            if (n == 3) radio[n - 2]->SetValue(B_CONTROL_ON);
            box->AddChild(radio[n - 2]);
        }
        // The window comes last, when panel, box and buttons already hang together, so the whole
        // tree is attached at once.
        w->AddChild(panel);
    }
    // Window coordinates of a point of a radio button.
    BPoint At(BRadioButton *r, BPoint p) {
        // Goes up one parent at a time, so it holds only for a button directly in the box. For
        // radio[2] and (6, 6): (213, 12) in the box, then (223, 22) with the box at (10, 10) and
        // the panel at (0, 0).
        return r->ConvertToParent(p) + box->Frame().LeftTop() + panel->Frame().LeftTop();
    }

    // Set by BuildRadios and null in tests that do not call it. The views belong to the window's
    // tree, so the fixture does not delete them.
    BView *panel = nullptr;
    BBox *box = nullptr;
    CountingRadio *radio[3] = {};
};

}  // namespace

TEST_F(WidgetTest, RadioWithZeroHeightGrowsToItsLabel) {
    BRadioButton r(BRect(7, 6, 98, 6), "", "2 colors", nullptr);
    font_height fh;
    be_plain_font->GetHeight(&fh);
    // Height() is bottom minus top, one less than the rows covered, hence the + 1. The rows must
    // hold the font's ascent and descent, rounded up.
    EXPECT_GE(r.Frame().Height() + 1, std::ceil(fh.ascent + fh.descent));
    EXPECT_EQ(r.Frame().top, 6);
    EXPECT_EQ(r.Frame().left, 7);
    EXPECT_EQ(r.Frame().right, 98);
    // A frame that is tall enough is kept.
    BRadioButton tall(BRect(0, 0, 50, 39), "", "x", nullptr);
    // From 0 to 39 the frame covers 40 rows, and it must not shrink to the label.
    EXPECT_EQ(tall.Frame().Height(), 39);
    float w, h;
    r.GetPreferredSize(&w, &h);
    // The preferred height counts rows, while Frame().Height() is a difference, so the two differ
    // by one.
    EXPECT_EQ(h, r.Frame().Height() + 1);
    EXPECT_GT(w, be_plain_font->StringWidth("2 colors"));
}

TEST_F(WidgetTest, RadiosAreExclusiveAndAClickSendsToTheWindow) {
    auto *w = new RecordingWindow();
    BuildRadios(w);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(radio[0]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(radio[1]->Value(), B_CONTROL_ON);
    // The controls took their parent's colours and the window as target.
    EXPECT_EQ(radio[0]->ViewColor(), box->ViewColor());
    EXPECT_EQ(box->ViewColor(), panel->ViewColor());
    EXPECT_EQ(radio[0]->Target(), w);

    Click(w, At(radio[2], BPoint(6, 6)));
    // The click is handled on the window's thread, so the message may come a little after Click
    // returns. Once it is there, the values of the buttons have settled too.
    ASSERT_TRUE(Eventually([&] { return w->Got().size() == 1; }));
    EXPECT_EQ(radio[0]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(radio[1]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(radio[2]->Value(), B_CONTROL_ON);
    BMessage got = w->Got()[0];
    EXPECT_EQ(got.what, uint32('ncol'));
    // The third button was made with ncol(4), so the 4 shows that its own message was sent.
    EXPECT_EQ(got.GetInt32("colors", 0), 4);
    EXPECT_EQ(w->threads[0], w->Thread());

    // Turning one on from code is exclusive too, and sends nothing.
    w->Lock();
    // The window is locked around changes to its views made from this thread, since its own thread
    // may be using them.
    radio[0]->SetValue(B_CONTROL_ON);
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(radio[0]->Value(), B_CONTROL_ON);
    EXPECT_EQ(radio[2]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(w->Got().size(), 1u);

    // A disabled button cannot be picked.
    w->Lock();
    radio[1]->SetEnabled(false);
    w->Unlock();
    Click(w, At(radio[1], BPoint(6, 6)));
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(radio[1]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(w->Got().size(), 1u);
}

TEST_F(WidgetTest, RadioDrawsItsStateAndRedrawsOnlyOnChange) {
    auto *w = new RecordingWindow();
    BuildRadios(w);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // The round button: a dark dot in its middle when on, none when off.
    BPoint centre(6, std::floor((radio[0]->Bounds().Height() + 1) / 2));
    // The names tell the state at the start, with radio[1] on and radio[0] off. Further down the
    // two points are checked again with the colours exchanged.
    BPoint onDot = At(radio[1], centre), offDot = At(radio[0], centre);
    EXPECT_EQ(Pixel(w, onDot.x, onDot.y), Rgb(0, 0, 0));
    EXPECT_EQ(Pixel(w, offDot.x, offDot.y), Rgb(255, 255, 255));
    // The label is drawn to the right of the button.
    BRect label(At(radio[0], BPoint(18, 0)).x, At(radio[0], BPoint(0, 0)).y, At(radio[0], BPoint(80, 0)).x,
                At(radio[0], BPoint(0, radio[0]->Bounds().bottom)).y);
    EXPECT_GT(Ink(w, label, Rgb(224, 224, 224)), 20);

    // Taken once the window is idle, so the first drawing is already counted and any increase
    // comes from the calls below.
    int before = radio[0]->draws;
    w->Lock();
    radio[0]->SetValue(B_CONTROL_OFF);  // unchanged
    radio[0]->SetLabel("2 colors");     // unchanged
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(radio[0]->draws, before);

    w->Lock();
    // Turning radio[0] on also turns radio[1] off, so both have to redraw: one gains its dot and
    // the other loses it.
    radio[0]->SetValue(B_CONTROL_ON);
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_GT(radio[0]->draws, before);
    EXPECT_EQ(Pixel(w, offDot.x, offDot.y), Rgb(0, 0, 0));
    EXPECT_EQ(Pixel(w, onDot.x, onDot.y), Rgb(255, 255, 255));
}

TEST_F(WidgetTest, SetLabelAndSetTextRelabelAndRedraw) {
    auto *w = new RecordingWindow();
    BuildRadios(w);
    // The text starts at row 50, below the box that ends at 38, so neither of the two areas
    // compared later shows pixels of the other.
    auto *sv = new BStringView(BRect(12, 50, 63, 61), "", "midnight");
    sv->SetAlignment(B_ALIGN_CENTER);
    panel->AddChild(sv);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // Lists the pixels row by row, so two snapshots of the same rectangle are equal only if every
    // pixel is.
    auto snapshot = [&](BRect r) {
        std::vector<uint32> px;
        for (int y = (int)r.top; y <= (int)r.bottom; ++y)
            for (int x = (int)r.left; x <= (int)r.right; ++x) px.push_back(Pixel(w, x, y));
        return px;
    };
    // The panel's offset can be left out only because the panel sits at (0, 0). At() adds it.
    BRect radioArea = radio[0]->ConvertToParent(radio[0]->Bounds()).OffsetByCopy(box->Frame().left, box->Frame().top);
    BRect textArea = sv->Frame();
    auto radioBefore = snapshot(radioArea), textBefore = snapshot(textArea);

    w->Lock();
    radio[0]->SetLabel("2 couleurs");
    sv->SetText("minuit");
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_STREQ(radio[0]->Label(), "2 couleurs");
    EXPECT_STREQ(sv->Text(), "minuit");
    EXPECT_NE(snapshot(radioArea), radioBefore);
    EXPECT_NE(snapshot(textArea), textBefore);

    // Drawn again with the old texts, the pixels come back exactly.
    w->Lock();
    radio[0]->SetLabel("2 colors");
    sv->SetText("midnight");
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    // Exact equality also requires the background to be cleared before each drawing, as the French
    // label is the longer one and would leave traces at its end.
    EXPECT_EQ(snapshot(radioArea), radioBefore);
    EXPECT_EQ(snapshot(textArea), textBefore);
}

TEST_F(WidgetTest, StringViewAlignsAndCentresVertically) {
    auto *w = new RecordingWindow();
    auto *panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    panel->SetViewColor(224, 224, 224);
    w->AddChild(panel);
    const alignment aligns[] = {B_ALIGN_LEFT, B_ALIGN_CENTER, B_ALIGN_RIGHT};
    BStringView *views[3];
    for (int i = 0; i < 3; ++i) {
        // The three frames are 100 pixels wide and 20 high, at rows 10 to 29, 40 to 59 and 70 to
        // 89. The gaps between them keep one text's ink out of another's measurement.
        views[i] = new BStringView(BRect(10, 10 + 30 * i, 109, 29 + 30 * i), "", "noon");
        views[i]->SetAlignment(aligns[i]);
        panel->AddChild(views[i]);
    }
    w->Show();
    ASSERT_TRUE(Idle(w));
    const uint32 ground = Rgb(224, 224, 224);
    float tw = be_plain_font->StringWidth("noon");
    for (int i = 0; i < 3; ++i) {
        BRect f = views[i]->Frame();
        EXPECT_EQ(views[i]->ViewColor(), panel->ViewColor());
        // The ink's horizontal and vertical extent.
        int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
        for (int y = (int)f.top; y <= (int)f.bottom; ++y)
            for (int x = (int)f.left; x <= (int)f.right; ++x)
                if (Pixel(w, x, y) != ground) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
        // The extents start at 1000 and -1, beyond either end of the window, so the first ink
        // pixel replaces them all. A maxX still at -1 means that nothing was drawn, and the gaps
        // computed next would be meaningless.
        ASSERT_GE(maxX, 0) << i;
        float left = minX - f.left, right = f.right - maxX;
        switch (aligns[i]) {
            case B_ALIGN_LEFT: EXPECT_LE(left, 1); break;
            case B_ALIGN_RIGHT: EXPECT_LE(right, 2); break;
            case B_ALIGN_CENTER: EXPECT_NEAR(left, right, 2); break;
        }
        // The first and last ink columns both count, hence the + 1. Two pixels of slack allow for
        // the blank space at the sides of the letters.
        EXPECT_NEAR(maxX - minX + 1, tw, 2);
        // "noon" has no ascender or descender: its ink sits around the middle.
        float top = minY - f.top, bottom = f.bottom - maxY;
        EXPECT_NEAR(top, bottom, 3) << i;
    }
    // Nothing outside the frames.
    EXPECT_EQ(Ink(w, BRect(110, 0, 319, 119), ground), 0);
}

TEST_F(WidgetTest, BoxBorders) {
    auto *w = new RecordingWindow();
    auto *panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    panel->SetViewColor(224, 224, 224);
    w->AddChild(panel);
    BBox *fancy = new BBox(BRect(10, 10, 59, 49), nullptr, B_FOLLOW_NONE, B_WILL_DRAW, B_FANCY_BORDER);
    BBox *plain = new BBox(BRect(70, 10, 119, 49), nullptr, B_FOLLOW_NONE, B_WILL_DRAW, B_PLAIN_BORDER);
    BBox *none = new BBox(BRect(130, 10, 179, 49), nullptr, B_FOLLOW_NONE, B_WILL_DRAW, B_NO_BORDER);
    for (BBox *b : {fancy, plain, none}) panel->AddChild(b);
    w->Show();
    ASSERT_TRUE(Idle(w));
    const uint32 ground = Rgb(224, 224, 224), white = Rgb(255, 255, 255);
    // The dark shade is read from the fancy box's corner and not fixed here. The next two checks
    // only ask that it differs from the ground and is darker, and the other edges are then
    // compared with it.
    uint32 dark = Pixel(w, 10, 10);
    EXPECT_NE(dark, ground);
    EXPECT_LT(dark & 0xff, 224u);
    // Fancy: an engraved double line, dark outside at the top and left,
    // light inside; light outside at the bottom and right, dark inside.
    EXPECT_EQ(Pixel(w, 30, 10), dark);
    EXPECT_EQ(Pixel(w, 30, 11), white);
    EXPECT_EQ(Pixel(w, 10, 30), dark);
    EXPECT_EQ(Pixel(w, 11, 30), white);
    // The box ends at row 49 and column 59, so 49 and 59 are the outer line and 48 and 58 the
    // inner one.
    EXPECT_EQ(Pixel(w, 30, 49), white);
    EXPECT_EQ(Pixel(w, 30, 48), dark);
    EXPECT_EQ(Pixel(w, 59, 30), white);
    EXPECT_EQ(Pixel(w, 58, 30), dark);
    EXPECT_EQ(Pixel(w, 30, 30), ground);
    // Plain: one dark line all round.
    for (BPoint p : {BPoint(90, 10), BPoint(70, 30), BPoint(90, 49), BPoint(119, 30)})
        EXPECT_EQ(Pixel(w, p.x, p.y), dark);
    // The row just under the top edge is ground again, so the plain line is one pixel thick.
    EXPECT_EQ(Pixel(w, 90, 11), ground);
    // None: nothing at all.
    EXPECT_EQ(Ink(w, none->Frame(), ground), 0);
}

TEST_F(WidgetTest, TabMovesTheFocusIntoTheControlsAndSpacePicks) {
    auto *w = new RecordingWindow();
    BuildRadios(w);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // With no focus at the start, the first Tab has to land on the first button.
    ASSERT_EQ(w->CurrentFocus(), nullptr);
    BRect area = radio[0]->ConvertToParent(radio[0]->Bounds()).OffsetByCopy(box->Frame().left, box->Frame().top);
    // Counts only the exact focus colour and only within the first button, so it falls back to
    // zero when the focus moves on to the second.
    auto focusInk = [&] {
        int n = 0;
        for (int y = (int)area.top; y <= (int)area.bottom; ++y)
            for (int x = (int)area.left; x <= (int)area.right; ++x) n += Pixel(w, x, y) == Rgb(0, 0, 229);
        return n;
    };
    EXPECT_EQ(focusInk(), 0);
    Type(w, "\t");
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(radio[0]->IsFocus());
    EXPECT_GT(focusInk(), 10);  // the label is underlined in the focus colour
    Type(w, "\t");
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(radio[1]->IsFocus());
    EXPECT_EQ(focusInk(), 0);
    // The third Tab brings the focus to radio[2] and the space picks it. The wait that follows
    // covers both keys, since the message comes only after the second.
    Type(w, "\t");
    Type(w, " ");
    ASSERT_TRUE(Eventually([&] { return w->Got().size() == 1; }));
    EXPECT_EQ(radio[2]->Value(), B_CONTROL_ON);
    EXPECT_EQ(radio[1]->Value(), B_CONTROL_OFF);
    EXPECT_EQ(w->Got()[0].GetInt32("colors", 0), 4);
}

namespace {
// A control whose AttachedToWindow does not call the base's.
class OwnColours : public BRadioButton {
public:
    using BRadioButton::BRadioButton;
    // Left empty so that the work the base does on attaching, taking the parent's colour and
    // choosing the window as target, does not happen.
    void AttachedToWindow() override {}
};
}  // namespace

TEST_F(WidgetTest, AControlThatSkipsTheBaseAttachKeepsItsOwnColour) {
    auto *w = new RecordingWindow();
    auto *panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    panel->SetViewColor(224, 224, 224);
    auto *own = new OwnColours(BRect(10, 10, 100, 10), "", "own", ncol(2));
    own->SetViewColor(10, 20, 30);
    auto *base = new BRadioButton(BRect(10, 40, 100, 40), "", "base", ncol(3));
    // The same colour as on the other button, so the difference checked later comes from
    // AttachedToWindow alone.
    base->SetViewColor(10, 20, 30);
    // A target set before the control is attached is kept.
    RunningLooper elsewhere;
    auto *aimed = new BRadioButton(BRect(10, 70, 100, 70), "", "aimed", ncol(4));
    aimed->SetTarget(elsewhere.looper);
    panel->AddChild(own);
    panel->AddChild(base);
    panel->AddChild(aimed);
    w->AddChild(panel);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(own->ViewColor(), (rgb_color{10, 20, 30, 255}));
    EXPECT_EQ(base->ViewColor(), panel->ViewColor());
    // One column inside the right edge and one row below the top, well to the right of the short
    // label, so the pixel shows the background. The other button lies 30 rows lower.
    EXPECT_EQ(Pixel(w, 99, 11), Rgb(10, 20, 30));
    EXPECT_EQ(Pixel(w, 99, 41), Rgb(224, 224, 224));
    // Without the base, no target was chosen either: a pick sends nothing.
    EXPECT_EQ(own->Target(), nullptr);
    EXPECT_EQ(base->Target(), w);
    EXPECT_EQ(aimed->Target(), elsewhere.looper);
}

TEST_F(WidgetTest, ButtonClickAndKeysInvoke) {
    auto *w = new RecordingWindow();
    auto *panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    panel->SetViewColor(216, 216, 216);
    auto *button = new BButton(BRect(10, 10, 94, 33), "", "OK", ncol(7));
    button->MakeDefault(true);
    panel->AddChild(button);
    w->AddChild(panel);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(button->IsDefault());
    // The label is drawn centred.
    EXPECT_GT(Ink(w, BRect(40, 15, 64, 28), Rgb(232, 232, 232)), 10);
    // A press alone does not invoke; the release over the button does.
    screen->MouseDown(w->ConvertToScreen(BPoint(50, 20)));
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(w->Got().size(), 0u);
    screen->MouseUp(w->ConvertToScreen(BPoint(50, 20)));
    ASSERT_TRUE(Eventually([&] { return w->Got().size() == 1; }));
    // Released outside: nothing.
    screen->MouseDown(w->ConvertToScreen(BPoint(50, 20)));
    // The button covers 10 to 94 by 10 to 33, so (200, 90) is outside it but still within the
    // window.
    screen->MouseUp(w->ConvertToScreen(BPoint(200, 90)));
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(w->Got().size(), 1u);
    // With the focus, Enter and space invoke.
    w->Lock();
    button->MakeFocus(true);
    w->Unlock();
    Type(w, "\n");
    Type(w, " ");
    // Three in all: one from the click, one from Enter and one from space. The release outside
    // added none.
    ASSERT_TRUE(Eventually([&] { return w->Got().size() == 3; }));
    EXPECT_EQ(w->Got()[2].GetInt32("colors", 0), 7);
}

namespace {
// A control with a wide value, as the program's sliders are.
class Level : public BControl {
public:
    // Nothing of BControl is overridden, so the test sees the base's own handling of keys.
    // B_NAVIGABLE lets Tab reach the control.
    Level(BRect frame, BMessage *message)
        : BControl(frame, "", "", message, B_FOLLOW_NONE, B_WILL_DRAW | B_NAVIGABLE) {}
};
}  // namespace

TEST_F(WidgetTest, BaseKeysInvokeWithoutTouchingTheValueAndTabMovesOn) {
    auto *w = new RecordingWindow();
    auto *panel = new BView(BRect(0, 0, 319, 119), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    auto *first = new Level(BRect(10, 10, 25, 41), ncol(5));
    auto *second = new Level(BRect(40, 10, 55, 41), ncol(6));
    // A value other than 0 and 1 shows whether a key treats the control as an on and off switch:
    // 200 would not survive that.
    first->SetValue(200);
    panel->AddChild(first);
    panel->AddChild(second);
    w->AddChild(panel);
    w->Show();
    ASSERT_TRUE(Idle(w));
    w->Lock();
    first->MakeFocus(true);
    w->Unlock();
    Type(w, " ");
    Type(w, "\n");
    Type(w, "x");  // other keys do nothing
    ASSERT_TRUE(Eventually([&] { return w->Got().size() == 2; }));
    // Two messages are already there, so this second wait gives an unwanted third one, from the
    // "x", time to arrive before the count is checked again.
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(w->Got().size(), 2u);
    EXPECT_EQ(first->Value(), 200);
    EXPECT_EQ(w->Got()[0].GetInt32("colors", 0), 5);
    void *source = nullptr;
    // Invoking adds a pointer to the sending control to the message, next to the fields it was
    // made with. A receiver can tell controls apart by it.
    EXPECT_EQ(w->Got()[0].FindPointer("source", &source), B_OK);
    EXPECT_EQ(source, first);
    Type(w, "\t");
    EXPECT_TRUE(second->IsFocus());
    // Disabled, it sends nothing.
    w->Lock();
    second->SetEnabled(false);
    w->Unlock();
    Type(w, " ");
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(w->Got().size(), 2u);
}
