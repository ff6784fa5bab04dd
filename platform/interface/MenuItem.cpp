// BMenuItem and BSeparatorItem.
#include "MenuItem.h"

#include "Menu.h"
#include "OS.h"
#include "interface/MenuPrivate.h"

using platform::menus_lock;

// The last two parameters are accepted but ignored. The message becomes the item's own, and
// BInvoker deletes it.
BMenuItem::BMenuItem(const char *label, BMessage *message, char, uint32)
    : BInvoker(message, nullptr), fLabel(label ? label : "") {}

// The item takes over the submenu and will delete it. The label is a copy of the submenu's name at
// this moment.
BMenuItem::BMenuItem(BMenu *submenu, BMessage *message) : BInvoker(message, nullptr), fSubmenu(submenu) {
    if (submenu) {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        fLabel = submenu->Name();
        submenu->fSuperitem = this;
    }
}

// A separator starts disabled and stays so, as SetEnabled ignores it.
BMenuItem::BMenuItem(bool separator) : BInvoker(), fSeparator(separator) { fEnabled = !separator; }

// An item still in a menu removes itself first, so the menu keeps no dangling pointer. When the
// menu is the one deleting it, fMenu is already null and this step is skipped.
BMenuItem::~BMenuItem() {
    BMenu *menu;
    {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        menu = fMenu;
    }
    if (menu) menu->RemoveItem(this);
    delete fSubmenu;
}

void BMenuItem::SetLabel(const char *label) {
    BMenu *menu;
    {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        std::string text = label ? label : "";
        if (text == fLabel) return;
        fLabel = std::move(text);
        menu = fMenu;
    }
    // Unchanged text has returned earlier, so a redraw is asked for only when there is something
    // new to show.
    if (menu) menu->ItemChanged();
}

const char *BMenuItem::Label() const {
    std::lock_guard<std::recursive_mutex> g(menus_lock());
    // The pointer leads into fLabel and lasts only until the next SetLabel; a caller on another
    // thread should hold menus_lock() while reading it.
    return fLabel.c_str();
}

// Unmarking does not mark another item, so a radio-mode menu can end up with none marked.
void BMenuItem::SetMarked(bool marked) {
    BMenu *menu;
    {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        if (marked == fMarked) return;
        fMarked = marked;
        menu = fMenu;
        // In a radio-mode menu one item at most is marked.
        if (marked && menu && menu->fRadioMode)
            for (BMenuItem *other : menu->fItems)
                if (other != this) other->fMarked = false;
    }
    if (menu) menu->ItemChanged();
}

bool BMenuItem::IsMarked() const {
    std::lock_guard<std::recursive_mutex> g(menus_lock());
    return fMarked;
}

void BMenuItem::SetEnabled(bool enabled) {
    BMenu *menu;
    {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        if (fSeparator || enabled == fEnabled) return;
        fEnabled = enabled;
        menu = fMenu;
    }
    if (menu) menu->ItemChanged();
}

bool BMenuItem::IsEnabled() const {
    std::lock_guard<std::recursive_mutex> g(menus_lock());
    return fEnabled;
}

BMenu *BMenuItem::Submenu() const { return fSubmenu; }

BMenu *BMenuItem::Menu() const {
    std::lock_guard<std::recursive_mutex> g(menus_lock());
    return fMenu;
}

BRect BMenuItem::Frame() const {
    std::lock_guard<std::recursive_mutex> g(menus_lock());
    return fFrame;
}

bool BMenuItem::IsSeparator() const { return fSeparator; }

// The extra fields go into a copy, so they do not pile up in the stored message from one pick to
// the next.
status_t BMenuItem::Invoke(BMessage *message) {
    BMessage *m = message ? message : Message();
    if (!m) return B_BAD_VALUE;
    BMessage copy(*m);
    copy.AddInt64("when", system_time());
    copy.AddPointer("source", this);
    int32 index = -1;
    {
        std::lock_guard<std::recursive_mutex> g(menus_lock());
        // The position counts separators too, and stays -1 for an item outside any menu.
        if (fMenu) index = fMenu->IndexOf(this);
    }
    copy.AddInt32("index", index);
    return BInvoker::Invoke(&copy);
}

BSeparatorItem::BSeparatorItem() : BMenuItem(true) {}

BSeparatorItem::~BSeparatorItem() = default;
