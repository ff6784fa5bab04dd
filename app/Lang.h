// Switching the language of everything already built.
#pragma once
#include <SupportDefs.h>

class BMessage;

// The 'lang' message: its int32 field "lang" is the new language. A missing
// field, a value outside 0-2 or the current language changes nothing.
void lang_message(const BMessage *message);

// Relabels the eighteen widgets of langitem in language n, in this order: the
// window's title before its lock is taken; the radio buttons and the column
// labels under the lock; the pop-up menu's items after it, the Language
// submenu's items relabelled and marked by position; language last. Slots
// not filled yet are passed over.
void switch_language(int32 n);

// The language of the user's locale, for a first run, as gettext picks
// one: the first entry of LANGUAGE (a colon-separated list) that is English,
// French or Dutch, unless the locale is C; else the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty names it. A language code
// of "fr" (fr, fr_FR.UTF-8, fr_CA@euro, ...) gives 1, French, "nl" gives 2,
// Dutch, anything else (or none of them set) 0, English.
int32 locale_language();
