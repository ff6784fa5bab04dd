// find_directory: the user's standard directories.
//
// B_USER_DIRECTORY is the home: $HOME when that is an absolute path, else
// the password database's. B_USER_SETTINGS_DIRECTORY is $XDG_CONFIG_HOME
// when that is set to an absolute path, else .config below the home;
// B_USER_STATE_DIRECTORY, for what a program keeps of its own between runs
// that is not a setting, is $XDG_STATE_HOME, else .local/state below it. With create false it fails
// (B_ENTRY_NOT_FOUND) when the directory does not exist; with create true it
// is made (with its parents, private to the user) first. A path that names
// something else than a directory fails with B_NOT_A_DIRECTORY (errno
// ENOTDIR), and path is then set to it, so the caller can name it.
#pragma once
#include "SupportDefs.h"

class BPath;
class BVolume;

typedef enum {
    B_USER_DIRECTORY = 3000,
    B_USER_CONFIG_DIRECTORY = 3001,
    B_USER_SETTINGS_DIRECTORY = 3006,
    B_USER_STATE_DIRECTORY = 3020,
} directory_which;

status_t find_directory(directory_which which, BPath *path, bool create = false, BVolume *volume = nullptr);
