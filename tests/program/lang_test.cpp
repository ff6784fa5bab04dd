// The language switch on real widgets in a headless window: what it
// relabels, in which order, under which lock, and what it leaves alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <PopUpMenu.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include "app/Lang.h"
#include "support/Headless.h"
#include "ui/Strings.h"

namespace {

using platform::headless::HeadlessPresenter;

// What the widgets saw, in order: each relabelling and marking with whether
// the calling thread held the window's lock and the language at that moment.
std::vector<std::string> gLog;

// Called at the start of each override, so the entry shows the state before the widget changes.
// While langitem has no window the entry reads "unlocked".
void note(const std::string &what) {
    bool locked = langitem.window != nullptr && langitem.window->IsLocked();
    gLog.push_back(what + (locked ? " locked" : " unlocked") + " lang=" + std::to_string(language));
}

class LoggedRadio : public BRadioButton {
public:
    LoggedRadio(BRect frame, const char *label) : BRadioButton(frame, label, label, new BMessage('ncol')) {}
    void SetLabel(const char *label) override {
        note(std::string("radio ") + label);
        BRadioButton::SetLabel(label);
    }
};

class LoggedItem : public BMenuItem {
public:
    LoggedItem(const char *label, BMessage *message) : BMenuItem(label, message) {}
    // An item built on a submenu takes its label from the menu's name, so this one starts as
    // "Language" without being given a text.
    explicit LoggedItem(BMenu *submenu) : BMenuItem(submenu) {}
    void SetLabel(const char *label) override {
        note(std::string("item ") + label);
        BMenuItem::SetLabel(label);
    }
    // Label() is read at the moment of marking, so the entry also tells whether the relabelling
    // came first: "mark off Anglais" can only appear once "English" has been replaced.
    void SetMarked(bool marked) override {
        note(std::string("mark ") + (marked ? "on " : "off ") + Label());
        BMenuItem::SetMarked(marked);
    }
};

class LanguageSwitch : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        // The widgets below are built from column 0 of the text table, so the language has to
        // match before a switch is tried.
        language = 0;

        window = new BWindow(BRect(100, 100, 499, 299), text[0], B_TITLED_WINDOW, B_NOT_RESIZABLE);
        BView *top = new BView(window->Bounds(), "top", B_FOLLOW_ALL, B_WILL_DRAW);
        window->AddChild(top);
        for (int i = 0; i < 3; i++) {
            // The table holds three languages per slot, so text[3 * slot] is the English entry.
            // Slot 0 is the title and the buttons use slots 1 to 3: i = 2 reads text[9], "4
            // colors".
            langitem.radio[i] = new LoggedRadio(BRect(10, 10 + 20 * i, 150, 10 + 20 * i), text[3 * (1 + i)]);
            top->AddChild(langitem.radio[i]);
        }
        // Nine labels share five text slots: three say midnight, three noon, then come 6:00,
        // sunrise and sunset. Label 8 has entry 8 and reads text[24].
        static const int entry[9] = {4, 4, 4, 5, 5, 5, 6, 7, 8};
        for (int i = 0; i < 9; i++) {
            langitem.label[i] = new BStringView(BRect(200, 10 + 15 * i, 390, 24 + 15 * i), "label", text[3 * entry[i]]);
            top->AddChild(langitem.label[i]);
        }
        // Neither radio mode nor label-from-marked is on, so the popup itself does not react to
        // marks. The language submenu is not in radio mode either, so the old mark goes only if
        // the switch clears it.
        popup = std::make_unique<BPopUpMenu>("menu", false, false);
        langitem.menuitem[0] = new LoggedItem(text[3 * 9], new BMessage(B_ABOUT_REQUESTED));
        langitem.langmenu = new BMenu(text[3 * 10]);
        for (int n = 0; n < 3; n++) {
            BMessage *m = new BMessage('lang');
            m->AddInt32("lang", n);
            auto *item = new LoggedItem(langname[3 * n], m);
            // The qualified call goes past the logging override. Only item 0 starts marked, in
            // step with language 0.
            item->BMenuItem::SetMarked(n == 0);
            langitem.langmenu->AddItem(item);
        }
        langitem.menuitem[1] = new LoggedItem(langitem.langmenu);
        langitem.menuitem[2] = new LoggedItem(text[3 * 11], new BMessage('save'));
        langitem.menuitem[3] = new LoggedItem(text[3 * 12], new BMessage(B_QUIT_REQUESTED));
        // The popup owns the items from here on, and through the second one the language submenu,
        // so resetting it in TearDown frees them all.
        for (BMenuItem *item : langitem.menuitem) popup->AddItem(item);
        window->Show();
        ASSERT_TRUE(Idle(window));
        // Set only once the window is up and idle. Clearing the log after it leaves each test with
        // just the entries its own calls make.
        langitem.window = window;
        gLog.clear();
    }
    void TearDown() override {
        // The global pointers are dropped before the widgets they point to go away.
        langitem = {};
        HeadlessTest::TearDown();
        popup.reset();
        language = 0;
    }

    // Returns 19 strings in a fixed order: 3 radio buttons, 9 labels, 4 menu items and 3
    // languages, the marked one ending in " *". The views are read under the window's lock; the
    // menu is not part of the window and is read after it is released.
    std::vector<std::string> labels() const {
        std::vector<std::string> v;
        window->Lock();
        for (BRadioButton *r : langitem.radio) v.push_back(r->Label());
        for (BStringView *s : langitem.label) v.push_back(s->Text());
        window->Unlock();
        for (BMenuItem *item : langitem.menuitem) v.push_back(item->Label());
        for (int n = 0; n < 3; n++) {
            BMenuItem *item = langitem.langmenu->ItemAt(n);
            v.push_back(std::string(item->Label()) + (item->IsMarked() ? " *" : ""));
        }
        return v;
    }
    // The title as the display holds it, which can differ from what the window object reports. It
    // is empty if the display does not know the window.
    std::string shown_title() const {
        HeadlessPresenter::WindowInfo info;
        return screen->Info(window, &info) ? info.spec.title : "";
    }

    BWindow *window = nullptr;
    std::unique_ptr<BPopUpMenu> popup;
};

