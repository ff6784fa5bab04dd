// The desktop colour of KDE Plasma (on X11 and on Wayland), through
// plasmashell's scripting interface on the session bus.
//
// plasmashell draws each desktop's wallpaper from its own configuration; the
// colour wallpaper ("org.kde.color") keeps its colour under the group
// Wallpaper/org.kde.color/General, key Color. A write is one call of
// org.kde.PlasmaShell.evaluateScript that gives every desktop that plugin and
// colour, touching only the desktops that differ. A script costs plasmashell
// several milliseconds, so reads never run one per tick: they answer the
// state last reported, which is asked for again when plasmashell's desktop
// configuration file changes (a wallpaper's colour written by a script
// reaches it at once), when plasmashell comes onto the bus, and once a
// second (a change of wallpaper plugin reaches the file only with
// plasmashell's delayed save, up to ten seconds later).
//
// The back end runs its own thread with its own GLib main context: the bus
// connection, the file monitor and every call's answer live there, so a
// tick's Read and Write only take a lock and never wait for plasmashell.
#pragma once
#include <memory>
#include <string>

#include "desktop/Desktop.h"

namespace platform {

// What plasmashell reported about its desktops.
struct PlasmaReport {
    enum Kind {
        Invalid,     // not an answer of our scripts
        NoDesktops,  // the shell has not loaded its desktops (yet)
        Same,        // every desktop shows the colour wallpaper in one colour
        Differs      // a desktop shows another wallpaper, or the colours differ
    };
    Kind kind = Invalid;
    rgb_color color = {0, 0, 0, 255};  // when Same
    int desktops = 0;
};

// The scripts sent to evaluateScript. Both print the state of every desktop
// afterwards, which parse_plasma_report reads; the write changes only the
// desktops that differ from color.
std::string plasma_read_script();
std::string plasma_write_script(rgb_color color);
PlasmaReport parse_plasma_report(const char *text);

// The file plasmashell keeps its desktops in:
// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, then
// plasma-org.kde.plasma.desktop-appletsrc.
std::string plasma_config_dir();
extern const char *const kPlasmaDesktopsFile;

// The back end on the session bus ($DBUS_SESSION_BUS_ADDRESS, else the
// socket $XDG_RUNTIME_DIR/bus); fails, saying why, when there is no session
// bus or it does not answer within two seconds. plasmashell itself need not
// run yet.
DesktopOpening make_plasma_desktop(const DesktopContext &context, DesktopFamily family = DesktopFamily::Kde);

// The same on the given bus, watching configDir; for tests and benchmarks.
DesktopOpening make_plasma_desktop_on(const std::string &busAddress, const std::string &configDir);

}  // namespace platform
