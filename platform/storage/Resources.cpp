#include "storage/Resources.h"

#include <cstdint>

// Defined by the generated resource source when the executable has one.
extern "C" {
extern const uint32_t platform_app_flags_resource __attribute__((weak));
extern const uint32_t platform_app_icon_resource[] __attribute__((weak));
extern const size_t platform_app_icon_resource_length __attribute__((weak));
}

namespace platform {

namespace {

// Whole images only: a resource whose sizes do not add up gives no icon.
std::span<const uint32> checked(const uint32 *data, size_t length) {
    if (!data || length == 0) return {};
    size_t at = 0;
    while (at < length) {
        if (length - at < 2) return {};
        uint64_t w = data[at], h = data[at + 1];
        if (w == 0 || h == 0 || w > 1024 || h > 1024 || w * h > length - at - 2) return {};
        at += 2 + (size_t)(w * h);
    }
    return {data, length};
}

}  // namespace

uint32 application_flags() { return &platform_app_flags_resource ? platform_app_flags_resource : B_MULTIPLE_LAUNCH; }

std::span<const uint32> application_icon_data() {
    static const std::span<const uint32> data =
        &platform_app_icon_resource_length ? checked(platform_app_icon_resource, platform_app_icon_resource_length)
                                           : std::span<const uint32>{};
    return data;
}

}  // namespace platform
