// Beyond the Be API: the application's icon in the desktop's status area.
//
// Where the session has a host for status icons (KDE Plasma, xfce4-panel,
// the applets of Cinnamon, MATE and Budgie, waybar, GNOME with its
// AppIndicator extension), the icon shows there: an icon of the icon theme
// by name, a title, a tooltip, and a menu of the items added, in order. A
// click on an item posts a copy of the item's message to the application
// (be_app); activating the icon (a click on it, in most hosts) posts the
// activation message. A host that starts after the icon is shown, or starts
// again, gets the icon then; with no host nothing shows and nothing is said.
//
// The icon lives on the application's connection to the session bus, so it
// needs an application object: made before one (or with no session bus) it
// shows nowhere and Show says B_NO_INIT. The application's end takes it off
// the bus; its messages go to be_app until then.
//
//     BStatusIcon *icon = new BStatusIcon("halcyra", "halcyra", "Halcyra");
//     icon->AddItem("Show", new BMessage('show'));
//     icon->AddItem("Quit", new BMessage(B_QUIT_REQUESTED));
//     icon->SetActivationMessage(new BMessage('show'));
//     icon->Show();
//
// Every function may be called from any thread, one at a time.
#pragma once
#include <memory>

#include "SupportDefs.h"

class BMessage;

class BStatusIcon {
public:
    // id names the application to the host; iconName is looked up in the
    // icon theme.
    BStatusIcon(const char *id, const char *iconName, const char *title);
    virtual ~BStatusIcon();
    BStatusIcon(const BStatusIcon &) = delete;
    BStatusIcon &operator=(const BStatusIcon &) = delete;

    void SetTitle(const char *title);
    // The tooltip: a line and, below it, text (may be empty).
    void SetToolTip(const char *title, const char *text = "");
    // Takes ownership of message.
    void SetActivationMessage(BMessage *message);
    // Adds an item at the end of the menu; takes ownership of message.
    void AddItem(const char *label, BMessage *message);
    // Relabels the item at index and, when message is given, has it post
    // that message instead (taking ownership); false when there is none.
    bool SetItem(int32 index, const char *label, BMessage *message = nullptr);
    int32 CountItems() const;

    // Offers the icon to the session's hosts: B_OK, or B_NO_INIT without an
    // application on the session bus.
    status_t Show();

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
