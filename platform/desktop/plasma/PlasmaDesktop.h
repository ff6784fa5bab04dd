// The desktop colour of KDE Plasma (on X11 and on Wayland), through
// plasmashell's scripting interface on the session bus.
//
// plasmashell draws each desktop's wallpaper from its own configuration; the
// colour wallpaper ("org.kde.color") keeps its colour under the group
// Wallpaper/org.kde.color/General, key Color. A write is one call of
// org.kde.PlasmaShell.evaluateScript that gives every desktop that plugin and
// colour, touching only the desktops that differ (a desktop that changes
// plugin gets its colour from a second call, right after). A script costs
// plasmashell several milliseconds, so reads never run one per tick: they
// answer the state last reported, which is asked for again when
// plasmashell's desktop configuration file changes (a wallpaper's colour
// written by a script reaches it at once), when plasmashell comes onto the
// bus, and when another program calls plasmashell's scripting interface (a
// change of wallpaper plugin reaches the file only with plasmashell's
// delayed save, seconds later, so those calls are watched on the bus, by a
// monitor connection of the back end's own). Nothing is asked while nothing
// happens: at rest the back end does not wake. Each report that changes
// what Read answers calls the change notifier.
//
// Before it first gives a desktop the colour plugin, the back end records
// the plugin the desktop had ("<id> wallpaperPlugin", the id of
// plasmashell's containment) and, for the picture plugin, its picture
// ("<id> Image") in the desktop record (DesktopRecord.h), from a report of
// the desktop taken before; a desktop whose plugin is not recorded is never
// changed. A desktop that shows the colour plugin in a colour that is not
// one Halcyra wrote has the user's own colour recorded ("<id> Color").
// restore_plasma_desktop puts them back.
//
// The back end runs its own thread with its own GLib main context: the bus
// connections, the file monitor and every call's answer live there, so a
// tick's Read and Write only take a lock and never wait for plasmashell.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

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
    // One desktop as reported.
    struct Desktop {
        std::string id;      // plasmashell's containment id, digits
        std::string plugin;  // its wallpaper plugin
        std::string image;   // the picture plugin's picture, when that is the plugin
        std::string color;   // the colour plugin's Color as plasmashell holds it
    };
    Kind kind = Invalid;
    rgb_color color = {0, 0, 0, 255};  // when Same
    int desktops = 0;
    std::vector<Desktop> each;  // unless Invalid
};

extern const char *const kPlasmaColorPlugin;  // "org.kde.color"
extern const char *const kPlasmaImagePlugin;  // "org.kde.image"

// The scripts sent to evaluateScript. Each prints the state of every desktop
// afterwards, which parse_plasma_report reads. The write changes only the
// desktops that differ from color, and gives the colour plugin only to the
// desktops whose ids are in mayChangePlugin (a desktop that gets it gets its
// colour from the next write). The restores set the plugins, then the
// pictures and the colour plugin's colours, of the desktops named by id.
std::string plasma_read_script();
std::string plasma_write_script(rgb_color color, const std::vector<std::string> &mayChangePlugin);
std::string plasma_restore_plugins_script(const std::vector<std::pair<std::string, std::string>> &plugins);
std::string plasma_restore_images_script(const std::vector<std::pair<std::string, std::string>> &images);
std::string plasma_restore_colors_script(const std::vector<std::pair<std::string, std::string>> &colors);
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

// What --restore-desktop does for Plasma: on the session bus, gives each
// recorded desktop its wallpaper plugin back, then its picture, and checks
// that plasmashell shows them; one outcome per value (a desktop that is not
// there, or a key Halcyra never records, is not restored). Fails, saying
// why, when plasmashell cannot be reached.
Result<std::vector<RestoredSetting>> restore_plasma_desktop(const DesktopContext &context,
                                                            std::span<const RecordedSetting> recorded);
// The same on the given bus.
Result<std::vector<RestoredSetting>> restore_plasma_desktop_on(const std::string &busAddress,
                                                               std::span<const RecordedSetting> recorded);

}  // namespace platform
