// The texts of the program in English, French and Dutch.
#pragma once
#include <SupportDefs.h>

class BWindow;
class BRadioButton;
class BStringView;
class BMenuItem;
class BMenu;

// The entries of the text table, in its order.
enum TextEntry : int32 {
    kWindowTitle,  // 0: title of the main window
    kTwoColors,    // 1-3: the radio buttons
    kThreeColors,
    kFourColors,
    kMidnight,  // 4-8: the column labels
    kNoon,
    kSixOClock,
    kSunrise,
    kSunset,
    kAboutItem,  // 9-12: the pop-up menu
    kLanguageItem,
    kSaveItem,
    kQuitItem,
    kAboutTitle,  // 13-15: the About alert
    kAboutText,
    kAboutButton,
    kNoDirectoryTitle,  // 16-17: the alert "directory not found"
    kNoDirectoryText,
    kSettingsAlertButton,  // 18: the button of both settings alerts
    kWriteErrorTitle,      // 19-20: the alert "file write error"
    kWriteErrorText,
    kShowItem,  // 21-23: the status icon's menu (with kQuitItem)
    kPauseItem,
    kResumeItem,
    kTextEntries
};

// Entry e in language l is text[l + 3 * e].
extern const char *const text[3 * kTextEntries];
// The name of language n shown in language l is langname[l + 3 * n].
extern const char *const langname[9];
// 0 English, 1 French, 2 Dutch.
extern int32 language;

// The eighteen widgets whose texts follow the language, by slot.
enum LangSlot : int32 {
    kWindowSlot,     // 0: the main window
    kTwoColorsSlot,  // 1-3: the radio buttons
    kThreeColorsSlot,
    kFourColorsSlot,
    kMidnight2Slot,  // 4-6: "midnight" over the 2-, 3- and 4-colour panels
    kMidnight3Slot,
    kMidnight4Slot,
    kNoon2Slot,  // 7-9: "noon" over the 2-, 3- and 4-colour panels
    kNoon3Slot,
    kNoon4Slot,
    kSixOClockSlot,  // 10: "6:00" (3-colour panel)
    kSunriseSlot,    // 11-12: 4-colour panel
    kSunsetSlot,
    kAboutSlot,  // 13-16: the pop-up menu's items
    kLanguageSlot,
    kSaveSlot,
    kQuitSlot,
    kLangMenuSlot,  // 17: the Language submenu
    kLangSlots
};

struct LangItems {
    BWindow *window;         // kWindowSlot
    BRadioButton *radio[3];  // kTwoColorsSlot + i
    BStringView *label[9];   // kMidnight2Slot + i
    BMenuItem *menuitem[4];  // kAboutSlot + i: About, Language, Save, Quit
    BMenu *langmenu;         // kLangMenuSlot
};
extern LangItems langitem;

// The place in langitem of the widget of a slot.
inline BRadioButton *&radio_slot(LangSlot slot) { return langitem.radio[slot - kTwoColorsSlot]; }
inline BStringView *&label_slot(LangSlot slot) { return langitem.label[slot - kMidnight2Slot]; }
inline BMenuItem *&menu_slot(LangSlot slot) { return langitem.menuitem[slot - kAboutSlot]; }

// The text of entry e in the current language.
const char *tr(int32 entry);
