// Shared by the storage kit's sources.
#pragma once
#include "SupportDefs.h"

namespace platform {
// The kit's error code for an errno value.
status_t status_from_errno(int err);
}  // namespace platform
