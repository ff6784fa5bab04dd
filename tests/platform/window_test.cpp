// Windows on the headless screen: updates, view colours, input dispatch,
// focus, quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include <mutex>
#include <string>

#include "Control.h"
#include "Screen.h"
#include "View.h"
#include "Window.h"
#include "app/AppInternal.h"
#include "support/Headless.h"

using halcyra_test::Rgb;

namespace {

// Adds nothing to the base fixture; it gives the tests in this file their own suite name.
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
        // Only the square from (1, 1) to (2, 2), both ends included, is filled. The view colour
        // stays visible around it, so a test can check the two separately.
        FillRect(BRect(1, 1, 2, 2));
    }
    // Atomic because the window's thread draws while the test thread may read the count.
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
    // The inner view starts at (10, 5), so its square covers columns 11 and 12 and rows 6 and 7.
    // The point (13, 8) is just past it and shows the view colour again.
    EXPECT_EQ(Pixel(w, 11, 6), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 12, 7), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 13, 8), Rgb(0, 0, 255));
    EXPECT_EQ(Pixel(w, 20, 5), Rgb(224, 224, 224));
    // On the screen at the window's frame, over the desktop colour.
    EXPECT_EQ(ScreenPixel(111, 56), Rgb(255, 0, 0));
    // The desktop colour is read instead of assumed. The point (99, 50) is one column to the left
    // of the window, whose frame starts at x = 100.
    rgb_color desk = desktop->Get();
    EXPECT_EQ(ScreenPixel(99, 50), Rgb(desk));
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(w, &info));
    EXPECT_FALSE(info.spec.resizable);
    EXPECT_EQ(info.spec.kind, platform::WindowKind::Titled);
    EXPECT_EQ(info.spec.title, "one");
    // Showing the window also made it the active one, without a click.
    EXPECT_EQ(screen->ActiveWindow(), w);
}

// Blue while it has the focus, grey otherwise.
class Focusable : public BView {
public:
    // B_WILL_DRAW is added to whatever the caller passes, so that a view made with flags 0 still
    // gets its Draw calls.
    Focusable(BRect frame, const char *name, uint32 flags) : BView(frame, name, B_FOLLOW_NONE, flags | B_WILL_DRAW) {}
    void Draw(BRect) override {
        // The class never invalidates itself. A change of colour on screen therefore shows that
        // the change of focus caused the redraw.
        SetHighColor(IsFocus() ? rgb_color{0, 0, 255, 255} : rgb_color{128, 128, 128, 255});
        FillRect(Bounds());
    }
};

