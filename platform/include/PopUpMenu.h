// BPopUpMenu: a menu opened at a point of the screen.
//
// Go opens it in an override-redirect window at the screen point with the
// pointer and the keyboard grabbed. A click on an item (or the release of the
// button over an item, outside the click-to-open rectangle) picks it; with
// deliversMessage its message goes to its target. A click outside or Escape
// closes the menu. With async true Go returns NULL at once; otherwise it
// returns the picked item (NULL when none).
#pragma once
#include "Menu.h"

class BPopUpMenu : public BMenu {
public:
    BPopUpMenu(const char *title, bool radioMode = true, bool autoRename = true,
               menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BPopUpMenu();

    BMenuItem *Go(BPoint where, bool deliversMessage = false, bool openAnyway = false, bool async = false);
    BMenuItem *Go(BPoint where, bool deliversMessage, bool openAnyway, BRect clickToOpen, bool async = false);

    bool IsOpen() const;
    void Close();  // closes an open menu without picking

private:
    struct Tracking;
    Tracking *fTracking = nullptr;
    bool fAutoRename;
};
