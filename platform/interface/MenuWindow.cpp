// Menu windows and the tracking of an open pop-up menu.
//
// The root menu window grabs the pointer and the keyboard, so every input
// event of the session arrives on its thread (a submenu window that gets
// input anyway passes it on). It hit-tests the whole cascade in screen
// coordinates, moves the highlight, opens and closes submenus beside their
// items, and closes everything when an item is picked, on a click outside
// or on Escape.
#include "interface/MenuWindow.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Report.h"
#include "display/Presenter.h"
#include "interface/Deliver.h"
#include "interface/MenuPrivate.h"
#include "interface/WindowPrivate.h"
#include "kernel/KernelInternal.h"

namespace platform {

namespace {

using MenusGuard = std::lock_guard<std::recursive_mutex>;

BPoint screen_point(BMessage *message, BWindow *window) {
    BPoint p;
    if (message->FindPoint("screen_where", &p) == B_OK) return p;
    BPoint where;
    if (message->FindPoint("where", &where) == B_OK) return window->ConvertToScreen(where);
    return BPoint(-1e6f, -1e6f);
}

}  // namespace

BRect place_menu(BPoint where, float width, float height, BRect screen) {
    float x = where.x, y = where.y;
    if (x + width - 1 > screen.right) x = screen.right - width + 1;
    if (y + height - 1 > screen.bottom) y = screen.bottom - height + 1;
    x = std::max(x, screen.left);
    y = std::max(y, screen.top);
    return BRect(x, y, x + width - 1, y + height - 1);
}

// --- MenuWindow ---------------------------------------------------------------

MenuWindow::MenuWindow(std::shared_ptr<MenuSession> session, BMenu *menu, BRect frame, bool root)
    : BWindow(frame, "", B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL,
              B_NOT_RESIZABLE | B_NOT_MOVABLE | B_NOT_ZOOMABLE | B_AVOID_FOCUS),
      fSession(std::move(session)),
      fMenu(menu),
      fRoot(root) {
    set_window_kind(this, WindowKind::Popup, root);
    menu->MoveTo(0, 0);
    menu->ResizeTo(frame.Width(), frame.Height());
    AddChild(menu);
    MenusGuard g(menus_lock());
    MenuAccess::ShownIn(menu) = this;
    MenuAccess::Highlighted(menu) = -1;
}

MenuWindow::~MenuWindow() { ReleaseMenu(); }

void MenuWindow::Quit() {
    // Whoever quits the window holds its lock, so the session (otherwise
    // the root window thread's alone) is not being used meanwhile. The
    // root window is made before its submenus' windows, so the application
    // quits it first, and it closes them.
    if (!IsLocked()) Lock();
    if (fRoot && fSession && !fSession->finished) fSession->Finish(nullptr, false);
    BWindow::Quit();
}

void MenuWindow::ReleaseMenu() {
    if (!fMenu) return;
    {
        MenusGuard g(menus_lock());
        if (MenuAccess::ShownIn(fMenu) == this) MenuAccess::ShownIn(fMenu) = nullptr;
        MenuAccess::Highlighted(fMenu) = -1;
    }
    RemoveChild(fMenu);
    fMenu = nullptr;
}

void MenuWindow::DispatchMessage(BMessage *message, BHandler *target) {
    switch (message->what) {
        case B_MOUSE_DOWN:
        case B_MOUSE_UP:
        case B_MOUSE_MOVED:
        case B_KEY_DOWN:
            if (!fRoot) {
                // The root window tracks the whole cascade; once it is
                // quitting (and refuses it) the input has nothing to move.
                if (fRootWindow) (void)fRootWindow->PostMessage(message);
                return;
            }
            if (fSession && !fSession->finished) {
                if (message->what == B_KEY_DOWN)
                    fSession->HandleKey(message);
                else
                    fSession->HandleMouse(message, this);
            }
            return;
        case B_KEY_UP: return;
        case B_QUIT_REQUESTED:
            if (fRoot && fSession && !fSession->finished) fSession->Finish(nullptr);
            return;
        default: break;
    }
    BWindow::DispatchMessage(message, target);
}

void MenuWindow::MessageReceived(BMessage *message) {
    switch (message->what) {
        case kMenuRedraw:
            if (fMenu) fMenu->Invalidate();
            return;
        case kMenuClose:
            if (fRoot && fSession && !fSession->finished) fSession->Finish(nullptr);
            return;
        default: BWindow::MessageReceived(message);
    }
}

// --- MenuSession --------------------------------------------------------------

MenuSession::~MenuSession() {
    if (done >= 0) delete_sem(done);
}

void MenuSession::Open(BMenu *menu, BPoint where) {
    MenuAccess::Layout(menu);
    float w = 0, h = 0;
    menu->GetPreferredSize(&w, &h);
    BRect frame = place_menu(where, w, h, screen_frame());
    auto *window = new MenuWindow(shared_from_this(), menu, frame, true);
    fLevels.push_back({menu, window, frame});
    {
        MenusGuard g(menus_lock());
        if (closeRequested) {
            // The window has not run yet, so it takes the message; a menu
            // that kept itself open after a Close would hold the grab.
            BMessage m(kMenuClose);
            if (status_t err = window->PostMessage(&m); err != B_OK)
                report_trouble("cannot close a pop-up menu: %s", status_text(err));
        }
    }
    window->Show();  // from here on the session belongs to the window's thread
}

bool MenuSession::Pickable(BMenuItem *item) const {
    return item && !item->IsSeparator() && item->IsEnabled() && !item->Submenu();
}

bool MenuSession::Hit(BPoint screen, int32 *level, int32 *index) const {
    for (int32 l = static_cast<int32>(fLevels.size()) - 1; l >= 0; --l) {
        const Level &lv = fLevels[l];
        if (!lv.frame.Contains(screen)) continue;
        *level = l;
        *index = -1;
        BPoint local = screen - lv.frame.LeftTop();
        MenusGuard g(menus_lock());
        const auto &items = MenuAccess::Items(lv.menu);
        for (size_t i = 0; i < items.size(); ++i)
            if (!items[i]->IsSeparator() && items[i]->Frame().Contains(local)) *index = static_cast<int32>(i);
        return true;
    }
    return false;
}

void MenuSession::Redraw(int32 level) {
    const Level &lv = fLevels[level];
    if (level == 0) {
        lv.menu->Invalidate();  // on this window's own thread
    } else {
        // A submenu window that refuses it is closing: nothing to redraw.
        BMessage m(kMenuRedraw);
        (void)lv.window->PostMessage(&m);
    }
}

void MenuSession::Highlight(int32 level, int32 index) {
    BMenu *menu = fLevels[level].menu;
    BMenuItem *item = nullptr;
    bool changed;
    {
        MenusGuard g(menus_lock());
        item = menu->ItemAt(index);
        if (item && (item->IsSeparator() || !item->IsEnabled())) {
            item = nullptr;
            index = -1;
        }
        if (!item) index = -1;
        int32 &h = MenuAccess::Highlighted(menu);
        changed = h != index;
        h = index;
    }
    if (!changed) return;
    if (static_cast<int32>(fLevels.size()) > level + 1) CloseFrom(level + 1);
    Redraw(level);
    if (item && item->Submenu()) OpenSubmenu(level, index);
}

void MenuSession::OpenSubmenu(int32 level, int32 index) {
    BMenu *parent = fLevels[level].menu;
    BMenuItem *item = parent->ItemAt(index);
    BMenu *sub = item ? item->Submenu() : nullptr;
    if (!sub) return;
    {
        MenusGuard g(menus_lock());
        if (MenuAccess::ShownIn(sub)) return;  // already shown somewhere
    }
    MenuAccess::Layout(sub);
    float w = 0, h = 0;
    sub->GetPreferredSize(&w, &h);
    BRect screen = screen_frame();
    BRect pf = fLevels[level].frame;
    BRect itemFrame = item->Frame();
    // Beside the item, its first item level with it; on the left when there
    // is no room on the right.
    float x = pf.right + 1;
    if (x + w - 1 > screen.right) x = pf.left - w;
    float y = pf.top + itemFrame.top - 2;
    BRect frame = place_menu(BPoint(x, y), w, h, screen);
    auto *window = new MenuWindow(shared_from_this(), sub, frame, false);
    window->fRootWindow = fLevels[0].window;
    fLevels.push_back({sub, window, frame});
    window->Show();
}

void MenuSession::CloseFrom(int32 level) {
    while (static_cast<int32>(fLevels.size()) > level && fLevels.size() > 1) {
        Level lv = fLevels.back();
        fLevels.pop_back();
        // Never holding menus_lock here: the submenu window may be drawing.
        lv.window->Lock();
        lv.window->ReleaseMenu();
        lv.window->Quit();
    }
    // The item that opened the closed level is no longer "open".
}

void MenuSession::HandleMouse(BMessage *message, MenuWindow *from) {
    BPoint where = screen_point(message, from);
    int32 level = -1, index = -1;
    bool over = Hit(where, &level, &index);
    switch (message->what) {
        case B_MOUSE_MOVED:
            if (over) {
                Highlight(level, index);
            } else if (!fLevels.empty()) {
                // Off every menu: the deepest level loses its highlight.
                Highlight(static_cast<int32>(fLevels.size()) - 1, -1);
            }
            break;
        case B_MOUSE_DOWN:
            if (!over) {
                Finish(nullptr);  // a click outside closes the menu
                return;
            }
            pressedInMenu = true;
            initialPress = false;
            Highlight(level, index);
            break;
        case B_MOUSE_UP: {
            BMenuItem *item = over ? fLevels[level].menu->ItemAt(index) : nullptr;
            if (initialPress) {
                initialPress = false;
                // Released where the menu was opened: it stays open for a click.
                if (clickToOpen.IsValid() && clickToOpen.Contains(where)) break;
                if (Pickable(item)) {
                    Finish(item);
                    return;
                }
                if (!over) {
                    Finish(nullptr);
                    return;
                }
                break;
            }
            if (pressedInMenu && Pickable(item)) {
                Finish(item);
                return;
            }
            pressedInMenu = false;
            break;
        }
    }
}

int32 MenuSession::NextSelectable(int32 level, int32 from, int32 step) const {
    BMenu *menu = fLevels[level].menu;
    MenusGuard g(menus_lock());
    int32 count = menu->CountItems();
    int32 i = from;
    for (int32 n = 0; n < count; ++n) {
        i = i < 0 ? (step > 0 ? 0 : count - 1) : ((i + step) % count + count) % count;
        BMenuItem *item = menu->ItemAt(i);
        if (item && !item->IsSeparator() && item->IsEnabled()) return i;
    }
    return -1;
}

void MenuSession::HandleKey(BMessage *message) {
    const char *bytes = nullptr;
    if (message->FindString("bytes", &bytes) != B_OK || !bytes || !bytes[0] || fLevels.empty()) return;
    if (bytes[0] == B_ESCAPE) {
        Finish(nullptr);
        return;
    }
    // Keys act on the deepest level with a highlighted item: a submenu that
    // opened under the highlight is entered with the right arrow or Enter.
    int32 level = static_cast<int32>(fLevels.size()) - 1;
    auto highlighted = [&](int32 l) {
        MenusGuard g(menus_lock());
        return MenuAccess::Highlighted(fLevels[l].menu);
    };
    while (level > 0 && highlighted(level) < 0) --level;
    int32 current = highlighted(level);
    BMenuItem *item = fLevels[level].menu->ItemAt(current);
    switch (bytes[0]) {
        case B_UP_ARROW:
        case B_DOWN_ARROW: {
            int32 next = NextSelectable(level, current, bytes[0] == B_DOWN_ARROW ? 1 : -1);
            if (next >= 0) Highlight(level, next);
            return;
        }
        case B_RIGHT_ARROW:
        case B_ENTER:
        case B_SPACE:
            if (!item) return;
            if (item->Submenu()) {
                if (static_cast<int32>(fLevels.size()) == level + 1) OpenSubmenu(level, current);
                if (static_cast<int32>(fLevels.size()) > level + 1) {
                    int32 first = NextSelectable(level + 1, -1, 1);
                    if (first >= 0) Highlight(level + 1, first);
                }
                return;
            }
            if (bytes[0] != B_RIGHT_ARROW && Pickable(item)) Finish(item);
            return;
        case B_LEFT_ARROW:
            // Back out of a submenu; its parent keeps the item highlighted.
            if (fLevels.size() > 1) CloseFrom(static_cast<int32>(fLevels.size()) - 1);
            return;
        default: return;
    }
}

void MenuSession::Finish(BMenuItem *item, bool quitRoot) {
    if (finished) return;
    finished = true;
    CloseFrom(1);
    MenuWindow *root = fLevels.empty() ? nullptr : fLevels[0].window;
    fLevels.clear();
    if (root) root->ReleaseMenu();
    {
        MenusGuard g(menus_lock());
        Ended();
    }
    picked = item;
    if (item) {
        // A radio-mode menu marks what was picked.
        BMenu *menu = item->Menu();
        if (menu && menu->IsRadioMode()) item->SetMarked(true);
        if (deliver) {
            std::string what = "menu item \"";
            {
                MenusGuard g(menus_lock());  // a language switch may relabel it meanwhile
                if (item->Label()) what += item->Label();
            }
            invoke_and_report(item, nullptr, (what + "\"").c_str());
        }
    }
    if (done >= 0) {
        if (status_t err = release_sem(done); err != B_OK)
            report_trouble("cannot hand the pick of a pop-up menu back to Go: %s", status_text(err));
    }
    if (root && quitRoot) root->Quit();  // on its own thread: it goes after this message
}

}  // namespace platform
