// Menus and pop-up menus on the headless screen: items, picking by mouse and
// keys, submenus, closing, marks, relabelling while open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Looper.h"
#include "Menu.h"
#include "MenuItem.h"
#include "PopUpMenu.h"
#include "app/AppInternal.h"
#include "interface/MenuPrivate.h"
#include "support/Headless.h"
#include "support/MessageRecorder.h"

using halcyra_test::Rgb;
using platform::WindowKind;

namespace {

// A handler in a running looper that records what reaches it.
using Sink = halcyra_test::MessageRecorder;

// A synchronous Go on a thread of its own. Whatever the test asserts in the
// meantime, when this goes the menu is closed and the thread is waited for,
// with an end: a test body that returns early never leaves Go waiting for a
// menu nobody will close (the future's destructor would wait for it).
class SyncGo {
public:
    SyncGo(BPopUpMenu *popup, bool deliver)
        : fPopup(popup), fResult(std::async(std::launch::async, [popup, deliver] {
              return popup->Go(BPoint(100, 100), deliver, true, false);
          })) {}
    ~SyncGo() {
        if (!fResult.valid()) return;
        // Go may not have opened the menu yet when the first Close comes.
        auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(halcyra_test::kPatience);
        while (fResult.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "a synchronous Go did not return after Close; aborting\n");
                std::abort();
            }
            fPopup->Close();
        }
    }
    bool Returned(std::chrono::milliseconds within) { return fResult.wait_for(within) == std::future_status::ready; }
    BMenuItem *Pick() { return fResult.get(); }

private:
    BPopUpMenu *fPopup;
    std::future<BMenuItem *> fResult;
};

BMessage *lang(int32 n) {
    BMessage *m = new BMessage('lang');
    m->AddInt32("lang", n);
    return m;
}

class MenuTest : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        looper = new BLooper("menu sink");
        looper->AddHandler(&sink);
        looper->Run();
        BuildMenu();
    }
    void TearDown() override {
        if (popup->IsOpen()) {
            popup->Close();
            Eventually([&] { return !popup->IsOpen(); });
        }
        Closed();
        HeadlessTest::TearDown();
        looper->Lock();
        looper->RemoveHandler(&sink);
        looper->Quit();
        delete popup;
    }

    // The program's menu: About, a separator, Language with three items,
    // Save, Quit.
    void BuildMenu() {
        popup = new BPopUpMenu("", false, false, B_ITEMS_IN_COLUMN);
        about = new BMenuItem("About…", new BMessage(B_ABOUT_REQUESTED), 0, 0);
        about->SetTarget(&sink);
        popup->AddItem(about);
        popup->AddSeparatorItem();
        languages = new BMenu("Language", B_ITEMS_IN_COLUMN);
        const char *names[] = {"English", "French", "Dutch"};
        for (int32 n = 0; n < 3; ++n) {
            BMenuItem *item = new BMenuItem(names[n], lang(n), 0, 0);
            item->SetTarget(&sink);
            if (n == 0) item->SetMarked(true);
            languages->AddItem(item);
        }
        languageItem = new BMenuItem(languages);
        popup->AddItem(languageItem);
        save = new BMenuItem("Save", new BMessage('save'), 0, 0);
        save->SetTarget(&sink);
        popup->AddItem(save);
        quit = new BMenuItem("Quit", new BMessage(B_QUIT_REQUESTED), 0, 0);
        quit->SetTarget(&sink);
        popup->AddItem(quit);
    }

    // The menu windows on the screen, bottom to top, with their frames.
    std::vector<std::pair<BWindow *, BRect>> MenuWindows() {
        std::vector<std::pair<BWindow *, BRect>> out;
        for (BWindow *w : screen->Windows()) {
            platform::headless::HeadlessPresenter::WindowInfo info;
            if (screen->Info(w, &info) && info.spec.kind == WindowKind::Popup && info.shown)
                out.push_back({w, info.spec.frame});
        }
        return out;
    }
    static BWindow *ShownIn(BMenu *m) {
        std::lock_guard<std::recursive_mutex> g(platform::menus_lock());
        return MenuAccess::ShownIn(m);
    }
    // Waits until the menu is on the screen and drawn; returns its window.
    BWindow *WaitShown(BMenu *m) {
        BWindow *w = nullptr;
        EXPECT_TRUE(Eventually([&] { return (w = ShownIn(m)) != nullptr; }));
        if (w) {
            EXPECT_TRUE(Idle(w));
        }
        return w;
    }
    BRect FrameOf(BWindow *w) {
        platform::headless::HeadlessPresenter::WindowInfo info;
        EXPECT_TRUE(screen->Info(w, &info));
        return info.spec.frame;
    }
    // The middle of an item on the screen.
    BPoint Centre(BMenuItem *item) {
        BWindow *w = ShownIn(item->Menu());
        EXPECT_NE(w, nullptr);
        BRect f = item->Frame().OffsetByCopy(FrameOf(w).left, FrameOf(w).top);
        return BPoint(std::floor((f.left + f.right) / 2), std::floor((f.top + f.bottom) / 2));
    }
    // The menu is closed and its windows are gone (the tests make no other
    // windows).
    bool Closed() {
        return Eventually(
            [&] { return !popup->IsOpen() && MenuWindows().empty() && platform::registered_windows().empty(); });
    }
    void Open(BPoint where = BPoint(200, 150), bool async = true) {
        EXPECT_EQ(popup->Go(where, true, true, BRect(where.x - 5, where.y - 5, where.x + 5, where.y + 5), async),
                  nullptr);
        WaitShown(popup);
    }
    // Keys go to the root menu window, which handles them in order; a key
    // may close the menu, so its window is not waited for here.
    void SendKey(const char *bytes) { screen->Type(bytes); }
    void Settle() {
        if (BWindow *w = ShownIn(popup)) Idle(w);
        if (BWindow *w = ShownIn(languages)) Idle(w);
    }
    // Waits for the sink to have n messages, then a little longer to catch
    // any that should not come.
    std::vector<BMessage> Delivered(size_t n) {
        Eventually([&] { return sink.Got().size() >= n; });
        snooze(30000);
        return sink.Got();
    }

    BLooper *looper = nullptr;
    Sink sink;
    BPopUpMenu *popup = nullptr;
    BMenu *languages = nullptr;
    BMenuItem *about = nullptr, *languageItem = nullptr, *save = nullptr, *quit = nullptr;
};

}  // namespace

