// Switching the language of everything already built.
#include "app/Lang.h"

#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include "ui/Strings.h"
#include "engine/Shared.h"

void lang_message(const BMessage *message) {
    int32 n = 0;
    if (message->FindInt32("lang", &n) != B_OK) return;
    switch_language(n);
}

void switch_language(int32 n) {
    if (n < 0 || n > 2) return;
    if (n == relaxed_load(language)) return;
    auto in_new = [n](int32 entry) { return text[n + 3 * entry]; };

    BWindow *window = langitem.window;
    if (window != nullptr) window->SetTitle(in_new(0));

    bool locked = window != nullptr && window->Lock();
    for (int32 i = 0; i < 3; i++)
        if (langitem.radio[i] != nullptr) langitem.radio[i]->SetLabel(in_new(1 + i));
    // Slots 4-6 midnight, 7-9 noon, 10 "6:00", 11 sunrise, 12 sunset.
    static const int32 labelEntry[9] = {4, 4, 4, 5, 5, 5, 6, 7, 8};
    for (int32 i = 0; i < 9; i++)
        if (langitem.label[i] != nullptr) langitem.label[i]->SetText(in_new(labelEntry[i]));
    if (locked) window->Unlock();

    for (int32 i = 0; i < 4; i++)
        if (langitem.menuitem[i] != nullptr) langitem.menuitem[i]->SetLabel(in_new(9 + i));
    if (langitem.langmenu != nullptr) {
        for (int32 k = 0; k < 3; k++) {
            BMenuItem *item = langitem.langmenu->ItemAt(k);
            if (item == nullptr) continue;
            item->SetLabel(langname[n + 3 * k]);
            item->SetMarked(k == n);
        }
    }
    relaxed_store(language, n);
}
