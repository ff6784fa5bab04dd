// The desktop miniature: a small monitor whose screen shows the desktop
// colour, and the program's pop-up menu, opened by a click on it.
#include "ui/SHScreenView.h"

#include <Application.h>
#include <Menu.h>
#include <MenuItem.h>
#include <PopUpMenu.h>
#include <Screen.h>
#include <Window.h>

#include "ui/Colors.h"
#include "ui/Strings.h"

namespace {
// Sent by the window's Shift+F10 and Menu key shortcuts.
constexpr uint32 kOpenMenu = 'menu';

const rgb_color kBezel = {160, 160, 160, 255};
const rgb_color kPowerLight = {224, 0, 0, 255};

struct Step {
    const rgb_color *color;
    bool fill;  // a filled rectangle, else a line
    float x0, y0, x1, y1;
};

// The monitor, in drawing order.
const Step kSteps[] = {
    {&medium_gray, true, 0, 0, 1, 1},     {&medium_gray, true, 33, 0, 34, 1}, {&medium_gray, true, 0, 27, 1, 28},
    {&medium_gray, true, 33, 27, 34, 28}, {&kBezel, true, 1, 1, 33, 4},       {&kBezel, true, 1, 24, 33, 27},
    {&kBezel, true, 1, 1, 4, 27},         {&kBezel, true, 30, 1, 33, 27},     {&black, false, 2, 0, 32, 0},
    {&black, false, 2, 28, 32, 28},       {&black, false, 0, 2, 0, 26},       {&black, false, 34, 2, 34, 26},
    {&black, false, 1, 1, 1, 1},          {&black, false, 33, 1, 33, 1},      {&black, false, 1, 27, 1, 27},
    {&black, false, 33, 27, 33, 27},      {&black, false, 5, 4, 29, 4},       {&black, false, 5, 24, 29, 24},
    {&black, false, 4, 5, 4, 23},         {&black, false, 30, 5, 30, 23},     {&kPowerLight, false, 4, 26, 5, 26},
};
}  // namespace

SHScreenView::SHScreenView() : BView(BRect(327, 10, 361, 38), "", B_FOLLOW_NONE, B_WILL_DRAW) {}

SHScreenView::~SHScreenView() {}

void SHScreenView::AttachedToWindow() {
    popup = new BPopUpMenu("", false, false, B_ITEMS_IN_COLUMN);

    BMenuItem *about = new BMenuItem(tr(kAboutItem), new BMessage(B_ABOUT_REQUESTED), 0, 0);
    menu_slot(kAboutSlot) = about;
    about->SetTarget(be_app);
    popup->AddItem(about);

    popup->AddSeparatorItem();

    BMenu *languages = new BMenu(tr(kLanguageItem), B_ITEMS_IN_COLUMN);
    langitem.langmenu = languages;
    for (int32 n = 0; n < 3; n++) {
        BMessage *message = new BMessage('lang');
        message->AddInt32("lang", n);
        BMenuItem *item = new BMenuItem(langname[language + 3 * n], message, 0, 0);
        item->SetTarget(be_app);
        if (n == language) item->SetMarked(true);
        languages->AddItem(item);
    }

    BMenuItem *languageItem = new BMenuItem(languages);
    menu_slot(kLanguageSlot) = languageItem;
    popup->AddItem(languageItem);

    BMenuItem *save = new BMenuItem(tr(kSaveItem), new BMessage('save'), 0, 0);
    menu_slot(kSaveSlot) = save;
    save->SetTarget(be_app);
    popup->AddItem(save);

    BMenuItem *quit = new BMenuItem(tr(kQuitItem), new BMessage(B_QUIT_REQUESTED), 0, 0);
    menu_slot(kQuitSlot) = quit;
    quit->SetTarget(be_app);
    popup->AddItem(quit);

    BScreen screen(B_MAIN_SCREEN_ID);
    SetViewColor(screen.DesktopColor());

    // The keyboard's way to the menu, from anywhere in the window.
    Window()->AddShortcut(function_key_shortcut(B_F10_KEY), B_SHIFT_KEY | B_NO_COMMAND_KEY, new BMessage(kOpenMenu),
                          this);
    Window()->AddShortcut(function_key_shortcut(B_CONTEXT_MENU_KEY), B_NO_COMMAND_KEY, new BMessage(kOpenMenu), this);
}

void SHScreenView::Draw(BRect update) {
    // The colour changer repaints just the screen, which the view colour
    // has already filled.
    if (kScreenArea.Contains(update)) return;
    for (const Step &step : kSteps) {
        SetHighColor(*step.color);
        if (step.fill)
            FillRect(BRect(step.x0, step.y0, step.x1, step.y1), B_SOLID_HIGH);
        else
            StrokeLine(BPoint(step.x0, step.y0), BPoint(step.x1, step.y1), B_SOLID_HIGH);
    }
}

void SHScreenView::MouseDown(BPoint where) {
    BPoint point = ConvertToScreen(where);
    BRect bounds = ConvertToScreen(Bounds());
    popup->Go(point, true, true, bounds, true);
}

void SHScreenView::MessageReceived(BMessage *message) {
    // From the keyboard the menu opens as a click in the middle of the
    // screen opens it.
    if (message->what == kOpenMenu)
        MouseDown(BPoint((kScreenArea.left + kScreenArea.right) / 2, (kScreenArea.top + kScreenArea.bottom) / 2));
    else
        BView::MessageReceived(message);
}