TEST_F(MenuTest, ItemsAndTheirPlaces) {
    EXPECT_EQ(popup->CountItems(), 5);
    EXPECT_EQ(languages->CountItems(), 3);
    for (int32 bad : {-1, 5, 6, 1000, -1000}) EXPECT_EQ(popup->ItemAt(bad), nullptr) << bad;
    EXPECT_EQ(languages->ItemAt(3), nullptr);
    EXPECT_EQ(popup->ItemAt(0), about);
    EXPECT_TRUE(popup->ItemAt(1)->IsSeparator());
    EXPECT_EQ(popup->IndexOf(save), 3);
    EXPECT_EQ(popup->IndexOf(nullptr), -1);
    // The item that opens a submenu is labelled with the submenu's name.
    EXPECT_STREQ(languageItem->Label(), "Language");
    EXPECT_EQ(languageItem->Submenu(), languages);
    EXPECT_EQ(languages->Superitem(), languageItem);
    EXPECT_EQ(languages->Supermenu(), popup);
    EXPECT_EQ(save->Menu(), popup);
    // An item already in a menu, or nothing, cannot be added.
    EXPECT_FALSE(popup->AddItem(save));
    EXPECT_FALSE(popup->AddItem(static_cast<BMenuItem *>(nullptr)));
    BMenuItem *extra = new BMenuItem("x", nullptr);
    EXPECT_FALSE(popup->AddItem(extra, 99));
    EXPECT_FALSE(popup->AddItem(extra, -1));
    delete extra;
    // Relabelling the item leaves the submenu's name alone.
    languageItem->SetLabel("Langue");
    EXPECT_STREQ(languageItem->Label(), "Langue");
    EXPECT_STREQ(languages->Name(), "Language");
    // Marks: a plain menu keeps several, a radio-mode one only the last.
    languages->ItemAt(2)->SetMarked(true);
    EXPECT_TRUE(languages->ItemAt(0)->IsMarked());
    languages->SetRadioMode(true);
    languages->ItemAt(1)->SetMarked(true);
    EXPECT_FALSE(languages->ItemAt(0)->IsMarked());
    EXPECT_FALSE(languages->ItemAt(2)->IsMarked());
    EXPECT_EQ(languages->FindMarked(), languages->ItemAt(1));
    // Removing gives the item back without deleting it.
    BMenuItem *removed = popup->RemoveItem(4);
    EXPECT_EQ(removed, quit);
    EXPECT_EQ(quit->Menu(), nullptr);
    EXPECT_EQ(popup->RemoveItem(10), nullptr);
    EXPECT_TRUE(popup->AddItem(quit));
}

