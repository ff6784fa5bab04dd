// Which desktop environment the session runs, from $XDG_CURRENT_DESKTOP.
#pragma once

namespace platform {

enum class DesktopFamily { Gnome, Budgie, Cinnamon, Mate, Xfce, Kde, Other };

// XDG_CURRENT_DESKTOP is a colon-separated list, case-insensitive; an "X-"
// prefix is dropped ("X-Cinnamon" -> Cinnamon). The first entry naming a
// known family wins: GNOME, Ubuntu, Unity, Pantheon and GNOME-Flashback are
// Gnome; Budgie (GNOME's settings, but a window manager that shows no
// colour-only background), Cinnamon, MATE, XFCE and KDE their own; LXQt,
// LXDE and anything else Other. NULL or empty is Other.
DesktopFamily desktop_family(const char *xdgCurrentDesktop);

// "GNOME", "Budgie", "Cinnamon", "MATE", "XFCE", "KDE", "other".
const char *desktop_family_name(DesktopFamily family);

}  // namespace platform
