// BPopUpMenu: a menu opened at a point of the screen in a grabbing window.
#include "PopUpMenu.h"

#include "Report.h"
#include "display/Presenter.h"
#include "interface/MenuPrivate.h"
#include "interface/MenuWindow.h"
#include "kernel/KernelInternal.h"

using platform::menus_lock;
using MenusGuard = std::lock_guard<std::recursive_mutex>;

struct BPopUpMenu::Tracking : platform::MenuSession {
    BPopUpMenu *popup = nullptr;
    BWindow *root = nullptr;  // the root menu window while the menu is open

protected:
    void Ended() override {
        if (popup && popup->fTracking == this) popup->fTracking = nullptr;
        popup = nullptr;
        root = nullptr;
    }
};

BPopUpMenu::BPopUpMenu(const char *title, bool radioMode, bool autoRename, menu_layout layout)
    : BMenu(title, layout), fAutoRename(autoRename) {
    SetRadioMode(radioMode);
}

BPopUpMenu::~BPopUpMenu() {
    // An open menu is being torn down with its window: let the session end
    // without reaching back into this object.
    MenusGuard g(menus_lock());
    if (fTracking) {
        fTracking->popup = nullptr;
        fTracking = nullptr;
    }
}

BMenuItem *BPopUpMenu::Go(BPoint where, bool deliversMessage, bool openAnyway, bool async) {
    // Without a rectangle, a release close to where the menu opened keeps it open.
    return Go(where, deliversMessage, openAnyway, BRect(where.x - 2, where.y - 2, where.x + 2, where.y + 2), async);
}

BMenuItem *BPopUpMenu::Go(BPoint where, bool deliversMessage, bool openAnyway, BRect clickToOpen, bool async) {
    (void)openAnyway;  // the menu always opens, whatever was marked
    auto session = std::make_shared<Tracking>();
    {
        MenusGuard g(menus_lock());
        if (fTracking || platform::presenter() == nullptr) return nullptr;  // already open, or no display
        fTracking = session.get();
        session->popup = this;
    }
    session->deliver = deliversMessage;
    session->clickToOpen = clickToOpen;
    session->initialPress = platform::presenter()->Pointer().buttons != 0;
    if (!async) {
        session->done = create_sem(0, "pop-up menu");
        if (session->done < 0) {
            // Nothing to wait on (the kernel has said why): the menu stays shut.
            MenusGuard g(menus_lock());
            fTracking = nullptr;
            return nullptr;
        }
    }
    session->Open(this, where);
    if (async) return nullptr;
    if (status_t err = acquire_sem(session->done); err != B_OK) {
        report_trouble("stopped waiting for a pop-up menu: %s", platform::status_text(err));
        return nullptr;
    }
    return session->picked;
}

bool BPopUpMenu::IsOpen() const {
    MenusGuard g(menus_lock());
    return fTracking != nullptr;
}

void BPopUpMenu::Close() {
    MenusGuard g(menus_lock());
    // The root window lives at least until the session has ended, which
    // clears fTracking under this same lock.
    if (fTracking) {
        BWindow *root = MenuAccess::ShownIn(this);
        if (root) {
            // A root window that refuses it is closing the menu already.
            BMessage m(platform::kMenuClose);
            (void)root->PostMessage(&m);
        } else {
            // Go is still making the window: it closes the menu once it has.
            fTracking->closeRequested = true;
        }
    }
}