TEST_F(MenuTest, AsyncGoReturnsAtOnceAndAClickDeliversToTheTarget) {
    Open();
    EXPECT_TRUE(popup->IsOpen());
    auto menus = MenuWindows();
    ASSERT_EQ(menus.size(), 1u);
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(menus[0].first, &info));
    EXPECT_TRUE(info.spec.grab);
    EXPECT_EQ(info.spec.frame.LeftTop(), BPoint(200, 150));

    screen->Click(Centre(save));
    ASSERT_TRUE(Closed());
    auto got = Delivered(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, uint32('save'));
    EXPECT_EQ(sink.threads[0], looper->Thread());
    // The menu survives its window and opens again.
    EXPECT_EQ(save->Menu(), popup);
    Open(BPoint(300, 200));
    screen->Click(Centre(about));
    ASSERT_TRUE(Closed());
    got = Delivered(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].what, uint32(B_ABOUT_REQUESTED));
}

TEST_F(MenuTest, EscapeAndAClickOutsideCloseWithoutPicking) {
    Open();
    SendKey("\x1b");
    ASSERT_TRUE(Closed());
    Open();
    screen->Click(BPoint(20, 20));
    ASSERT_TRUE(Closed());
    // Clicks on the separator or on the item that opens the submenu pick nothing.
    Open();
    BPoint sep = Centre(popup->ItemAt(1));
    screen->Click(sep);
    Settle();
    EXPECT_TRUE(popup->IsOpen());
    SendKey("\x1b");
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Delivered(0).size(), 0u);
}

TEST_F(MenuTest, SubmenuOpensBesideItsItemAndItsItemsPick) {
    Open();
    BRect rootFrame = FrameOf(ShownIn(popup));
    screen->MouseMove(Centre(languageItem));
    BWindow *sub = WaitShown(languages);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(MenuWindows().size(), 2u);
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(sub, &info));
    EXPECT_FALSE(info.spec.grab);
    BRect subFrame = info.spec.frame;
    EXPECT_EQ(subFrame.left, rootFrame.right + 1);
    BRect itemOnScreen = languageItem->Frame().OffsetByCopy(rootFrame.left, rootFrame.top);
    EXPECT_NEAR(subFrame.top, itemOnScreen.top, 3);

    // Moving to another item of the root closes the submenu; back opens it.
    screen->MouseMove(Centre(save));
    ASSERT_TRUE(Eventually([&] { return MenuWindows().size() == 1; }));
    screen->MouseMove(Centre(languageItem));
    ASSERT_NE(WaitShown(languages), nullptr);

    screen->MouseMove(Centre(languages->ItemAt(1)));
    screen->Click(Centre(languages->ItemAt(1)));
    ASSERT_TRUE(Closed());
    auto got = Delivered(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, uint32('lang'));
    EXPECT_EQ(got[0].GetInt32("lang", -1), 1);
}

TEST_F(MenuTest, KeyboardMovesSkipsSeparatorsAndPicks) {
    Open();
    SendKey("\x1f");  // About
    SendKey("\x1f");  // over the separator to Language
    SendKey("\x1d");  // into the submenu
    ASSERT_NE(WaitShown(languages), nullptr);
    SendKey("\x1f");  // English -> French
    SendKey("\n");
    ASSERT_TRUE(Closed());
    auto got = Delivered(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetInt32("lang", -1), 1);

    Open();
    SendKey("\x1e");  // up from nothing: the last item
    SendKey("\n");
    ASSERT_TRUE(Closed());
    got = Delivered(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].what, uint32(B_QUIT_REQUESTED));
}

