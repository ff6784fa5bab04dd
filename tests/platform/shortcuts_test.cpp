// A window's keyboard shortcuts on the headless screen: Command+Q and
// Command+W that every window has, Control working as Command, shortcuts of
// the window's own on keys without a character (Shift+F10), and every key
// that is no shortcut reaching the focus view as before.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Application.h"
#include "Handler.h"
#include "View.h"
#include "Window.h"
#include "support/Headless.h"

namespace {

// While a test runs its windows refuse to close; the fixture's end lets them.
std::atomic<bool> gRefuse{true};

class ShortcutTest : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        gRefuse = true;
        HeadlessTest::SetUp();
    }
    void TearDown() override {
        gRefuse = false;
        HeadlessTest::TearDown();
    }

    // Every message posted to the application so far has been handled.
    bool AppIdle() {
        struct Barrier : BHandler {
            std::atomic<bool> reached{false};
            void MessageReceived(BMessage *) override { reached = true; }
        } barrier;
        be_app->Lock();
        be_app->AddHandler(&barrier);
        be_app->Unlock();
        BMessage m('_tbr');
        bool ok = be_app->PostMessage(&m, &barrier) == B_OK && Eventually([&] { return barrier.reached.load(); });
        be_app->Lock();
        be_app->RemoveHandler(&barrier);
        be_app->Unlock();
        return ok;
    }
};

// Counts the close requests it is asked. One that refuses them while the
// test runs keeps itself and the application there.
class Counting : public BWindow {
public:
    Counting(BRect frame, const char *title, uint32 flags = 0, bool refuses = true)
        : BWindow(frame, title, B_TITLED_WINDOW, flags), fRefuses(refuses) {}
    bool QuitRequested() override {
        asked++;
        return !(fRefuses && gRefuse);
    }
    std::atomic<int> asked{0};

private:
    const bool fRefuses;
};

// Takes the focus and logs the keys and messages it gets.
class Log : public BView {
public:
    explicit Log(std::vector<std::string> *log) : BView(BRect(0, 0, 19, 19), "log", B_FOLLOW_NONE, 0), fLog(log) {}
    void KeyDown(const char *bytes, int32 n) override { fLog->push_back("key " + std::string(bytes, n)); }
    void MessageReceived(BMessage *m) override {
        char code[5] = {(char)(m->what >> 24), (char)(m->what >> 16), (char)(m->what >> 8), (char)m->what, 0};
        fLog->push_back(std::string("message ") + code);
    }

private:
    std::vector<std::string> *fLog;
};

