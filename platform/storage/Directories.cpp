/*
 * Makes a directory path from the top down, then checks that the whole path is a directory.
 */
#include "storage/Directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

Result<void> make_private_directories(const std::string &path) {
    auto failure = [](const char *what, const std::string &where) {
        return Failure{std::string(what) + " " + where + ": " + std::strerror(errno)};
    };
    for (size_t at = 1; at != std::string::npos;) {
        // For /a/b the parts are /a, then /a/b, where find gives npos and the loop ends.
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot make", part);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return failure("cannot use", path);
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded, so failure needs errno set here.
        errno = ENOTDIR;
        return failure("cannot use", path);
    }
    return {};
}

}  // namespace platform
