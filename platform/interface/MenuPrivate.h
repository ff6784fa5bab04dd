// Inside the menus: the lock over menu state and the menu windows.
//
// Menus are changed from any thread (a language switch relabels items from
// the application's thread while a menu may be open), drawn on their menu
// window's thread and tracked on the root menu window's thread. Every item
// and menu field is read and written under menus_lock(). No window lock is
// ever taken while holding it; a menu window is asked to redraw by a message.
#pragma once
#include <mutex>

#include "Menu.h"
#include "MenuItem.h"

namespace platform {

std::recursive_mutex &menus_lock();

// What is posted to a menu window to make it redraw its menu.
enum : uint32 {
    kMenuRedraw = '_mRD',
    kMenuClose = '_mCL',  // to a root menu window: close without picking
};

}  // namespace platform

struct MenuAccess {
    static std::vector<BMenuItem *> &Items(BMenu *m) { return m->fItems; }
    static int32 &Highlighted(BMenu *m) { return m->fHighlighted; }
    static BWindow *&ShownIn(BMenu *m) { return m->fShownIn; }
    static void Layout(BMenu *m) { m->LayoutItems(); }
};
