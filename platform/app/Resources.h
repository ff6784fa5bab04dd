// The resources the build attaches to the application's executable.
//
// The build links a generated source into the executable (see
// platform/tools/icon_resource.cpp) that defines the icon resource; an
// executable without one (a test) simply has no icon.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "SupportDefs.h"

namespace platform {

struct IconImage {
    int32 width = 0;
    int32 height = 0;
    const uint32 *pixels = nullptr;  // width * height, 0xAARRGGBB, not premultiplied
};

// The application's icon in every size it comes in, in the order the build
// gave them; empty without a resource.
std::vector<IconImage> application_icons();

// The same as one array: width, height and pixels of each image in turn
// (what _NET_WM_ICON holds). Empty without a resource, or when it is
// malformed.
std::span<const uint32> application_icon_data();

}  // namespace platform
