// The desktop miniature: its picture, pixel for pixel, the repaint of its
// screen alone, and its pop-up menu.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <Menu.h>
#include <MenuItem.h>
#include <PopUpMenu.h>
#include <Window.h>

#include "support/Headless.h"
#include "support/MainWindowProbe.h"
#include "ui/Colors.h"
#include "ui/SHScreenView.h"
#include "ui/Strings.h"

namespace {

// Puts the miniature in a window on a headless screen and checks it from outside, by reading
// pixels back, counting drawing steps and sending mouse and key events. Open makes the window,
// after which the tests find the menu through the global langitem; CloseHost closes the window and
// frees those globals, so it must run before the next Open. Drawing and menus run apart from the
// test, which waits with Idle, Sync or Eventually before it looks. Screen positions add this
// frame's corner, the view's place at (327,10) and a point in the picture.
const BRect kHostFrame(40, 60, 411, 109);
const rgb_color kDesktop = {12, 200, 34, 255};

// One string per pixel row, 29 rows of 35 letters that expected() turns into colours. The dots
// fill columns 5 to 29 of rows 5 to 23, so the update rectangles and click points below must
// follow if the picture moves.
const char *const kPicture[29] = {
    "mmKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKmm", "mKgggggggggggggggggggggggggggggggKm", "KgggggggggggggggggggggggggggggggggK",
    "KgggggggggggggggggggggggggggggggggK", "KggggKKKKKKKKKKKKKKKKKKKKKKKKKggggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KgggK.........................KgggK", "KgggK.........................KgggK", "KgggK.........................KgggK",
    "KggggKKKKKKKKKKKKKKKKKKKKKKKKKggggK", "KgggggggggggggggggggggggggggggggggK", "KgggRRggggggggggggggggggggggggggggK",
    "mKgggggggggggggggggggggggggggggggKm", "mmKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKmm",
};

// Alpha is opaque whatever c.alpha holds: {12, 200, 34} gives 0xFF0CC822.
uint32 argb(rgb_color c) { return 0xFF000000u | (uint32)c.red << 16 | (uint32)c.green << 8 | c.blue; }

// The dot has no case of its own: it falls to the default, and so would a mistyped letter in
// kPicture.
uint32 expected(char c, rgb_color screen) {
    switch (c) {
        case 'm': return 0xFFE0E0E0;
        case 'K': return 0xFF000000;
        case 'g': return 0xFFA0A0A0;
        case 'R': return 0xFFE00000;
        default: return argb(screen);
    }
}

// Counts the high colours Draw sets: one per drawing step.
class CountingScreenView : public SHScreenView {
public:
    // The call is handed on, so the counted view still draws the same picture as the plain one.
    void SetHighColor(rgb_color c) override {
        steps.fetch_add(1);
        SHScreenView::SetHighColor(c);
    }
    // Atomic because the window draws in its own thread while the test resets and reads the count.
    std::atomic<int32> steps{0};
};

// A window the width of the main one, with its medium grey background.
class Host : public BWindow {
public:
    // Each view belongs to its parent once added, so closing the window deletes them and nothing
    // here is freed by hand.
    Host() : BWindow(kHostFrame, "host", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, B_NOT_RESIZABLE) {
        BView *background = new BView(BRect(0, 0, 371, 49), "", B_FOLLOW_NONE, B_WILL_DRAW);
        background->SetViewColor(medium_gray);
        AddChild(background);
        view = new CountingScreenView();
        background->AddChild(view);
    }
    CountingScreenView *view;
};

class ScreenViewTest : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        desktop->Set(kDesktop);
    }
    // The window must be gone before the base fixture takes its own things down. The language is
    // global, so it goes back to 0 for the next test.
    void TearDown() override {
        CloseHost();
        language = 0;
        HeadlessTest::TearDown();
    }
    // Quit needs the lock and deletes the window, hence no Unlock or delete after it. Clearing
    // host lets TearDown call this again after a test that closed its own window.
    void CloseHost() {
        if (host) {
            host->Lock();
            host->Quit();
            probe::free_window_globals();
        }
        host = nullptr;
    }
    void Open() {
        host = new Host();
        host->Show();
    }
    // Mismatches against the picture, as "x,y" strings (at most a few).
    std::vector<std::string> Mismatches(rgb_color screen) {
        // At most 8 of the 1015 pixels are listed, which keeps a wholly wrong picture readable; an
        // empty list means that all match.
        std::vector<std::string> bad;
        EXPECT_TRUE(Idle(host));
        for (int32 y = 0; y < 29; y++)
            for (int32 x = 0; x < 35; x++) {
                // Pixel takes window coordinates: the picture's (17,14) is read at (344,24).
                uint32 got = Pixel(host, 327 + x, 10 + y);
                if (got != expected(kPicture[y][x], screen) && bad.size() < 8) {
                    char s[64];
                    snprintf(s, sizeof s, "(%d,%d)=%08x", x, y, got);
                    bad.push_back(s);
                }
            }
        return bad;
    }
    Host *host = nullptr;
};