TEST_F(MenuTest, PressDragReleasePicksAndAReleaseWhereItOpenedStays) {
    BPoint where(200, 150);
    // The press that opens the menu is still down: a release inside the
    // click-to-open rectangle leaves the menu open.
    screen->MouseDown(where);
    Open(where);
    screen->MouseUp(where + BPoint(2, 2));
    Settle();
    EXPECT_TRUE(popup->IsOpen());
    SendKey("\x1b");
    ASSERT_TRUE(Closed());
    // Dragged out of the rectangle to an item and released there: picked.
    screen->MouseDown(where);
    Open(where);
    BPoint target = Centre(quit);
    screen->MouseMove(target);
    screen->MouseUp(target);
    ASSERT_TRUE(Closed());
    auto got = Delivered(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, uint32(B_QUIT_REQUESTED));
}

TEST_F(MenuTest, SynchronousGoReturnsThePickWithoutDelivering) {
    SyncGo result(popup, false);
    BWindow *w = WaitShown(popup);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(result.Returned(std::chrono::milliseconds(20)));
    screen->Click(Centre(save));
    ASSERT_TRUE(result.Returned(std::chrono::seconds(5)));
    EXPECT_EQ(result.Pick(), save);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Delivered(0).size(), 0u);

    SyncGo none(popup, true);
    ASSERT_NE(WaitShown(popup), nullptr);
    SendKey("\x1b");
    ASSERT_TRUE(none.Returned(std::chrono::seconds(5)));
    EXPECT_EQ(none.Pick(), nullptr);
}

TEST_F(MenuTest, HighlightFollowsThePointerAndMarksShow) {
    Open(BPoint(100, 100));
    BWindow *root = ShownIn(popup);
    BRect f = FrameOf(root);
    auto inkOf = [&](BMenuItem *item, uint32 colour) {
        BRect r = item->Frame();
        int n = 0;
        for (int y = (int)r.top; y <= (int)r.bottom; ++y)
            for (int x = (int)r.left; x <= (int)r.right; ++x) n += Pixel(root, x, y) == colour;
        return n;
    };
    const uint32 highlight = Rgb(176, 176, 176);
    EXPECT_EQ(inkOf(save, highlight), 0);
    screen->MouseMove(Centre(save));
    Idle(root);
    EXPECT_GT(inkOf(save, highlight), 100);
    screen->MouseMove(Centre(quit));
    Idle(root);
    EXPECT_EQ(inkOf(save, highlight), 0);
    EXPECT_GT(inkOf(quit, highlight), 100);
    // Off the menu, nothing is highlighted.
    screen->MouseMove(BPoint(f.right + 50, f.bottom + 50));
    Idle(root);
    EXPECT_EQ(inkOf(quit, highlight), 0);

    // The marked language shows a check at the left of its item.
    screen->MouseMove(Centre(languageItem));
    BWindow *sub = WaitShown(languages);
    ASSERT_NE(sub, nullptr);
    auto checkInk = [&](int32 index) {
        BRect r = languages->ItemAt(index)->Frame();
        int n = 0;
        for (int y = (int)r.top; y <= (int)r.bottom; ++y)
            for (int x = (int)r.left; x < (int)r.left + 14; ++x) n += Pixel(sub, x, y) == Rgb(0, 0, 0);
        return n;
    };
    EXPECT_GT(checkInk(0), 8);
    EXPECT_EQ(checkInk(1), 0);
    // Moving the mark while the menu is open redraws it.
    languages->ItemAt(0)->SetMarked(false);
    languages->ItemAt(1)->SetMarked(true);
    Idle(sub);
    EXPECT_EQ(checkInk(0), 0);
    EXPECT_GT(checkInk(1), 8);
}

