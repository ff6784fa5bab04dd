/*
 * Finds the user's base directories and creates private directory paths. Lookups accept only
 * absolute paths and return an empty string when no home is found, which callers must check before
 * appending to it.
 */
#include "storage/Directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string user_home_directory() {
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return "";
}

std::string user_xdg_directory(const char *variable, const char *fallback) {
    const char *xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/') return xdg;
    std::string home = user_home_directory();
    if (home.empty()) return "";
    return home + "/" + fallback;
}

Result<void> make_private_directories(const std::string &path) {
    auto failure = [](const char *what, const std::string &where) {
        return Failure{std::string(what) + " " + where + ": " + std::strerror(errno)};
    };
    // Makes each parent before its child: "/a/b" gives "/a", then "/a/b". EEXIST is also returned
    // for a plain file, hence the stat after the loop.
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot make", part);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return failure("cannot use", path);
    if (!S_ISDIR(st.st_mode)) {
        // The stat succeeded, so errno must be set by hand for failure to read.
        errno = ENOTDIR;
        return failure("cannot use", path);
    }
    return {};
}

}  // namespace platform
