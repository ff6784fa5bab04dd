#include "app/Running.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Report.h"
#include "storage/Directories.h"

namespace platform {

namespace {

// $XDG_RUNTIME_DIR when it is an absolute path to a directory of the user's
// own that no one else may enter, as the base directory specification
// wants it; else the state directory, made when missing.
std::string lock_directory(bool create) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0)
        return runtime;
    std::string state = user_xdg_directory("XDG_STATE_HOME", ".local/state");
    if (state.empty()) return "";
    state += "/halcyra";
    if (create && !make_private_directories(state)) return "";
    return state;
}

std::string file_name(const char *signature) {
    std::string name;
    for (const char *p = signature ? signature : ""; *p; p++) {
        const char c = *p;
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return name + ".running";
}

std::string path_in(const std::string &dir, const char *signature) {
    return dir.empty() ? dir : dir + "/" + file_name(signature);
}

// Opened without following a link and without waiting on a FIFO; only a
// regular file is taken.
int open_lock(const std::string &path, bool create) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::mutex gMutex;
int gHeld = -1;  // the descriptor the process holds its lock through (under gMutex)

}  // namespace

std::string running_lock_path(const char *signature) { return path_in(lock_directory(false), signature); }

void hold_running_lock(const char *signature) {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gHeld >= 0) return;
    const std::string path = path_in(lock_directory(true), signature);
    if (path.empty()) {
        report_debug("running lock: no directory to keep it in");
        return;
    }
    int fd = open_lock(path, true);
    if (fd < 0) {
        report_debug("running lock: cannot open %s: %s", printable(path).c_str(), std::strerror(errno));
        return;
    }
    while (flock(fd, LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        report_debug("running lock: cannot lock %s: %s", printable(path).c_str(), std::strerror(errno));
        close(fd);
        return;
    }
    gHeld = fd;  // kept until the process ends
}

Result<bool> application_running(const char *signature) {
    const std::string path = running_lock_path(signature);
    if (path.empty()) return false;  // nowhere a lock could be: none is held
    int fd = open_lock(path, false);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return Failure{"cannot open " + path + ": " + std::strerror(errno)};
    }
    bool held = false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            int err = errno;
            close(fd);
            return Failure{"cannot lock " + path + ": " + std::strerror(err)};
        }
        held = true;
        break;
    }
    close(fd);  // lets a lock taken just now go
    return held;
}

}  // namespace platform
