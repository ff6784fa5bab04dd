// A desktop back end's Read, for tests: the colour into *color, or a failed
// assertion that says why there is none.
//
//     rgb_color got;
//     ASSERT_TRUE(halcyra_test::read_desktop(*desktop, &got));
#pragma once
#include <gtest/gtest.h>

#include "desktop/Desktop.h"

namespace halcyra_test {

inline ::testing::AssertionResult read_desktop(platform::DesktopBackend &desktop, rgb_color *color) {
    platform::Result<rgb_color> read = desktop.Read();
    if (!read) return ::testing::AssertionFailure() << desktop.Name() << " reads no colour: " << read.Reason();
    *color = *read;
    return ::testing::AssertionSuccess();
}

}  // namespace halcyra_test
