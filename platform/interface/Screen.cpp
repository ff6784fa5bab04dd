// BScreen: the main screen, through the current presenter and desktop.
#include "Screen.h"

#include "OS.h"
#include "desktop/Desktop.h"
#include "display/ColorMap.h"
#include "display/Presenter.h"

// Passes screen queries on to the current presenter, the desktop colour and the system colour map;
// fValid records only whether a presenter existed at construction (and, given an id, that it was
// the main screen's), and no query below consults it.
BScreen::BScreen(screen_id id) : fValid(id.id == B_MAIN_SCREEN_ID.id && platform::presenter() != nullptr) {}
BScreen::BScreen(BWindow *) : fValid(platform::presenter() != nullptr) {}
BScreen::~BScreen() {}

status_t BScreen::InitCheck() const { return fValid ? B_OK : B_ERROR; }

// Looks the presenter up afresh, so the answer can differ from what InitCheck reports.
color_space BScreen::ColorSpace() {
    platform::Presenter *p = platform::presenter();
    return p ? p->ColorSpace() : B_NO_COLOR_SPACE;
}

BRect BScreen::Frame() {
    platform::Presenter *p = platform::presenter();
    return p ? p->Frame() : BRect();
}

rgb_color BScreen::DesktopColor() { return platform::desktop_color(); }
// The unnamed flag is ignored: true and false act alike.
void BScreen::SetDesktopColor(rgb_color color, bool) { platform::set_desktop_color(color); }
void BScreen::WatchDesktopColor(sem_id sem) { platform::watch_desktop(sem); }
bool BScreen::IsDesktopColorWatched() { return platform::desktop_watched(); }

uint8 BScreen::IndexForColor(rgb_color c) { return platform::index_for_color(c.red, c.green, c.blue); }
// Alpha is dropped here and in the overload above, so colours differing only in alpha share an
// index.
uint8 BScreen::IndexForColor(uint8 r, uint8 g, uint8 b, uint8) { return platform::index_for_color(r, g, b); }
// A uint8 cannot run past the 256 entries of color_list, hence no range check.
rgb_color BScreen::ColorForIndex(uint8 index) { return system_colors()->color_list[index]; }
const color_map *BScreen::ColorMap() { return system_colors(); }
