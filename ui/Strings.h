// The texts of the program in English, French and Dutch.
#pragma once
#include <SupportDefs.h>

class BWindow;
class BRadioButton;
class BStringView;
class BMenuItem;
class BMenu;

// Entry e in language l is text[l + 3 * e].
extern const char *const text[63];
// The name of language n shown in language l is langname[l + 3 * n].
extern const char *const langname[9];
// 0 English, 1 French, 2 Dutch.
extern int32 language;

// The eighteen widgets whose texts follow the language, by slot.
struct LangItems {
    BWindow *window;          // slot 0
    BRadioButton *radio[3];   // slots 1-3
    BStringView *label[9];    // slots 4-12
    BMenuItem *menuitem[4];   // slots 13-16: About, Language, Save, Quit
    BMenu *langmenu;          // slot 17
};
extern LangItems langitem;

// The text of entry e in the current language.
const char *tr(int32 entry);