TEST_F(ShortcutTest, CommandOrControlQAsksTheApplicationAndWTheWindow) {
    // The application asks its windows in turn until one refuses: this one,
    // made first, agrees (which alone closes nothing), the front one refuses.
    auto *other = new Counting(BRect(300, 10, 339, 49), "other", 0, false);
    other->Show();
    std::vector<std::string> log;  // written on the window's thread, read after Idle
    auto *w = new Counting(BRect(10, 10, 49, 49), "front");
    auto *view = new Log(&log);
    w->AddChild(view);
    w->Show();
    ASSERT_TRUE(Idle(w));
    ASSERT_TRUE(Idle(other));
    ASSERT_EQ(screen->ActiveWindow(), w);
    w->Lock();
    view->MakeFocus();
    w->Unlock();

    struct Case {
        const char *name;
        const char *bytes;
        int32 modifiers;
        int front, other;  // close requests each window is asked
        std::vector<std::string> reached;
    } cases[] = {
        // Quit: the application asks every window.
        {"Alt+Q", "q", B_COMMAND_KEY, 1, 1, {}},
        {"Ctrl+Q", "q", B_CONTROL_KEY, 1, 1, {}},
        {"Ctrl+Q with Caps Lock", "Q", B_CONTROL_KEY | B_CAPS_LOCK, 1, 1, {}},
        // Close: this window alone.
        {"Alt+W", "w", B_COMMAND_KEY, 1, 0, {}},
        {"Ctrl+W", "w", B_CONTROL_KEY, 1, 0, {}},
        // Not shortcuts: the focus view has them.
        {"Q alone", "q", 0, 0, 0, {"key q"}},
        {"Shift+Ctrl+Q", "Q", B_SHIFT_KEY | B_CONTROL_KEY, 0, 0, {"key Q"}},
        {"Ctrl+E", "e", B_CONTROL_KEY, 0, 0, {"key e"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int frontBefore = w->asked, otherBefore = other->asked;
        log.clear();
        Type(w, c.bytes, c.modifiers);
        ASSERT_TRUE(AppIdle());
        EXPECT_EQ(w->asked - frontBefore, c.front);
        EXPECT_EQ(other->asked - otherBefore, c.other);
        EXPECT_EQ(log, c.reached);
    }
}

TEST_F(ShortcutTest, AWindowThatCannotBeClosedHasNoCommandW) {
    std::vector<std::string> log;
    auto *w = new Counting(BRect(10, 10, 49, 49), "fixed", B_NOT_CLOSABLE);
    auto *view = new Log(&log);
    w->AddChild(view);
    w->Show();
    ASSERT_TRUE(Idle(w));
    w->Lock();
    view->MakeFocus();
    EXPECT_FALSE(w->HasShortcut('w', 0));
    EXPECT_TRUE(w->HasShortcut('q', 0));
    w->Unlock();
    Type(w, "w", B_CONTROL_KEY);
    ASSERT_TRUE(AppIdle());
    EXPECT_EQ(w->asked, 0);
    EXPECT_EQ(log, std::vector<std::string>{"key w"});
}

TEST_F(ShortcutTest, AShortcutOfTheWindowsOwnOnAFunctionKey) {
    std::vector<std::string> log;
    auto *w = new BWindow(BRect(10, 10, 49, 49), "menu key", B_TITLED_WINDOW, 0);
    auto *target = new Log(&log);
    w->AddChild(target);
    w->Lock();
    w->AddShortcut(function_key_shortcut(B_F10_KEY), B_SHIFT_KEY | B_NO_COMMAND_KEY, new BMessage('shft'), target);
    w->AddShortcut(function_key_shortcut(B_CONTEXT_MENU_KEY), B_NO_COMMAND_KEY, new BMessage('menu'), target);
    w->Unlock();
    w->Show();
    ASSERT_TRUE(Idle(w));

    const char fn[] = {B_FUNCTION_KEY, 0};
    struct Case {
        const char *name;
        int32 key, modifiers;
        std::vector<std::string> reached;
    } cases[] = {
        {"Shift+F10", B_F10_KEY, B_SHIFT_KEY, {"message shft"}},
        {"Menu", B_CONTEXT_MENU_KEY, 0, {"message menu"}},
        // F10 alone, with Control too, or another function key: no focus
        // view, so nothing at all.
        {"F10", B_F10_KEY, 0, {}},
        {"Ctrl+Shift+F10", B_F10_KEY, B_CONTROL_KEY | B_SHIFT_KEY, {}},
        {"Shift+F9", B_F9_KEY, B_SHIFT_KEY, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        screen->KeyDown(fn, c.modifiers, c.key);
        ASSERT_TRUE(Idle(w));
        EXPECT_EQ(log, c.reached);
    }

    // Replaced, then removed.
    w->Lock();
    w->AddShortcut(function_key_shortcut(B_F10_KEY), B_SHIFT_KEY | B_NO_COMMAND_KEY, new BMessage('new '), target);
    w->Unlock();
    log.clear();
    screen->KeyDown(fn, B_SHIFT_KEY, B_F10_KEY);
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(log, std::vector<std::string>{"message new "});
    w->Lock();
    w->RemoveShortcut(function_key_shortcut(B_F10_KEY), B_SHIFT_KEY | B_NO_COMMAND_KEY);
    EXPECT_FALSE(w->HasShortcut(function_key_shortcut(B_F10_KEY), B_SHIFT_KEY | B_NO_COMMAND_KEY));
    w->Unlock();
    log.clear();
    screen->KeyDown(fn, B_SHIFT_KEY, B_F10_KEY);
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(log.empty());
}

// A view that leaves the window takes its shortcuts along: the key then
// posts nothing to a view that may be gone.
TEST_F(ShortcutTest, AShortcutToARemovedViewIsForgotten) {
    std::vector<std::string> log;
    auto *w = new BWindow(BRect(10, 10, 49, 49), "removed", B_TITLED_WINDOW, 0);
    auto *target = new Log(&log);
    w->AddChild(target);
    w->Lock();
    w->AddShortcut('k', 0, new BMessage('kkkk'), target);
    w->Unlock();
    w->Show();
    ASSERT_TRUE(Idle(w));
    Type(w, "k", B_CONTROL_KEY);
    EXPECT_EQ(log, std::vector<std::string>{"message kkkk"});
    w->Lock();
    w->RemoveChild(target);
    EXPECT_FALSE(w->HasShortcut('k', 0));
    w->Unlock();
    delete target;
    log.clear();
    Type(w, "k", B_CONTROL_KEY);
    EXPECT_TRUE(log.empty());
}

}  // namespace
