// Inside the menus: the windows that show open menus, and the tracking of
// one open pop-up menu with its cascade of submenus.
#pragma once
#include <memory>
#include <vector>

#include "Menu.h"
#include "MenuItem.h"
#include "OS.h"
#include "Window.h"

namespace platform {

class MenuWindow;

// One open pop-up menu. Created by BPopUpMenu::Go; after the root window is
// shown, only the root window's thread touches it.
class MenuSession : public std::enable_shared_from_this<MenuSession> {
public:
    virtual ~MenuSession();

    struct Level {
        BMenu *menu = nullptr;
        MenuWindow *window = nullptr;
        BRect frame;  // on the screen
    };

    // On the root window's thread.
    void HandleMouse(BMessage *message, MenuWindow *from);
    void HandleKey(BMessage *message);
    // Closes every level; picked may be NULL. The root window quits after
    // the message being handled, unless it is quitting already (quitRoot
    // false: its Quit is what ended the menu).
    void Finish(BMenuItem *picked, bool quitRoot = true);

    // Opens the root level; on the thread that calls Go.
    void Open(BMenu *menu, BPoint where);

    bool deliver = false;
    BRect clickToOpen;           // screen coordinates
    bool initialPress = false;   // the button that opened the menu is still down
    bool pressedInMenu = false;  // a button went down since the menu opened
    bool finished = false;
    BMenuItem *picked = nullptr;
    sem_id done = -1;  // released when finished, for a synchronous Go
    // Set under menus_lock() by a Close that came before the root window
    // existed; Open then closes the menu as soon as its window is made.
    bool closeRequested = false;

protected:
    // Called once the menu is closed, before the message of the picked item
    // is sent; under menus_lock().
    virtual void Ended() {}

private:
    std::vector<Level> fLevels;
    bool Hit(BPoint screen, int32 *level, int32 *index) const;
    void Highlight(int32 level, int32 index);
    void OpenSubmenu(int32 level, int32 index);
    void CloseFrom(int32 level);  // closes levels >= level (level >= 1)
    void Redraw(int32 level);
    bool Pickable(BMenuItem *item) const;
    // The next enabled, non-separator item of a level after from (-1: from
    // the start or the end), wrapping; -1 when there is none.
    int32 NextSelectable(int32 level, int32 from, int32 step) const;
};

class MenuWindow : public BWindow {
public:
    MenuWindow(std::shared_ptr<MenuSession> session, BMenu *menu, BRect frame, bool root);
    ~MenuWindow() override;
    // A root window quit from outside (the application's end quits every
    // window) ends its menu as a close without a pick.
    void Quit() override;
    void DispatchMessage(BMessage *message, BHandler *target) override;
    void MessageReceived(BMessage *message) override;

    BMenu *Shown() const { return fMenu; }
    // Takes the menu out of the window so that it survives the window.
    void ReleaseMenu();

private:
    std::shared_ptr<MenuSession> fSession;
    BMenu *fMenu;
    bool fRoot;
    BWindow *fRootWindow = nullptr;  // where a submenu window sends its input
    friend class MenuSession;
};

// Where a menu of the given size opens so that it stays on the screen.
BRect place_menu(BPoint where, float width, float height, BRect screen);

}  // namespace platform
