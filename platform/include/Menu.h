// BMenu: a list of items shown in a column (or a row). A menu is drawn in a
// window of its own while it is open; submenus open beside their item;
// marked items show a check mark.
#pragma once
#include <string>
#include <vector>
#include "View.h"

class BMenuItem;

class BMenu : public BView {
public:
    explicit BMenu(const char *name, menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BMenu();

    bool AddItem(BMenuItem *item);
    bool AddItem(BMenuItem *item, int32 index);
    bool AddSeparatorItem();
    BMenuItem *RemoveItem(int32 index);
    bool RemoveItem(BMenuItem *item);
    BMenuItem *ItemAt(int32 index) const;  // NULL when out of range
    int32 CountItems() const;
    int32 IndexOf(BMenuItem *item) const;
    BMenuItem *FindMarked() const;
    BMenuItem *Superitem() const;
    BMenu *Supermenu() const;
    virtual status_t SetTargetForItems(BHandler *target);
    void SetRadioMode(bool flag);
    bool IsRadioMode() const;

    virtual void Draw(BRect updateRect);
    virtual void AttachedToWindow();
    virtual void MessageReceived(BMessage *message);

    // Size the menu needs to show all its items.
    virtual void GetPreferredSize(float *width, float *height);

    // Name() (from BHandler) is the menu's name.

protected:
    friend class BMenuItem;
    friend struct MenuAccess;
    std::vector<BMenuItem *> fItems;
    menu_layout fLayout;
    bool fRadioMode = false;
    BMenuItem *fSuperitem = nullptr;
    int32 fHighlighted = -1;
    void LayoutItems();
    // Asks the window that shows the menu, if any, to redraw it.
    void ItemChanged();
    BWindow *fShownIn = nullptr;  // the menu window showing the menu, under the menus' lock
};