TEST_F(WindowTest, TabMovesTheFocusAmongNavigableViewsAndRedraws) {
    auto *w = new BWindow(BRect(0, 0, 99, 19), "tabs", B_TITLED_WINDOW, 0);
    auto *a = new Focusable(BRect(0, 0, 9, 9), "a", B_NAVIGABLE);
    // Without B_NAVIGABLE this view is skipped by Tab, though it can still be given the focus
    // directly further down.
    auto *b = new Focusable(BRect(10, 0, 19, 9), "b", 0);
    auto *group = new BView(BRect(20, 0, 79, 9), "group", B_FOLLOW_NONE, 0);
    auto *c = new Focusable(BRect(0, 0, 9, 9), "c", B_NAVIGABLE);
    auto *d = new Focusable(BRect(10, 0, 19, 9), "d", B_NAVIGABLE);
    auto *e = new Focusable(BRect(20, 0, 29, 9), "e", B_NAVIGABLE);
    auto *away = new Focusable(BRect(200, 0, 209, 9), "away", B_NAVIGABLE);  // outside the window
    group->AddChild(c);
    group->AddChild(d);
    group->AddChild(e);
    w->AddChild(a);
    w->AddChild(b);
    w->AddChild(group);
    w->AddChild(away);
    // Hidden before the window is shown, so Tab has to step from c straight to e.
    d->Hide();
    w->Show();
    ASSERT_TRUE(Idle(w));
    // Takes the lock because the window's thread may move the focus. It returns the name as a
    // copy, so no view pointer is used after the lock is released.
    auto focus = [&] {
        w->Lock();
        BView *f = w->CurrentFocus();
        w->Unlock();
        return f ? std::string(f->Name()) : std::string("none");
    };
    const uint32 blue = Rgb(0, 0, 255), grey = Rgb(128, 128, 128);
    EXPECT_EQ(focus(), "none");
    EXPECT_EQ(Pixel(w, 5, 5), grey);
    // Forward the focus goes a, c, e and wraps round to a; with Shift it wraps from a back to e
    // and then goes to c and a. The others are left out: b is not navigable, d is hidden and away
    // lies beyond the window's right edge at 99.
    struct Step {
        int32 modifiers;
        const char *focus;
    } steps[] = {{0, "a"}, {0, "c"}, {0, "e"}, {0, "a"}, {B_SHIFT_KEY, "e"}, {B_SHIFT_KEY, "c"}, {B_SHIFT_KEY, "a"}};
    const char tab[] = {B_TAB, 0};
    for (const Step &s : steps) {
        Type(w, tab, s.modifiers);
        ASSERT_EQ(focus(), s.focus);
        // The columns 5, 25 and 45 lie in a, c and e: the group starts at 20 and its children at 0
        // and 20 within it. Using std::string compares the names by content and not by address.
        EXPECT_EQ(Pixel(w, 5, 5), s.focus == std::string("a") ? blue : grey);
        EXPECT_EQ(Pixel(w, 25, 5), s.focus == std::string("c") ? blue : grey);
        EXPECT_EQ(Pixel(w, 45, 5), s.focus == std::string("e") ? blue : grey);
        EXPECT_EQ(Pixel(w, 15, 5), grey);
    }
    w->Lock();
    EXPECT_TRUE(a->IsFocus());
    // Giving up the focus leaves the window without one; it does not pass to the next view.
    a->MakeFocus(false);
    EXPECT_FALSE(a->IsFocus());
    EXPECT_EQ(w->CurrentFocus(), nullptr);
    b->MakeFocus();  // any view may take the focus itself
    EXPECT_TRUE(b->IsFocus());
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 15, 5), blue);
}

// Logs the input hooks it receives.
class Recorder : public BView {
public:
    // The log belongs to the test and is shared by the views, so that its order shows which view
    // was told first.
    Recorder(BRect frame, const char *name, std::vector<std::string> *log)
        : BView(frame, name, B_FOLLOW_NONE, B_WILL_DRAW), fLog(log) {}
    void MouseDown(BPoint p) override { Note("down", p); }
    void MouseUp(BPoint p) override { Note("up", p); }
    void MouseMoved(BPoint p, uint32 transit, const BMessage *) override {
        // Indexed by the transit code, so the order of the names must follow the B_ENTERED_VIEW to
        // B_OUTSIDE_VIEW constants, which count up from 0.
        static const char *names[] = {"entered", "inside", "exited", "outside"};
        Note(std::string("moved ") + names[transit], p);
    }
    void KeyDown(const char *bytes, int32 n) override {
        fLog->push_back(std::string(Name()) + " key " + std::string(bytes, n));
        // Passes the key on after logging it, so the normal handling still takes place.
        BView::KeyDown(bytes, n);
    }

private:
    void Note(const std::string &what, BPoint p) {
        fLog->push_back(std::string(Name()) + " " + what + " " + std::to_string((int)p.x) + "," +
                        std::to_string((int)p.y));
    }
    std::vector<std::string> *fLog;
};

