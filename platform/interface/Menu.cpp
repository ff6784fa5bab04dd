// BMenu: items laid out in a column (or a row) and drawn in the menu's own
// window while it is open.
#include "Menu.h"

#include <algorithm>
#include <cmath>

#include "MenuItem.h"
#include "Window.h"
#include "interface/Look.h"
#include "interface/MenuPrivate.h"

using namespace platform::look;
using platform::menus_lock;

namespace platform {
// The mutex is recursive because methods that hold it call others that take it again, as
// RemoveItem(item) does with IndexOf. It is never deleted, so a menu destroyed during exit still
// finds a live lock.
std::recursive_mutex &menus_lock() {
    static std::recursive_mutex *m = new std::recursive_mutex;  // menus may be touched until exit
    return *m;
}
}  // namespace platform

namespace {

constexpr float kBorder = 1;        // dark frame around the menu
constexpr float kPad = 1;           // inside the frame, above and below the items
constexpr float kLabelLeft = 18;    // room for the check mark
constexpr float kRightMargin = 10;  // after the label
constexpr float kArrowRoom = 14;    // the submenu arrow
constexpr float kSeparator = 7;
constexpr float kMinWidth = 60;

float item_height(const BFont &font) { return line_height(&font) + 4; }

using MenusGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// The 19 by 19 frame only holds the place: the menu window resizes the menu to what
// GetPreferredSize asked for.
BMenu::BMenu(const char *name, menu_layout layout)
    : BView(BRect(0, 0, 19, 19), name, B_FOLLOW_NONE, B_WILL_DRAW), fLayout(layout) {
    SetViewColor(kMenuGround);
    SetLowColor(kMenuGround);
}

// A menu owns its items, and each item owns its submenu, so deleting a menu takes down the whole
// tree below it.
BMenu::~BMenu() {
    std::vector<BMenuItem *> items;
    {
        MenusGuard g(menus_lock());
        items.swap(fItems);
        // Clearing fMenu first keeps the item's destructor from calling RemoveItem on a menu that
        // is going away. Clearing the superitem's fSubmenu likewise keeps that item from deleting
        // this menu a second time.
        for (BMenuItem *item : items) item->fMenu = nullptr;
        if (fSuperitem && fSuperitem->fSubmenu == this) fSuperitem->fSubmenu = nullptr;
    }
    // The items are deleted with this guard released, since their destructors take the lock
    // themselves and may destroy submenus.
    for (BMenuItem *item : items) delete item;
}

bool BMenu::AddItem(BMenuItem *item) {
    // Held over both the count and the insertion, so another thread cannot add an item in between
    // and make the index stale.
    MenusGuard g(menus_lock());
    return AddItem(item, static_cast<int32>(fItems.size()));
}

// On success the menu owns the item. On false nothing has changed and the item is still the
// caller's: it was null, already in a menu, or the index lay outside 0 to the item count (the
// count itself appends).
bool BMenu::AddItem(BMenuItem *item, int32 index) {
    {
        MenusGuard g(menus_lock());
        if (!item || item->fMenu || index < 0 || index > static_cast<int32>(fItems.size())) return false;
        // A menu cannot hold itself, or one of its own supermenus, as a submenu.
        for (BMenu *m = this; m && item->fSubmenu; m = m->Supermenu())
            if (m == item->fSubmenu) return false;
        fItems.insert(fItems.begin() + index, item);
        item->fMenu = this;
        // A newcomer that is already marked takes the mark from the others, so radio mode keeps
        // one marked item at most.
        if (item->fMarked && fRadioMode)
            for (BMenuItem *other : fItems)
                if (other != item) other->fMarked = false;
    }
    ItemChanged();
    return true;
}

bool BMenu::AddSeparatorItem() { return AddItem(new BSeparatorItem()); }

// Takes the item out without deleting it: the caller owns it afterwards and may add it to another
// menu. An index out of range returns null.
BMenuItem *BMenu::RemoveItem(int32 index) {
    BMenuItem *item;
    {
        MenusGuard g(menus_lock());
        if (index < 0 || index >= static_cast<int32>(fItems.size())) return nullptr;
        item = fItems[index];
        fItems.erase(fItems.begin() + index);
        item->fMenu = nullptr;
        // With three items and the last one (2) highlighted, removing any of them leaves two, so 2
        // is out of range and the highlight is dropped.
        if (fHighlighted >= static_cast<int32>(fItems.size())) fHighlighted = -1;
    }
    ItemChanged();
    return item;
}

bool BMenu::RemoveItem(BMenuItem *item) {
    MenusGuard g(menus_lock());
    int32 index = IndexOf(item);
    return index >= 0 && RemoveItem(index) != nullptr;
}

BMenuItem *BMenu::ItemAt(int32 index) const {
    MenusGuard g(menus_lock());
    if (index < 0 || index >= static_cast<int32>(fItems.size())) return nullptr;
    return fItems[index];
}

int32 BMenu::CountItems() const {
    MenusGuard g(menus_lock());
    return static_cast<int32>(fItems.size());
}

int32 BMenu::IndexOf(BMenuItem *item) const {
    MenusGuard g(menus_lock());
    auto it = std::find(fItems.begin(), fItems.end(), item);
    // A null item gives -1, the same as one that is not in this menu.
    return it == fItems.end() || !item ? -1 : static_cast<int32>(it - fItems.begin());
}

BMenuItem *BMenu::FindMarked() const {
    MenusGuard g(menus_lock());
    for (BMenuItem *item : fItems)
        if (item->fMarked) return item;
    return nullptr;
}

BMenuItem *BMenu::Superitem() const {
    MenusGuard g(menus_lock());
    return fSuperitem;
}

BMenu *BMenu::Supermenu() const {
    MenusGuard g(menus_lock());
    // Null for a menu without a superitem, and also while the superitem is not in a menu itself.
    return fSuperitem ? fSuperitem->fMenu : nullptr;
}

// A failure does not stop the loop: every item is tried, and the last error is what comes back.
status_t BMenu::SetTargetForItems(BHandler *target) {
    MenusGuard g(menus_lock());
    status_t result = B_OK;
    for (BMenuItem *item : fItems) {
        status_t r = item->SetTarget(target);
        if (r != B_OK) result = r;
    }
    return result;
}

// Marks already set stay as they are; the rule of one mark is applied when an item is next marked
// or added marked.
void BMenu::SetRadioMode(bool flag) {
    MenusGuard g(menus_lock());
    fRadioMode = flag;
}

bool BMenu::IsRadioMode() const {
    MenusGuard g(menus_lock());
    return fRadioMode;
}

// Measures the labels in the current font but leaves the item frames alone; LayoutItems sets
// those. Either pointer may be null.
void BMenu::GetPreferredSize(float *width, float *height) {
    BFont font;
    GetFont(&font);
    MenusGuard g(menus_lock());
    float w = 0, h = 0;
    const float ih = item_height(font);
    if (fLayout == B_ITEMS_IN_ROW) {
        for (BMenuItem *item : fItems)
            w += item->fSeparator ? kSeparator : std::ceil(font.StringWidth(item->fLabel.c_str())) + 16;
        w += 2 * kBorder;
        h = ih + 2 * (kBorder + kPad);
    } else {
        bool arrows = false;
        for (BMenuItem *item : fItems) {
            if (item->fSeparator) {
                h += kSeparator;
                continue;
            }
            h += ih;
            w = std::max(w, std::ceil(font.StringWidth(item->fLabel.c_str())));
            arrows = arrows || item->fSubmenu;
        }
        // A widest label of 50 gives 18 + 50 + 10 = 78, plus 2 for the frame, so 80; one submenu
        // anywhere adds 14 to the whole column. A label of 20 makes only 48 and is raised to 60,
        // so 62.
        w = std::max(kMinWidth, kLabelLeft + w + (arrows ? kArrowRoom : 0) + kRightMargin) + 2 * kBorder;
        h += 2 * (kBorder + kPad);
        // An empty column is still one item high rather than just its frame and padding.
        if (fItems.empty()) h = std::max(h, ih + 2 * (kBorder + kPad));
    }
    if (width) *width = w;
    if (height) *height = h;
}

// Sets the item frames that drawing and hit-testing use, so it has to run before the menu is
// shown. The widths here must match those in GetPreferredSize, or items would not fill the window.
void BMenu::LayoutItems() {
    BFont font;
    GetFont(&font);
    float w, h;
    GetPreferredSize(&w, &h);
    MenusGuard g(menus_lock());
    const float ih = item_height(font);
    float x = kBorder, y = kBorder + kPad;
    for (BMenuItem *item : fItems) {
        if (fLayout == B_ITEMS_IN_ROW) {
            float iw = item->fSeparator ? kSeparator : std::ceil(font.StringWidth(item->fLabel.c_str())) + 16;
            // Both edges of a rectangle belong to it, hence the - 1: an item 20 high starting at 2
            // covers 2 to 21, and the next starts at 22.
            item->fFrame = BRect(x, y, x + iw - 1, y + ih - 1);
            x += iw;
        } else {
            float ih2 = item->fSeparator ? kSeparator : ih;
            item->fFrame = BRect(kBorder, y, w - 1 - kBorder, y + ih2 - 1);
            y += ih2;
        }
    }
}

void BMenu::AttachedToWindow() {
    SetViewColor(kMenuGround);
    SetLowColor(kMenuGround);
}

void BMenu::MessageReceived(BMessage *message) {
    if (message->what == platform::kMenuRedraw) {
        Invalidate();
        return;
    }
    BView::MessageReceived(message);
}

void BMenu::ItemChanged() {
    MenusGuard g(menus_lock());
    // fShownIn is tested and used under the lock, because the menu window clears it under the same
    // lock when it lets go of the menu. Posting a message leaves the drawing to the window's own
    // thread.
    if (fShownIn) {
        // A menu window that refuses it is quitting: nothing left to redraw.
        BMessage redraw(platform::kMenuRedraw);
        (void)fShownIn->PostMessage(&redraw);
    }
}

void BMenu::Draw(BRect) {
    // A copy of what one item needs for drawing. Only the copying holds the lock, so items may be
    // relabelled or deleted by another thread while the rows are drawn.
    struct Row {
        std::string label;
        BRect frame;
        bool separator, marked, enabled, submenu, highlighted;
    };
    std::vector<Row> rows;
    {
        MenusGuard g(menus_lock());
        for (size_t i = 0; i < fItems.size(); ++i) {
            BMenuItem *it = fItems[i];
            rows.push_back({it->fLabel, it->fFrame, it->fSeparator, it->fMarked, it->fEnabled, it->fSubmenu != nullptr,
                            static_cast<int32>(i) == fHighlighted});
        }
    }
    BFont font;
    GetFont(&font);
    BRect b = Bounds();
    SetHighColor(kMenuBorder);
    StrokeRect(b);
    for (const Row &r : rows) {
        BRect f = r.frame;
        if (!f.IsValid()) continue;
        if (r.separator) {
            // A dark line with a light one just below it makes a groove: a separator at 22 to 28
            // is drawn at 25 and 26.
            float y = std::floor((f.top + f.bottom) / 2);
            SetHighColor(tint(kMenuGround, 0.7f));
            StrokeLine(BPoint(f.left + 1, y), BPoint(f.right - 1, y));
            SetHighColor(kLight);
            StrokeLine(BPoint(f.left + 1, y + 1), BPoint(f.right - 1, y + 1));
            continue;
        }
        rgb_color ground = kMenuGround;
        if (r.highlighted && r.enabled) {
            ground = kMenuHighlight;
            SetHighColor(ground);
            FillRect(f);
        }
        rgb_color ink = r.enabled ? kText : kDisabledText;
        // Height() is bottom minus top, one less than the pixels covered, so 1 is added back.
        float baseline = centred_baseline(&font, f.top, f.Height() + 1);
        float cy = std::floor((f.top + f.bottom) / 2);
        if (r.marked) {
            // A check mark, two pixels thick.
            SetHighColor(ink);
            float x = f.left + 4;
            for (int k = 0; k < 2; ++k) {
                StrokeLine(BPoint(x, cy - 1 + k), BPoint(x + 2, cy + 1 + k));
                StrokeLine(BPoint(x + 2, cy + 1 + k), BPoint(x + 7, cy - 4 + k));
            }
        }
        // The low colour follows the ground just painted, so the text is drawn against the right
        // background on a highlighted row too.
        SetLowColor(ground);
        SetHighColor(ink);
        // In a column the frame already starts kBorder in, so taking it off puts the label exactly
        // kLabelLeft from the menu's edge.
        float labelX = fLayout == B_ITEMS_IN_ROW ? f.left + 8 : f.left + kLabelLeft - kBorder;
        DrawString(r.label.c_str(), BPoint(labelX, baseline));
        if (r.submenu && fLayout != B_ITEMS_IN_ROW) {
            float ax = f.right - 9;
            // Four upright strokes of 7, 5, 3 and 1 pixels form a solid triangle pointing right.
            for (int k = 0; k < 4; ++k) StrokeLine(BPoint(ax + k, cy - 3 + k), BPoint(ax + k, cy + 3 - k));
        }
    }
}
