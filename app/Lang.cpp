// Switching the language of everything already built.
#include "app/Lang.h"

#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include <cstdlib>
#include <cstring>

#include "engine/Shared.h"
#include "ui/Strings.h"

// Changes the interface language while the program runs and works out one for a first run.
// lang_message takes the number from a message and passes it to switch_language, which reaches the
// widgets through their slots, gives them the new texts and updates the shared language.
// locale_language only reads the environment; storing its result is left to the caller.
void lang_message(const BMessage *message) {
    int32 n = 0;
    if (message->FindInt32("lang", &n) != B_OK) return;
    switch_language(n);
}

namespace {

// The text each slot shows, in the order the slots are relabelled.
struct SlotText {
    LangSlot slot;
    TextEntry entry;
};
constexpr SlotText kRadioTexts[] = {
    {kTwoColorsSlot, kTwoColors}, {kThreeColorsSlot, kThreeColors}, {kFourColorsSlot, kFourColors}};
constexpr SlotText kLabelTexts[] = {
    {kMidnight2Slot, kMidnight},  {kMidnight3Slot, kMidnight}, {kMidnight4Slot, kMidnight},
    {kNoon2Slot, kNoon},          {kNoon3Slot, kNoon},         {kNoon4Slot, kNoon},
    {kSixOClockSlot, kSixOClock}, {kSunriseSlot, kSunrise},    {kSunsetSlot, kSunset}};
constexpr SlotText kMenuTexts[] = {
    {kAboutSlot, kAboutItem}, {kLanguageSlot, kLanguageItem}, {kSaveSlot, kSaveItem}, {kQuitSlot, kQuitItem}};

}  // namespace

void switch_language(int32 n) {
    if (n < 0 || n > 2) return;
    if (n == relaxed_load(language)) return;
    // The three languages of an entry stand side by side, so entry 4 in language 2 is text[14].
    // The index uses n because language still holds the old value here.
    auto in_new = [n](TextEntry entry) { return text[n + 3 * entry]; };

    BWindow *window = langitem.window;
    if (window != nullptr) window->SetTitle(in_new(kWindowTitle));

    // Remembered so that Unlock is called only after a Lock that succeeded.
    bool locked = window != nullptr && window->Lock();
    for (const SlotText &s : kRadioTexts)
        if (BRadioButton *radio = radio_slot(s.slot)) radio->SetLabel(in_new(s.entry));
    for (const SlotText &s : kLabelTexts)
        if (BStringView *label = label_slot(s.slot)) label->SetText(in_new(s.entry));
    if (locked) window->Unlock();

    for (const SlotText &s : kMenuTexts)
        if (BMenuItem *item = menu_slot(s.slot)) item->SetLabel(in_new(s.entry));
    if (langitem.langmenu != nullptr) {
        for (int32 k = 0; k < 3; k++) {
            BMenuItem *item = langitem.langmenu->ItemAt(k);
            if (item == nullptr) continue;
            // The name of language k as written in language n: k 1 and n 2 give langname[5].
            item->SetLabel(langname[n + 3 * k]);
            item->SetMarked(k == n);
        }
    }
    relaxed_store(language, n);
}

int32 locale_language() {
    const char *name = nullptr;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = std::getenv(variable);
        // An empty variable counts as unset, so the next one decides.
        if (name && name[0]) break;
        name = nullptr;
    }
    if (!name) return 0;
    // The language is what stands before the territory, the code set and
    // the modifier.
    const size_t length = std::strcspn(name, "_.@");
    // The length test keeps out longer codes that begin alike: fr_FR.UTF-8 has length 2, but fry
    // has 3 and gives 0.
    if (length == 2 && std::strncmp(name, "fr", 2) == 0) return 1;
    if (length == 2 && std::strncmp(name, "nl", 2) == 0) return 2;
    return 0;
}