const std::vector<std::string> kEnglish = {
    "2 colors", "3 colors", "4 colors",    "midnight", "midnight", "midnight", "noon",      "noon",   "noon", "6:00",
    "sunrise",  "sunset",   "About\u2026", "Language", "Save",     "Quit",     "English *", "French", "Dutch"};

TEST_F(LanguageSwitch, FrenchInOrderUnderTheLock) {
    BMessage m('lang');
    m.AddInt32("lang", 1);
    lang_message(&m);

    EXPECT_EQ(language, 1);
    EXPECT_STREQ(window->Title(), "Halcyra");
    EXPECT_EQ(shown_title(), "Halcyra");
    // The submenu keeps the name it was built with; only its item is relabelled.
    EXPECT_STREQ(langitem.langmenu->Name(), "Language");
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"2 couleurs", "3 couleurs", "4 couleurs", "minuit", "minuit", "minuit", "midi",
                                        "midi", "midi", "6 heures", "matin", "soir", "\u00C0 propos\u2026", "Langue",
                                        "Sauvegarder", "Quitter", "Anglais", "Fran\u00E7ais *", "Hollandais"}));
    // The radio buttons under the lock; the menu after it, each submenu item
    // relabelled then marked; the language written after all of them.
    EXPECT_EQ(gLog, (std::vector<std::string>{
                        "radio 2 couleurs locked lang=0",
                        "radio 3 couleurs locked lang=0",
                        "radio 4 couleurs locked lang=0",
                        "item \u00C0 propos\u2026 unlocked lang=0",
                        "item Langue unlocked lang=0",
                        "item Sauvegarder unlocked lang=0",
                        "item Quitter unlocked lang=0",
                        "item Anglais unlocked lang=0",
                        "mark off Anglais unlocked lang=0",
                        "item Fran\u00E7ais unlocked lang=0",
                        "mark on Fran\u00E7ais unlocked lang=0",
                        "item Hollandais unlocked lang=0",
                        "mark off Hollandais unlocked lang=0",
                    }));
}

// Starts the second switch from a language other than English, then goes back, so the texts must
// come from the table for the language asked for and exactly one mark must remain each time.
TEST_F(LanguageSwitch, DutchAfterFrench) {
    switch_language(1);
    switch_language(2);
    EXPECT_EQ(language, 2);
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"2 kleuren", "3 kleuren", "4 kleuren", "nacht", "nacht", "nacht", "middag",
                                        "middag", "middag", "6 uur", "morgen", "avond", "Over\u2026", "Taal", "Opslaan",
                                        "Afsluiten", "Engels", "Frans", "Nederlands *"}));
    switch_language(0);
    EXPECT_EQ(labels(), kEnglish);
}

TEST_F(LanguageSwitch, MessagesThatChangeNothing) {
    struct Case {
        const char *name;
        void (*fill)(BMessage *);
    };
    // The field must match in name and type: an int16 called "lang" counts as no field, even
    // though its value 1 would be valid. The last case is a valid request for the language already
    // in use.
    const Case cases[] = {
        {"lang 3", [](BMessage *m) { m->AddInt32("lang", 3); }},
        {"lang -1", [](BMessage *m) { m->AddInt32("lang", -1); }},
        {"no field", [](BMessage *) {}},
        {"a field of another type", [](BMessage *m) { m->AddInt16("lang", 1); }},
        {"another name", [](BMessage *m) { m->AddInt32("language", 1); }},
        {"the current language", [](BMessage *m) { m->AddInt32("lang", 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage m('lang');
        c.fill(&m);
        lang_message(&m);
        EXPECT_EQ(language, 0);
        // The labels alone could not tell a skipped switch from one that wrote the same English
        // texts again; the empty log can.
        EXPECT_TRUE(gLog.empty());
        EXPECT_EQ(labels(), kEnglish);
    }
}

}  // namespace
