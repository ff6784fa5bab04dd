/*
 * Turns the value of XDG_CURRENT_DESKTOP into one DesktopFamily. desktop_family lowercases a copy,
 * walks its entries from the left and looks them up through known, stopping at the first hit;
 * desktop_family_name turns a family into text for display.
 */
#include "desktop/DesktopFamily.h"

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

namespace {

// Matches whole entries against lowercase names, so the caller must lowercase first. *family is
// written only on true.
bool known(std::string_view entry, DesktopFamily *family) {
    struct Name {
        const char *name;
        DesktopFamily family;
    };
    static const Name kNames[] = {
        {"gnome", DesktopFamily::Gnome},       {"ubuntu", DesktopFamily::Gnome},
        {"budgie", DesktopFamily::Budgie},     {"unity", DesktopFamily::Gnome},
        {"pantheon", DesktopFamily::Gnome},    {"gnome-flashback", DesktopFamily::Gnome},
        {"cinnamon", DesktopFamily::Cinnamon}, {"mate", DesktopFamily::Mate},
        {"xfce", DesktopFamily::Xfce},         {"kde", DesktopFamily::Kde},
    };
    for (const Name &n : kNames) {
        if (entry == n.name) {
            *family = n.family;
            return true;
        }
    }
    return false;
}

}  // namespace

DesktopFamily desktop_family(const char *xdgCurrentDesktop) {
    if (!xdgCurrentDesktop) return DesktopFamily::Other;
    std::string all(xdgCurrentDesktop);
    // tolower is undefined for negative values, hence the cast through unsigned char.
    for (char &c : all) c = (char)std::tolower((unsigned char)c);
    std::string_view rest(all);
    for (;;) {
        size_t colon = rest.find(':');
        // Without a colon, npos makes substr take all that is left. The npos test below must
        // precede colon + 1, which would wrap to 0 and loop forever.
        std::string_view entry = rest.substr(0, colon);
        if (entry.starts_with("x-")) entry.remove_prefix(2);
        DesktopFamily family;
        if (known(entry, &family)) return family;
        if (colon == std::string_view::npos) return DesktopFamily::Other;
        rest.remove_prefix(colon + 1);
    }
}

const char *desktop_family_name(DesktopFamily family) {
    switch (family) {
        case DesktopFamily::Gnome: return "GNOME";
        case DesktopFamily::Budgie: return "Budgie";
        case DesktopFamily::Cinnamon: return "Cinnamon";
        case DesktopFamily::Mate: return "MATE";
        case DesktopFamily::Xfce: return "XFCE";
        case DesktopFamily::Kde: return "KDE";
        case DesktopFamily::Other: break;
    }
    return "other";
}

}  // namespace platform
