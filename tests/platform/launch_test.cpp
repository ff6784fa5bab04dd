// The names a single-launch application claims on its display, and how the
// program names itself to the user.
#include <gtest/gtest.h>

#include "x11/Names.h"

namespace {

TEST(Launch, InstanceNameFromSignatureUserAndScreen) {
    struct Case {
        const char *signature;
        unsigned long uid;
        int screen;
        const char *want;
    } cases[] = {
        {"application/x-vnd.veltharn-skyhue", 1000, 0, "_BE_APP_APPLICATION_X_VND_VELTHARN_SKYHUE_U1000_S0"},
        {"application/x-vnd.veltharn-skyhue", 0, 1, "_BE_APP_APPLICATION_X_VND_VELTHARN_SKYHUE_U0_S1"},
        {"Application/X-Vnd.Other", 1000, 0, "_BE_APP_APPLICATION_X_VND_OTHER_U1000_S0"},
        {"application/x-vnd.caf\xc3\xa9 2", 5, 0, "_BE_APP_APPLICATION_X_VND_CAF___2_U5_S0"},
        {"", 1000, 0, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(platform::instance_name(c.signature, c.uid, c.screen), c.want) << c.signature;
    // Other users and other screens are other instances.
    EXPECT_NE(platform::instance_name("application/x-a", 1000, 0), platform::instance_name("application/x-a", 1001, 0));
    EXPECT_NE(platform::instance_name("application/x-a", 1000, 0), platform::instance_name("application/x-a", 1000, 1));
}

TEST(Launch, DisplayNameFromSignatureAndScreenOnly) {
    struct Case {
        const char *signature;
        int screen;
        const char *want;
    } cases[] = {
        {"application/x-vnd.veltharn-skyhue", 0, "_BE_DISPLAY_APPLICATION_X_VND_VELTHARN_SKYHUE_S0"},
        {"Application/X-Vnd.Other", 1, "_BE_DISPLAY_APPLICATION_X_VND_OTHER_S1"},
        {"", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::display_instance_name(c.signature, c.screen), c.want) << c.signature;
    // No signature's display name is another one's user name, even one that
    // looks like a user name's ending.
    EXPECT_NE(platform::display_instance_name("application/x-a_u1000", 0),
              platform::instance_name("application/x-a", 1000, 0));
    EXPECT_NE(platform::display_instance_name("application/x-a", 0), platform::instance_name("application/x-a", 0, 0));
}

TEST(Launch, ProgramNameWithACapital) {
    EXPECT_EQ(platform::program_display_name("halcyra"), "Halcyra");
    EXPECT_EQ(platform::program_display_name("Halcyra"), "Halcyra");
    EXPECT_EQ(platform::program_display_name("9lives"), "9lives");
    EXPECT_EQ(platform::program_display_name(""), "");
    EXPECT_EQ(platform::program_display_name(nullptr), "");
}

}  // namespace
