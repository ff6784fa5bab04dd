// Directories the platform makes for its own files.
#pragma once
#include <string>

#include "Result.h"

namespace platform {

// Makes PATH and whatever of it is missing (mode 0700 for what it makes,
// as the XDG directories want), or says why not: a part that cannot be
// made, or PATH itself not a directory.
Result<void> make_private_directories(const std::string &path);

}  // namespace platform
