// The desktop colour of a plain X11 desktop: the root window's background,
// on every screen of the display.
//
// The back end keeps its own connection, serialised with a mutex, so the
// threads that use BScreen never touch the presenter's. Each root's
// background is the colour's pixel; one pixmap of the screen's size, made
// once per connection and filled in place after each write, is published in
// _XROOTPMAP_ID for the programs that draw the background themselves. A
// write returns once the root shows the colour (one solid fill and a round
// trip); the pixmap's fill follows it, and no write allocates.
// ESETROOT_PMAP_ID is deleted, so that the next setter does not
// XKillClient us; a previous setter's retained pixmap is freed only when
// both properties name it and it is a pixmap no connection of ours holds.
// At Shutdown the colour is handed to a connection kept with
// RetainPermanent, so the background outlives the program.
//
// A thread of its own takes the connection's events (damage on the roots,
// their background properties, colour maps, windows over the root) as they
// come, and calls the change notifier when a read could now answer
// differently: at once, and while changes keep coming at most every 10 ms
// on average for changes where the root shows (a rival's) and every 80 ms
// for damage only where windows cover it. It sleeps in poll() otherwise.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "desktop/Desktop.h"

namespace platform {

class X11RootDesktop : public DesktopBackend {
public:
    // NULL: $DISPLAY. Fails, saying why, when the display cannot be opened
    // or is lost while we set up. firstRetry: the pause before the second
    // attempt to connect again after a loss (the first is at once); each
    // further one doubles it, up to 30 s.
    static Result<std::unique_ptr<X11RootDesktop>> Open(
        const char *displayName, std::chrono::milliseconds firstRetry = std::chrono::milliseconds(500));
    ~X11RootDesktop() override;

    const char *Name() const override { return "x11root"; }
    // The visible root of every screen (a few sample points not covered by
    // windows), else pixel (0, 0) of its _XROOTPMAP_ID pixmap; a failure
    // when the screens show different colours. A colour shown in less precision
    // than 8 bits a channel reads as the colour set last when the screen
    // shows that colour's quantised form.
    Result<rgb_color> Read() override;
    Result<void> Write(rgb_color color) override;
    void Shutdown() override;
    // True while connected to a server with the Damage extension.
    bool NotifiesChanges() const override;

    // For tests: the pixmap of the main screen we publish (0 when none), and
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