TEST_F(ScreenViewTest, PictureMatchesTheMapWithTheDesktopColourOnItsScreen) {
    Open();
    EXPECT_EQ(Mismatches(kDesktop), std::vector<std::string>{});
    host->Lock();
    EXPECT_EQ(host->view->Frame(), BRect(327, 10, 361, 38));
    host->Unlock();
}

struct UpdateCase {
    BRect rect;
    int32 steps;
};

TEST_F(ScreenViewTest, AnUpdateInsideTheScreenDrawsNoStep) {
    // The first two rectangles lie within the screen and need no drawing step, since the view
    // colour alone fills them. One column more at the left (4) or one row more at the bottom (24)
    // touches the outline, and then all 21 steps run.
    const UpdateCase cases[] = {
        {BRect(5, 5, 29, 23), 0},  {BRect(10, 10, 12, 12), 0}, {BRect(4, 5, 29, 23), 21},
        {BRect(5, 5, 29, 24), 21}, {BRect(0, 0, 0, 0), 21},    {BRect(33, 26, 34, 28), 21},
    };
    Open();
    const rgb_color next = {200, 10, 90, 255};
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        host->Lock();
        // Finishes drawing left from opening or from the case before, which would otherwise be
        // added to this case's count.
        host->Sync();
        host->view->steps = 0;
        host->view->SetViewColor(next);
        host->view->Invalidate(c.rect);
        host->Sync();
        EXPECT_EQ(host->view->steps.load(), c.steps);
        host->Unlock();
    }
    // The colour changer's repaint: the screen in the new colour, the
    // frame as before.
    host->Lock();
    // The loop left the view colour at next, so the dots match kDesktop below only if this small
    // update repaints the whole screen.
    host->view->SetViewColor(kDesktop);
    host->view->Invalidate(BRect(5, 5, 29, 23));
    host->Unlock();
    EXPECT_EQ(Mismatches(kDesktop), std::vector<std::string>{});
}

struct MenuTexts {
    int32 lang;
    const char *about, *language, *save, *quit;
    const char *names[3];
};

TEST_F(ScreenViewTest, MenuIsBuiltInOrderInTheCurrentLanguage) {
    const MenuTexts cases[] = {
        {0, "About…", "Language", "Save", "Quit", {"English", "French", "Dutch"}},
        {1, "À propos…", "Langue", "Sauvegarder", "Quitter", {"Anglais", "Français", "Hollandais"}},
        {2, "Over…", "Taal", "Opslaan", "Afsluiten", {"Engels", "Frans", "Nederlands"}},
    };
    for (const MenuTexts &c : cases) {
        SCOPED_TRACE(c.lang);
        // Set before Open, because the labels are taken from the language in force when the window
        // is made.
        language = c.lang;
        Open();
        BMenu *menu = langitem.menuitem[0]->Menu();
        ASSERT_NE(dynamic_cast<BPopUpMenu *>(menu), nullptr);
        ASSERT_EQ(menu->CountItems(), 5);
        EXPECT_EQ(menu->ItemAt(0), langitem.menuitem[0]);
        EXPECT_TRUE(menu->ItemAt(1)->IsSeparator());
        // The separator takes position 1, so from here on menuitem[k] sits at position k + 1.
        EXPECT_EQ(menu->ItemAt(2), langitem.menuitem[1]);
        EXPECT_EQ(menu->ItemAt(3), langitem.menuitem[2]);
        EXPECT_EQ(menu->ItemAt(4), langitem.menuitem[3]);
        EXPECT_STREQ(langitem.menuitem[0]->Label(), c.about);
        EXPECT_STREQ(langitem.menuitem[1]->Label(), c.language);
        EXPECT_STREQ(langitem.menuitem[2]->Label(), c.save);
        EXPECT_STREQ(langitem.menuitem[3]->Label(), c.quit);
        EXPECT_EQ(langitem.menuitem[0]->Command(), (uint32)B_ABOUT_REQUESTED);
        // This item only opens the submenu, so it carries no message, and the target check below
        // leaves out index 1.
        EXPECT_EQ(langitem.menuitem[1]->Message(), nullptr);
        EXPECT_EQ(langitem.menuitem[2]->Command(), (uint32)'save');
        EXPECT_TRUE(langitem.menuitem[2]->Message()->IsEmpty());
        EXPECT_EQ(langitem.menuitem[3]->Command(), (uint32)B_QUIT_REQUESTED);
        for (int32 k : {0, 2, 3}) EXPECT_EQ(langitem.menuitem[k]->Target(), be_app) << "item " << k;
        EXPECT_EQ(langitem.menuitem[1]->Submenu(), langitem.langmenu);
        EXPECT_STREQ(langitem.langmenu->Name(), c.language);
        ASSERT_EQ(langitem.langmenu->CountItems(), 3);
        for (int32 n = 0; n < 3; n++) {
            BMenuItem *item = langitem.langmenu->ItemAt(n);
            EXPECT_STREQ(item->Label(), c.names[n]);
            EXPECT_EQ(item->Command(), (uint32)'lang');
            EXPECT_EQ(item->Message()->GetInt32("lang", -1), n);
            EXPECT_EQ(item->IsMarked(), n == c.lang);
            EXPECT_EQ(item->Target(), be_app);
        }
        CloseHost();
    }
}

