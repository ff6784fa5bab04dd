// The desktop colour of a plain X11 desktop: the root window's background.
//
// The back end keeps its own connection, serialised with a mutex, so the
// threads that use BScreen never touch the presenter's. It owns the root's
// background pixmap, publishes it in _XROOTPMAP_ID and deletes
// ESETROOT_PMAP_ID (so that the next setter does not XKillClient us); at
// Shutdown it hands the colour to a connection kept with RetainPermanent, so
// the background outlives the program.
#pragma once
#include <memory>
#include <string>

#include "desktop/Desktop.h"

namespace platform {

class X11RootDesktop : public DesktopBackend {
public:
    // NULL: $DISPLAY. Fails, saying why, when the display cannot be opened
    // or is lost while we set up.
    static Result<std::unique_ptr<X11RootDesktop>> Open(const char *displayName);
    ~X11RootDesktop() override;

    const char *Name() const override { return "x11root"; }
    // The visible root (a few sample points not covered by windows), else
    // pixel (0, 0) of the _XROOTPMAP_ID pixmap. A colour shown in less
    // precision than 8 bits a channel reads as the colour set last when the
    // screen shows that colour's quantised form.
    bool Read(rgb_color *color) override;
    bool Write(rgb_color color) override;
    void Shutdown() override;

    // For tests: the pixmap now set on the root by us (0 when none), and
    // whether our connection is still open.
    unsigned long OwnPixmap() const;
    bool ConnectionAlive();

    struct Impl;

private:
    X11RootDesktop();
    std::unique_ptr<Impl> fImpl;
};

// The root window of context.x11Display.
DesktopOpening make_x11_root_desktop(const DesktopContext &context, DesktopFamily family = DesktopFamily::Other);

}  // namespace platform
