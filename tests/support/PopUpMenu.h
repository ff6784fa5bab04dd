// The program's pop-up menu on a real X server, driven as a person does:
// a click on the miniature's bezel opens it; the Language submenu opens
// beside its item.
#pragma once

#include <unistd.h>

#include <vector>

#include "support/HalcyraSession.h"

namespace halcyra_test {

// Opens the pop-up menu with a click on the bezel; its text rows (About,
// Language, Save, Quit), empty when it did not open.
inline std::vector<int> open_menu(HalcyraSession &s, Window *menu) {
    s.Click(kBezelX, kBezelY);
    std::vector<Window> popups;
    if (!wait_until([&] { return (popups = s.Popups()).size() == 1; })) return {};
    *menu = popups[0];
    std::vector<int> rows;
    wait_until([&] { return (rows = s.TextRows(*menu)).size() == 4; }, std::chrono::milliseconds(2000));
    return rows;
}

// Chooses language n (0 English, 1 French, 2 Dutch) from the Language
// submenu; false when a menu did not open or did not close after the click.
inline bool choose_language(HalcyraSession &s, int n) {
    Window menu = 0;
    std::vector<int> rows = open_menu(s, &menu);
    if (rows.size() != 4) return false;
    Rect mg = s.Geometry(menu);
    s.MoveTo(mg.x + mg.w / 2, rows[1]);
    std::vector<Window> popups;
    if (!wait_until([&] { return (popups = s.Popups()).size() == 2; })) return false;
    Window sub = popups[0] == menu ? popups[1] : popups[0];
    std::vector<int> names;
    if (!wait_until([&] { return (names = s.TextRows(sub)).size() == 3; })) return false;
    Rect sg = s.Geometry(sub);
    s.MoveTo(sg.x + sg.w / 2, names[n]);
    usleep(50000);  // the pointer rests on the item before the click, as a hand's does
    s.Click(sg.x + sg.w / 2, names[n]);
    return wait_until([&] { return s.Popups().empty(); });
}

}  // namespace halcyra_test