TEST_F(ScreenViewTest, AClickAnywhereOnThePictureOpensTheMenu) {
    // The power light, the bezel, the outline, the screen.
    const BPoint points[] = {BPoint(4, 26), BPoint(2, 10), BPoint(34, 14), BPoint(17, 14)};
    Open();
    auto *popup = dynamic_cast<BPopUpMenu *>(langitem.menuitem[0]->Menu());
    ASSERT_NE(popup, nullptr);
    const size_t windowsBefore = screen->Windows().size();
    for (BPoint p : points) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        // The power light at (4,26) is pressed at 40 + 327 + 4 = 371 across and 60 + 10 + 26 = 96
        // down.
        BPoint at(kHostFrame.left + 327 + p.x, kHostFrame.top + 10 + p.y);
        screen->MouseDown(at, B_PRIMARY_MOUSE_BUTTON);
        EXPECT_TRUE(Eventually([&] { return popup->IsOpen(); }, 2000000));
        screen->MouseUp(at);
        popup->Close();
        // Closed, and its window gone from the screen (until then the
        // closing menu still holds the grab and would take the next press).
        Eventually([&] { return !popup->IsOpen() && screen->Windows().size() <= windowsBefore; }, 2000000);
    }
}

// Shift+F10 and the Menu key open the menu from anywhere in the window, as
// a click in the middle of the monitor's screen does; F10 alone does not.
TEST_F(ScreenViewTest, ShiftF10AndTheMenuKeyOpenTheMenuAtTheMonitor) {
    Open();
    ASSERT_TRUE(Idle(host));
    auto *popup = dynamic_cast<BPopUpMenu *>(langitem.menuitem[0]->Menu());
    ASSERT_NE(popup, nullptr);
    const size_t windowsBefore = screen->Windows().size();
    // Both keys send this same byte; the key code passed beside it tells F10 from the Menu key.
    const char fn[] = {B_FUNCTION_KEY, 0};
    struct Case {
        const char *name;
        int32 key, modifiers;
        bool opens;
    } cases[] = {
        {"Shift+F10", B_F10_KEY, B_SHIFT_KEY, true},
        {"Menu", B_CONTEXT_MENU_KEY, 0, true},
        {"F10", B_F10_KEY, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen->KeyDown(fn, c.modifiers, c.key);
        // Without this wait the F10 case would pass simply because the key had not been handled
        // yet.
        ASSERT_TRUE(Idle(host));
        if (!c.opens) {
            EXPECT_FALSE(popup->IsOpen());
            EXPECT_EQ(screen->Windows().size(), windowsBefore);
            continue;
        }
        ASSERT_TRUE(Eventually([&] { return popup->IsOpen() && screen->Windows().size() > windowsBefore; }));
        platform::headless::HeadlessPresenter::WindowInfo info;
        ASSERT_TRUE(screen->Info(screen->Windows().back(), &info));
        EXPECT_EQ(info.spec.kind, platform::WindowKind::Popup);
        // (17,14) is the middle of the dots, (5 + 29) / 2 and (5 + 23) / 2, so the menu's corner
        // lands at (384,84).
        EXPECT_EQ(info.spec.frame.LeftTop(), BPoint(kHostFrame.left + 327 + 17, kHostFrame.top + 10 + 14));
        // Its own keys are the menu's: Escape closes it.
        const char escape[] = {B_ESCAPE, 0};
        screen->KeyDown(escape);
        EXPECT_TRUE(Eventually([&] { return !popup->IsOpen() && screen->Windows().size() == windowsBefore; }));
    }
}

}  // namespace
