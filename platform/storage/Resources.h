// The resources the build attaches to the application's executable.
//
// The build links a generated source into the executable (see
// platform/tools/app_resources.cpp) that defines the launch flags and the
// icon; an executable without one (a test) may be launched any number of
// times and has no icon.
#pragma once
#include <cstddef>
#include <span>

#include "SupportDefs.h"

namespace platform {

// The launch flags, as the kit names them.
enum : uint32 {
    B_SINGLE_LAUNCH = 0x0,     // one instance at a time
    B_MULTIPLE_LAUNCH = 0x1,   // any number
    B_EXCLUSIVE_LAUNCH = 0x2,  // one instance of the signature at a time
    B_LAUNCH_MASK = 0x3,
};

// The executable's launch flags; B_MULTIPLE_LAUNCH without a resource.
uint32 application_flags();

// The application's icon in every size it comes in, in the order the build
// gave them, as one array: width, height and width * height pixels
// (0xAARRGGBB, not premultiplied) of each image in turn -- what
// _NET_WM_ICON holds. Empty without a resource, or when it is malformed.
std::span<const uint32> application_icon_data();

}  // namespace platform
