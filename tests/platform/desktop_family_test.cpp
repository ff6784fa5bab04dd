// Naming the desktop family from $XDG_CURRENT_DESKTOP.
#include <gtest/gtest.h>

#include "desktop/DesktopFamily.h"

namespace {

using platform::DesktopFamily;

// Each row hands its value straight to desktop_family, so the environment is neither read nor
// changed. Entries are split at colons and matched whole, without regard to case, and their order
// decides: "Budgie:GNOME" gives Budgie, while "GNOME:Budgie" gives Gnome.
TEST(DesktopFamily, NamesTheFamilyOfTheFirstKnownEntry) {
    struct Case {
        const char *value;  // NULL: unset
        DesktopFamily family;
    };
    // Empty entries are passed over like unknown ones: "::KDE" gets as far as KDE, while ":" runs
    // out of entries and ends as Other, the same answer as for an empty or an unset value.
    const Case cases[] = {
        {"X-Cinnamon", DesktopFamily::Cinnamon},
        {"Cinnamon", DesktopFamily::Cinnamon},
        {"x-cinnamon", DesktopFamily::Cinnamon},
        {"MATE", DesktopFamily::Mate},
        {"mate", DesktopFamily::Mate},
        {"ubuntu:GNOME", DesktopFamily::Gnome},
        {"Budgie:GNOME", DesktopFamily::Budgie},
        {"budgie", DesktopFamily::Budgie},
        {"GNOME:Budgie", DesktopFamily::Gnome},
        {"GNOME", DesktopFamily::Gnome},
        {"gnome", DesktopFamily::Gnome},
        {"GNOME-Flashback:GNOME", DesktopFamily::Gnome},
        {"GNOME-Flashback", DesktopFamily::Gnome},
        {"GNOME-Classic:GNOME", DesktopFamily::Gnome},  // an unknown first entry is passed over
        {"XFCE", DesktopFamily::Xfce},
        {"xfce", DesktopFamily::Xfce},
        {"KDE", DesktopFamily::Kde},
        {"kde", DesktopFamily::Kde},
        {"LXQt", DesktopFamily::Other},
        {"LXDE", DesktopFamily::Other},
        {"Unity", DesktopFamily::Gnome},
        {"Unity:Unity7:ubuntu", DesktopFamily::Gnome},
        {"Pantheon", DesktopFamily::Gnome},
        {"PANTHEON", DesktopFamily::Gnome},
        {"", DesktopFamily::Other},
        {nullptr, DesktopFamily::Other},
        {":", DesktopFamily::Other},
        {"::KDE", DesktopFamily::Kde},
        {"KDE:GNOME", DesktopFamily::Kde},  // the first known entry wins
        {"XFCE:MATE", DesktopFamily::Xfce},
        {"X-Generic", DesktopFamily::Other},
        {"openbox", DesktopFamily::Other},
        {"sway", DesktopFamily::Other},
        {"GNOMEish", DesktopFamily::Other},  // a name, not a prefix
        {"kde-plasma", DesktopFamily::Other},
        {"X-", DesktopFamily::Other},
        {"X-X-Cinnamon", DesktopFamily::Other},  // one prefix only
        {" GNOME", DesktopFamily::Other},        // entries are not trimmed
    };
    for (const Case &c : cases) {
        // EXPECT rather than ASSERT lets the loop go on to the remaining rows after a mismatch,
        // and the streamed value tells which row failed.
        EXPECT_EQ(platform::desktop_family(c.value), c.family) << (c.value ? c.value : "(unset)");
    }
}

// EXPECT_STREQ compares the characters and not the pointers, so spelling and case are both fixed
// here: "MATE" and "XFCE" in capitals, "other" in small letters.
TEST(DesktopFamily, EachFamilyHasItsName) {
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Gnome), "GNOME");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Budgie), "Budgie");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Cinnamon), "Cinnamon");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Mate), "MATE");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Xfce), "XFCE");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Kde), "KDE");
    EXPECT_STREQ(platform::desktop_family_name(DesktopFamily::Other), "other");
}

}  // namespace
