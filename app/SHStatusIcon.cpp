/*
 * Keeps one status icon whose three menu items are addressed by position: 0 shows the window, 1
 * pauses or resumes, 2 quits. Choosing an item or activating the icon sends a message; later calls
 * rewrite labels or the tooltip in place, and do nothing to the icon while none exists.
 */
#include "app/SHStatusIcon.h"

#include <Message.h>
#include <StatusIcon.h>

#include <cstdio>

#include "app/Messages.h"
#include "engine/Shared.h"
#include "ui/Strings.h"

namespace {

BStatusIcon *statusicon = nullptr;
bool iconpaused = false;

// The menu's items in order; the second one's text and message follow the
// pause.
TextEntry pause_entry() { return iconpaused ? kResumeItem : kPauseItem; }
BMessage *pause_message() { return new BMessage(iconpaused ? kResumeChanger : kPauseChanger); }
// The table holds three languages per entry, side by side: entry 2 in language 1 is text[7].
const char *in_language(int32 n, TextEntry entry) { return text[n + 3 * entry]; }

}  // namespace

void show_status_icon() {
    if (statusicon != nullptr) return;
    const int32 n = relaxed_load(language);
    iconpaused = relaxed_load(paused);
    statusicon = new BStatusIcon("halcyra", "halcyra", in_language(n, kWindowTitle));
    statusicon->SetToolTip(in_language(n, kWindowTitle));
    statusicon->SetActivationMessage(new BMessage(kShowWindow));
    statusicon->AddItem(in_language(n, kShowItem), new BMessage(kShowWindow));
    statusicon->AddItem(in_language(n, pause_entry()), pause_message());
    statusicon->AddItem(in_language(n, kQuitItem), new BMessage(B_QUIT_REQUESTED));
    // A failed Show leaves the pointer null, so later updates return early.
    if (statusicon->Show() != B_OK) delete_status_icon();
}

void delete_status_icon() {
    delete statusicon;
    statusicon = nullptr;
}

void relabel_status_icon(int32 n) {
    // An n outside 0-2 would index a neighbouring entry's text.
    if (statusicon == nullptr || n < 0 || n > 2) return;
    statusicon->SetItem(0, in_language(n, kShowItem));
    statusicon->SetItem(1, in_language(n, pause_entry()));
    statusicon->SetItem(2, in_language(n, kQuitItem));
}

void status_icon_paused(bool paused_now) {
    iconpaused = paused_now;
    if (statusicon == nullptr) return;
    // Label and message change together, so the item does what it says.
    statusicon->SetItem(1, in_language(relaxed_load(language), pause_entry()), pause_message());
}

void status_icon_colour(uint32 rgb) {
    if (statusicon == nullptr) return;
    char tip[64];
    // The mask keeps six digits: 0xFF102030 gives #102030.
    std::snprintf(tip, sizeof tip, "%s \u2014 #%06x", tr(kWindowTitle), (unsigned)(rgb & 0xFFFFFF));
    statusicon->SetToolTip(tip);
}
