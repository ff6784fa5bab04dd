// Switching the language of everything already built.
#include "app/Lang.h"

#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/SHStatusIcon.h"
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
    auto in_new = [n](TextEntry entry) { return text[n + 3 * entry]; };

    BWindow *window = langitem.window;
    if (window != nullptr) window->SetTitle(in_new(kWindowTitle));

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
            item->SetLabel(langname[n + 3 * k]);
            item->SetMarked(k == n);
        }
    }
    relabel_status_icon(n);
    relaxed_store(language, n);
}

namespace {

// The language a locale name or a LANGUAGE entry names: what stands before
// the territory, the code set and the modifier. 0 English, 1 French, 2
// Dutch, -1 none of them.
int32 language_named(const char *name, size_t length) {
    length = std::min(length, std::strcspn(name, "_.@:"));
    if (length == 2 && std::strncmp(name, "en", 2) == 0) return 0;
    if (length == 2 && std::strncmp(name, "fr", 2) == 0) return 1;
    if (length == 2 && std::strncmp(name, "nl", 2) == 0) return 2;
    return -1;
}

}  // namespace

int32 locale_language() {
    const char *name = nullptr;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = std::getenv(variable);
        if (name && name[0]) break;
        name = nullptr;
    }
    // LANGUAGE, a list of languages by preference, comes first, as gettext
    // takes it: the first entry that is one of ours wins, and it counts
    // only when the locale is not the C one.
    const bool c_locale = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
    if (const char *list = std::getenv("LANGUAGE"); list && !c_locale) {
        for (const char *entry = list; *entry;) {
            const size_t length = std::strcspn(entry, ":");
            if (int32 n = language_named(entry, length); n >= 0) return n;
            entry += length;
            if (*entry == ':') entry++;
        }
    }
    if (!name) return 0;
    return std::max<int32>(language_named(name, std::strlen(name)), 0);
}
