// BMenuItem: a labelled entry of a menu that sends its message to its
// target when picked; or an entry that opens a submenu (its label is the
// submenu's name). The shortcut is accepted and ignored.
#pragma once
#include <string>
#include "Invoker.h"
#include "Rect.h"

class BMenu;

class BMenuItem : public BInvoker {
public:
    BMenuItem(const char *label, BMessage *message, char shortcut = 0, uint32 modifiers = 0);
    BMenuItem(BMenu *submenu, BMessage *message = nullptr);
    virtual ~BMenuItem();

    virtual void SetLabel(const char *label);
    const char *Label() const;
    virtual void SetMarked(bool marked);
    bool IsMarked() const;
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const;
    BMenu *Submenu() const;
    BMenu *Menu() const;  // the menu that holds the item
    BRect Frame() const;  // in the menu's coordinates, once laid out
    bool IsSeparator() const;

    // Sends a copy of the message with "when", "source" and "index" added.
    virtual status_t Invoke(BMessage *message = nullptr);

protected:
    explicit BMenuItem(bool separator);

private:
    friend class BMenu;
    std::string fLabel;
    BMenu *fSubmenu = nullptr;
    BMenu *fMenu = nullptr;
    bool fMarked = false;
    bool fEnabled = true;
    bool fSeparator = false;
    BRect fFrame;
};

class BSeparatorItem : public BMenuItem {
public:
    BSeparatorItem();
    virtual ~BSeparatorItem();
};