TEST_F(WindowTest, InputGoesToTheViewUnderThePointerAndTheFocus) {
    std::vector<std::string> log;  // written on the window's thread, read after Idle
    auto *w = new BWindow(BRect(200, 100, 299, 199), "input", B_TITLED_WINDOW, 0);
    // The child starts at 10 + 5 = 15 in the window, so the point (17, 18) is (2, 3) to the child.
    // Likewise (40, 40) is (25, 25) to the child and would be (30, 30) to the parent.
    auto *parent = new Recorder(BRect(10, 10, 59, 59), "parent", &log);
    auto *child = new Recorder(BRect(5, 5, 14, 14), "child", &log);
    parent->AddChild(child);
    w->AddChild(parent);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // The headless screen takes pointer positions in screen coordinates, so window points are
    // converted first.
    auto at = [&](float x, float y) { return w->ConvertToScreen(BPoint(x, y)); };
    screen->MouseMove(at(17, 18));
    screen->MouseDown(at(17, 18));
    screen->MouseMove(at(40, 40));  // dragged out of the child, button held
    screen->MouseUp(at(40, 40));
    screen->MouseMove(at(41, 40));
    screen->MouseMove(at(0, 0));  // over no view
    ASSERT_TRUE(Idle(w));
    // While the button is held, the child goes on receiving the pointer, even outside its bounds,
    // and the parent hears nothing. Only the first move after the release reports the child as
    // left and then the parent as entered.
    std::vector<std::string> want = {
        "child moved entered 2,3",     "child down 2,3",
        "child moved outside 25,25",   "child up 25,25",
        "child moved exited 26,25",    "parent moved entered 31,30",
        "parent moved exited -10,-10",
    };
    EXPECT_EQ(log, want);
    // Cleared once the window is idle, so nothing is being appended at that moment.
    log.clear();
    w->Lock();
    child->MakeFocus();
    w->Unlock();
    Type(w, "x");
    EXPECT_EQ(log, std::vector<std::string>{"child key x"});
}

// A control that logs the keys it gets.
class KeyControl : public BControl {
public:
    // The control has no message, so the keys it passes to the base have nothing of its own to
    // send, and the log is all there is to check.
    KeyControl(BRect frame, const char *name, std::vector<std::string> *log)
        : BControl(frame, name, "", nullptr, B_FOLLOW_NONE, B_WILL_DRAW | B_NAVIGABLE), fLog(log) {}
    void KeyDown(const char *bytes, int32 n) override {
        fLog->push_back(std::string(Name()) + " key " + std::string(bytes, n));
        BControl::KeyDown(bytes, n);
    }

private:
    std::vector<std::string> *fLog;
};

TEST_F(WindowTest, AHiddenViewOrADisabledControlGivesUpTheFocusAndDoesNotTakeIt) {
    struct Case {
        const char *name;
        // The change is called with the window locked. It gets both views, so that a case can act
        // on the control or on its parent.
        std::function<void(KeyControl *control, BView *group)> change;
    };
    const std::vector<Case> cases = {
        {"the control hidden", [](KeyControl *c, BView *) { c->Hide(); }},
        {"its parent hidden", [](KeyControl *, BView *g) { g->Hide(); }},
        {"the control disabled", [](KeyControl *c, BView *) { c->SetEnabled(false); }},
    };
    const char tab[] = {B_TAB, 0};
    for (const Case &c : cases) {
        // Adds the name of the case to any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;  // written on the window's thread, read after Idle
        auto *w = new BWindow(BRect(0, 0, 99, 19), "focus", B_TITLED_WINDOW, 0);
        // Only the first control is in the group. The next one is put directly into the window, so
        // hiding the group leaves it able to take the focus.
        auto *group = new BView(BRect(0, 0, 49, 19), "group", B_FOLLOW_NONE, 0);
        auto *first = new KeyControl(BRect(0, 0, 9, 9), "first", &log);
        auto *next = new KeyControl(BRect(60, 0, 69, 9), "next", &log);
        group->AddChild(first);
        w->AddChild(group);
        w->AddChild(next);
        w->Show();
        ASSERT_TRUE(Idle(w));
        auto focus = [&] {
            w->Lock();
            BView *f = w->CurrentFocus();
            w->Unlock();
            return f ? std::string(f->Name()) : std::string("none");
        };
        Type(w, tab);
        ASSERT_EQ(focus(), "first");
        w->Lock();
        c.change(first, group);
        // Checked before the lock is released: the focus is gone by the time the change returns,
        // not at some later event.
        EXPECT_FALSE(first->IsFocus());
        w->Unlock();
        EXPECT_EQ(focus(), "none");
        Type(w, "x");
        EXPECT_EQ(log, std::vector<std::string>{});
        // It does not take the focus back, asked or by Tab.
        w->Lock();
        first->MakeFocus(true);
        w->Unlock();
        EXPECT_EQ(focus(), "none");
        Type(w, tab);
        EXPECT_EQ(focus(), "next");
        Type(w, "y");
        // The Tab before it is not in the log, because it was typed while no view had the focus.
        // Only the "y" reached a control.
        EXPECT_EQ(log, std::vector<std::string>{"next key y"});
        w->Lock();
        // Quit deletes the window and its views, so no Unlock follows. It has to happen within the
        // loop, because the views point to this round's log, which ends with the round.
        w->Quit();
    }
}

