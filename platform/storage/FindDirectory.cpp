// find_directory and the mapping of errno values to the kit's codes.
#include "FindDirectory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Path.h"
#include "storage/Directories.h"
#include "storage/StorageInternal.h"

namespace platform {

// Turns a directory constant into a path: the home or XDG lookup gives a string, stat checks it,
// and a missing directory is made only on request. Failed system calls pass through one errno
// table, where an unlisted value becomes B_ERROR. The volume argument is ignored.
status_t status_from_errno(int err) {
    switch (err) {
        case 0: return B_OK;
        case ENOENT: return B_ENTRY_NOT_FOUND;
        case EEXIST: return B_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS: return B_PERMISSION_DENIED;
        case ENOTDIR: return B_NOT_A_DIRECTORY;
        case EISDIR: return B_IS_A_DIRECTORY;
        case ENAMETOOLONG: return B_NAME_TOO_LONG;
        case ENOSPC:
        case EDQUOT: return B_DEVICE_FULL;
        case ENOMEM: return B_NO_MEMORY;
        case EINVAL: return B_BAD_VALUE;
        case EINTR: return B_INTERRUPTED;
        case EAGAIN: return B_WOULD_BLOCK;
        case EBUSY: return B_BUSY;
        case EIO: return B_IO_ERROR;
        case EBADF: return B_FILE_ERROR;
        default: return B_ERROR;
    }
}

}  // namespace platform

namespace {

// Makes the directory and its missing parents, private to the user.
status_t make_directories(const std::string &path) {
    // Starts at 1 so the leading slash is never a part by itself: "/home/u" makes "/home", then
    // "/home/u" at pos == size.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        // EEXIST also covers a plain file, which the next mkdir or the caller's S_ISDIR check then
        // catches.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return platform::status_from_errno(errno);
    }
    return B_OK;
}

}  // namespace

status_t find_directory(directory_which which, BPath *path, bool create, BVolume *) {
    if (!path) return B_BAD_VALUE;
    std::string dir;
    switch (which) {
        case B_USER_DIRECTORY: dir = platform::user_home_directory(); break;
        case B_USER_CONFIG_DIRECTORY:
        case B_USER_SETTINGS_DIRECTORY: dir = platform::user_xdg_directory("XDG_CONFIG_HOME", ".config"); break;
        case B_USER_STATE_DIRECTORY: dir = platform::user_xdg_directory("XDG_STATE_HOME", ".local/state"); break;
        default: return B_BAD_VALUE;
    }
    if (dir.empty()) {
        // No system call need have failed here, so errno is set to match the returned code.
        errno = ENOENT;
        return B_ENTRY_NOT_FOUND;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) return platform::status_from_errno(errno);
        if (status_t err = make_directories(dir); err != B_OK) return err;
        // Fills st for the check below; a dangling symlink, which mkdir reports as EEXIST, fails
        // here.
        if (stat(dir.c_str(), &st) != 0) return platform::status_from_errno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        // Unlike the earlier failures, this one still gives the caller the path.
        path->SetTo(dir.c_str());
        errno = ENOTDIR;
        return B_NOT_A_DIRECTORY;
    }
    return path->SetTo(dir.c_str());
}