TEST_F(MenuTest, RelabelWhileOpenRedraws) {
    Open();
    BWindow *root = ShownIn(popup);
    BRect r = save->Frame();
    auto pixels = [&] {
        std::vector<uint32> px;
        for (int y = (int)r.top; y <= (int)r.bottom; ++y)
            for (int x = (int)r.left; x <= (int)r.right; ++x) px.push_back(Pixel(root, x, y));
        return px;
    };
    auto before = pixels();
    save->SetLabel("Sauvegarder");  // from this thread, as the language switch does
    Idle(root);
    EXPECT_NE(pixels(), before);
    save->SetLabel("Save");
    Idle(root);
    EXPECT_EQ(pixels(), before);
    // Once closed and opened again, the menu is laid out for the longer label.
    SendKey("\x1b");
    ASSERT_TRUE(Closed());
    Open();
    float narrow = FrameOf(ShownIn(popup)).Width();
    SendKey("\x1b");
    ASSERT_TRUE(Closed());
    save->SetLabel("Sauvegarder les réglages maintenant");
    Open();
    EXPECT_GT(FrameOf(ShownIn(popup)).Width(), narrow);
}

TEST_F(MenuTest, StaysOnTheScreenNearItsEdges) {
    struct Case {
        BPoint where;
    } cases[] = {{BPoint(1020, 100)}, {BPoint(100, 765)}, {BPoint(1023, 767)}, {BPoint(-40, -40)}};
    for (const Case &c : cases) {
        Open(c.where);
        BRect f = FrameOf(ShownIn(popup));
        EXPECT_GE(f.left, 0);
        EXPECT_GE(f.top, 0);
        EXPECT_LE(f.right, 1023);
        EXPECT_LE(f.bottom, 767);
        // A submenu that has no room on the right opens on the left.
        screen->MouseMove(Centre(languageItem));
        BWindow *sub = WaitShown(languages);
        ASSERT_NE(sub, nullptr);
        BRect s = FrameOf(sub);
        EXPECT_GE(s.left, 0);
        EXPECT_LE(s.right, 1023);
        EXPECT_LE(s.bottom, 767);
        EXPECT_TRUE(s.left > f.right || s.right < f.left) << c.where.x;
        SendKey("\x1b");
        ASSERT_TRUE(Closed());
    }
}

TEST_F(MenuTest, DisabledItemsDoNotPickAndCloseWorksFromAnyThread) {
    save->SetEnabled(false);
    Open();
    // A second Go while the menu is open opens nothing more.
    EXPECT_EQ(popup->Go(BPoint(500, 500), true, true, true), nullptr);
    EXPECT_EQ(MenuWindows().size(), 1u);
    screen->Click(Centre(save));
    Settle();
    EXPECT_TRUE(popup->IsOpen());
    // Keys skip it too: from About, down twice lands on Quit.
    SendKey("\x1f");
    SendKey("\x1f");
    SendKey("\x1f");
    SendKey("\n");
    ASSERT_TRUE(Closed());
    auto got = Delivered(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, uint32(B_QUIT_REQUESTED));

    save->SetEnabled(true);
    Open();
    std::thread([&] { popup->Close(); }).join();
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Delivered(1).size(), 1u);
}

// The application's end quits the menu windows still open: a menu closed
// that way ends as if closed without a pick, so a synchronous Go returns and
// the menu knows it is shut.
TEST_F(MenuTest, TheApplicationsEndClosesAnOpenMenu) {
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous Go" : "synchronous Go");
        if (!async) {
            SyncGo go(popup, true);
            BWindow *root = WaitShown(popup);
            ASSERT_NE(root, nullptr);
            screen->MouseMove(Centre(languageItem));
            ASSERT_NE(WaitShown(languages), nullptr);
            StopApplication();
            ASSERT_TRUE(go.Returned(std::chrono::seconds(10)));
            EXPECT_EQ(go.Pick(), nullptr);
        } else {
            Open();
            screen->MouseMove(Centre(languageItem));
            ASSERT_NE(WaitShown(languages), nullptr);
            StopApplication();
        }
        EXPECT_FALSE(popup->IsOpen());
        EXPECT_EQ(ShownIn(popup), nullptr);
        EXPECT_EQ(ShownIn(languages), nullptr);
        EXPECT_TRUE(platform::registered_windows().empty());
        EXPECT_EQ(Delivered(0).size(), 0u);
        // The menu opens again under a new application.
        HeadlessTest::SetUp();
        Open();
        SendKey("\x1b");
        ASSERT_TRUE(Closed());
    }
}