// The counters are global because they are read after the views and windows that raise them have
// been deleted. Each test that uses them resets them first.
std::atomic<int> gDetached{0};
std::atomic<int> gWindowsGone{0};

class LifeView : public BView {
public:
    explicit LifeView(BRect frame) : BView(frame, "life", B_FOLLOW_NONE, 0) {}
    void AttachedToWindow() override { attached++; }
    // Stores how often the view had been attached by then. A value of 1 means that
    // AttachedToWindow had run before AllAttached; -1 means that AllAttached has not run.
    void AllAttached() override { allAttachedAfter = attached.load(); }
    void DetachedFromWindow() override {
        // Counts only while the view still knows its window, so the totals also prove that the
        // hook runs before that link is cut.
        if (Window()) gDetached++;
    }
    std::atomic<int> attached{0};
    int allAttachedAfter = -1;
};

class LifeWindow : public BWindow {
public:
    explicit LifeWindow(bool agree) : BWindow(BRect(0, 0, 49, 49), "life", B_TITLED_WINDOW, 0), agree(agree) {}
    ~LifeWindow() override { gWindowsGone++; }
    bool QuitRequested() override { return agree; }
    // Atomic because the test changes it while the window's thread may be reading it in
    // QuitRequested.
    std::atomic<bool> agree;
};

TEST_F(WindowTest, ClosedWindowsHideAndAreDestroyedOnlyWhenTheApplicationEnds) {
    gDetached = 0;
    gWindowsGone = 0;
    auto *w = new LifeWindow(true);
    auto *outer = new LifeView(BRect(0, 0, 19, 19));
    auto *inner = new LifeView(BRect(0, 0, 9, 9));
    outer->AddChild(inner);
    w->AddChild(outer);  // attached at once, before the window is shown
    EXPECT_EQ(outer->attached, 1);
    EXPECT_EQ(inner->attached, 1);
    EXPECT_EQ(outer->allAttachedAfter, 1);
    EXPECT_EQ(inner->Window(), w);
    // This window refuses to close, which gives a counterpart to the one that agrees.
    auto *stubborn = new LifeWindow(false);
    w->Show();
    stubborn->Show();
    ASSERT_TRUE(Idle(w));
    // The close box.
    w->PostMessage(B_QUIT_REQUESTED);
    stubborn->PostMessage(B_QUIT_REQUESTED);
    ASSERT_TRUE(Idle(w));
    ASSERT_TRUE(Idle(stubborn));
    // An accepted close request hides the window and a refused one leaves it on the screen.
    // Neither runs a destructor, as the zero counters below confirm.
    EXPECT_TRUE(w->IsHidden());
    EXPECT_FALSE(stubborn->IsHidden());
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(w, &info));
    EXPECT_FALSE(info.shown);
    EXPECT_EQ(gDetached, 0);
    EXPECT_EQ(gWindowsGone, 0);
    // The window and its views still work while hidden.
    w->Lock();
    inner->Invalidate();
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    // Lets the second window agree from now on, so that a refusal does not stand in the way when
    // the application ends.
    stubborn->agree = true;
    StopApplication();
    // Both counts are final when StopApplication returns: the two detached views are outer and
    // inner, and the two windows are w and stubborn.
    EXPECT_EQ(gDetached, 2);
    EXPECT_EQ(gWindowsGone, 2);
    EXPECT_TRUE(platform::registered_windows().empty());
    EXPECT_TRUE(screen->Windows().empty());
}

