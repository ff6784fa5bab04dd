// The user's directories, found by one rule for every part of the platform,
// and the directories the platform makes for its own files.
#pragma once
#include <string>

#include "Result.h"

namespace platform {

// The user's home: $HOME when it is an absolute path, else the password
// database's entry for the user; "" when neither gives one.
std::string user_home_directory();

// One of the user's XDG directories: $VARIABLE when it is an absolute path,
// else FALLBACK below the home (".config", ".local/state", ".cache"); ""
// when there is no home.
std::string user_xdg_directory(const char *variable, const char *fallback);

// Makes PATH and whatever of it is missing (mode 0700 for what it makes,
// as the XDG directories want), or says why not: a part that cannot be
// made, or PATH itself not a directory.
Result<void> make_private_directories(const std::string &path);

}  // namespace platform