TEST_F(WindowTest, RemovingAViewDetachesItAndItsChildren) {
    gDetached = 0;
    auto *w = new BWindow(BRect(0, 0, 49, 49), "remove", B_TITLED_WINDOW, 0);
    auto *outer = new LifeView(BRect(0, 0, 19, 19));
    auto *inner = new LifeView(BRect(0, 0, 9, 9));
    outer->AddChild(inner);
    w->AddChild(outer);
    w->Show();
    ASSERT_TRUE(Idle(w));
    w->Lock();
    // The focus is put on the grandchild, so removing its parent has to clear it although the
    // removed view does not hold it itself.
    inner->MakeFocus();
    EXPECT_TRUE(w->RemoveChild(outer));
    EXPECT_EQ(gDetached, 2);
    EXPECT_EQ(w->CurrentFocus(), nullptr);
    EXPECT_EQ(inner->Window(), nullptr);
    // Removal cuts the subtree off from the window but leaves it whole, so inner still has its
    // parent.
    EXPECT_EQ(inner->Parent(), outer);
    w->Unlock();
    // After RemoveChild the view belongs to the caller. Deleting outer deletes inner with it, so
    // inner must not be deleted separately.
    delete outer;
}

TEST_F(WindowTest, QuitDetachesClosesAndDeletes) {
    gDetached = 0;
    gWindowsGone = 0;
    auto *w = new LifeWindow(true);
    w->AddChild(new LifeView(BRect(0, 0, 9, 9)));
    w->Show();
    ASSERT_TRUE(Idle(w));
    w->Lock();
    // Called from the test thread, Quit returns only after the window is gone, so the counters can
    // be read at once. w must not be used after this.
    w->Quit();
    EXPECT_EQ(gDetached, 1);
    EXPECT_EQ(gWindowsGone, 1);
    EXPECT_TRUE(screen->Windows().empty());
    // A window never shown has no thread; Quit still ends it.
    auto *never = new LifeWindow(true);
    never->AddChild(new LifeView(BRect(0, 0, 9, 9)));
    // The lock is required before Quit here too, even though no thread is running.
    never->Lock();
    never->Quit();
    // The totals carry on from the first half of the test: 1 + 1 for the views, and the same for
    // the windows.
    EXPECT_EQ(gDetached, 2);
    EXPECT_EQ(gWindowsGone, 2);
}

TEST_F(WindowTest, LookFlagsAndPrivateKindsReachTheDisplay) {
    auto *modal = new BWindow(BRect(10, 10, 59, 39), "modal", B_MODAL_WINDOW_LOOK, B_MODAL_APP_WINDOW_FEEL, 0);
    auto *menu = new BWindow(BRect(300, 300, 349, 399), "menu", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
    // The kind is set before Show, so the window first appears on the display as a popup. The last
    // argument arrives there as the grab flag.
    platform::set_window_kind(menu, platform::WindowKind::Popup, true);
    modal->Show();
    menu->Show();
    ASSERT_TRUE(Idle(modal));
    ASSERT_TRUE(Idle(menu));
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(modal, &info));
    EXPECT_EQ(info.spec.kind, platform::WindowKind::Modal);
    // Flags of 0 leave out B_NOT_RESIZABLE, so the window is reported as resizable.
    EXPECT_TRUE(info.spec.resizable);
    ASSERT_TRUE(screen->Info(menu, &info));
    EXPECT_EQ(info.spec.kind, platform::WindowKind::Popup);
    EXPECT_TRUE(info.spec.grab);
    EXPECT_EQ(info.spec.frame, BRect(300, 300, 349, 399));
    // The menu was shown second, so a plain "last one shown" rule would have made it the active
    // window.
    EXPECT_EQ(screen->ActiveWindow(), modal);  // popups are never activated
    EXPECT_TRUE(modal->IsActive());
    modal->Lock();
    modal->SetTitle("Ünïcode…");
    modal->Unlock();
    // Read without waiting for the window to become idle: the new title has reached the display by
    // the time the lock is released, with its non-ASCII characters unchanged.
    ASSERT_TRUE(screen->Info(modal, &info));
    EXPECT_EQ(info.spec.title, "Ünïcode…");
}

}  // namespace
