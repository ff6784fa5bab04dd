// Reading and writing the settings file.
#include "app/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <File.h>
#include <FindDirectory.h>
#include <Path.h>
#include <Report.h>
#include <Result.h>

#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "ui/Strings.h"

const char kSettingsFileName[] = "Halcyra settings";
const char kDamagedSuffix[] = ".damaged";

namespace {

using platform::Failure;
using platform::Result;

// Each read takes at most this many bytes; a line (with its line feed) must
// fit in it.
constexpr size_t kReadSize = 129;
constexpr int32 kValueCount = 14;
// Loading looks at no more than the start of the file: twenty short lines
// are all it needs, and a file whose values lie further on than this (a
// megabyte of comments) is damaged.
constexpr size_t kLoadLimit = 1 << 20;

// The regular file that existed at start and did not load. The first save
// that would replace it keeps it beside the settings first.
struct Unloaded {
    bool set = false;
    std::string path;  // after following links, as the save names it
    dev_t dev = 0;
    ino_t ino = 0;
} unloaded;

// The last load found nothing at the settings file's path.
bool file_missing = false;

// Stores value number index (0-13) once it is known to lie in 0-255; false
// when it is out of the value's own range.
bool store_value(int32 index, int32 value) {
    if (index == 0) {
        if (value < 2 || value > 4) return false;
        relaxed_store(mode, value);
        return true;
    }
    if (index == 1) {
        if (value > 2) return false;
        relaxed_store(language, value);
        return true;
    }
    rgb_color *const colors[4] = {&c0, &c6, &c12, &c18};
    int32 n = index - 2;
    set_component(*colors[n / 3], n % 3, static_cast<uint8>(value));
    return true;
}

// The decimal number at the start of buf (after white space, with an
// optional sign), as strtol reads it; *end is the index just past it.
// False when there is no number. buf is zero-terminated.
bool convert(const char *buf, long *number, size_t *end) {
    char *stop = nullptr;
    long v = strtol(buf, &stop, 10);
    if (stop == buf) return false;
    // An overflowing number is clamped by strtol, so it still fails the
    // range check below instead of wrapping into it.
    *number = v;
    *end = static_cast<size_t>(stop - buf);
    return true;
}

// The start of the file, read once: at most kLoadLimit bytes, and whether
// that is the whole file.
struct Image {
    std::vector<char> bytes;
    bool whole = false;

    // What a read of kReadSize bytes at position would return: its start
    // and length (0 at the end of the file), or -1 when those bytes lie
    // beyond the part that was read.
    ssize_t Read(size_t position, const char **start) const {
        size_t have = bytes.size();
        size_t length = position < have ? std::min(kReadSize, have - position) : 0;
        if (length < kReadSize && !whole) return -1;
        *start = bytes.data() + std::min(position, have);
        return static_cast<ssize_t>(length);
    }
};

bool read_image(BFile &file, Image *image) {
    constexpr size_t kChunk = 64 * 1024;
    size_t have = 0;
    for (;;) {
        if (have == kLoadLimit) {
            // Whether anything follows the part that is looked at.
            char more;
            ssize_t got = file.ReadAt(static_cast<off_t>(have), &more, 1);
            if (got < 0) return false;
            image->whole = got == 0;
            break;
        }
        image->bytes.resize(std::min(have + kChunk, kLoadLimit));
        ssize_t got = file.ReadAt(static_cast<off_t>(have), image->bytes.data() + have, image->bytes.size() - have);
        if (got < 0) return false;
        if (got == 0) {
            image->whole = true;
            break;
        }
        have += static_cast<size_t>(got);
    }
    image->bytes.resize(have);
    return true;
}

// The fourteen values from the start of the file.
bool parse(const Image &image) {
    char buf[kReadSize + 1];
    size_t position = 0;
    for (int32 index = 0; index < kValueCount; index++) {
        for (;;) {
            const char *read = nullptr;
            ssize_t got = image.Read(position, &read);
            // Beyond the part read, or the end of the file before the last value.
            if (got <= 0) return false;
            size_t length = static_cast<size_t>(got);
            // The read ran to the end of the file: nothing there is cut short.
            const bool at_end = image.whole && position + length == image.bytes.size();
            if (read[0] == '#') {
                const void *lf = memchr(read, '\n', length);
                if (lf == nullptr) return false;  // a line too long, or a comment that ends the file
                position += static_cast<const char *>(lf) - read + 1;
                continue;
            }
            memcpy(buf, read, length);
            buf[length] = '\0';
            long number = 0;
            size_t end = 0;
            // A zero byte in the file ends the text the conversion sees, as
            // it would for sscanf.
            if (!convert(buf, &number, &end)) return false;
            // Past the line feed that follows the number, which may stand on a
            // later line than the first one of the buffer; a last line written
            // by hand may end the file without one.
            const void *lf = memchr(buf + end, '\n', length - end);
            if (lf != nullptr)
                position += static_cast<const char *>(lf) - buf + 1;
            else if (at_end)
                position += length;
            else
                return false;
            if (number < 0 || number > 255) return false;
            if (!store_value(index, static_cast<int32>(number))) return false;
            break;
        }
    }
    return true;
}

// The directory that holds path ("." when it names none).
std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the kernel's protection of shared directories (as
// fs.protected_symlinks has it) keeps the link at path, whose lstat is link,
// from being followed: in a sticky directory that anyone may write to, only
// a link of the follower's own, or of the directory's owner, is followed.
bool link_protected(const std::string &path, const struct stat &link) {
    struct stat dir;
    // A directory that cannot be looked at cannot be vouched for.
    if (stat(parent_of(path).c_str(), &dir) != 0) return true;
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH)) return false;
    return link.st_uid != geteuid() && link.st_uid != dir.st_uid;
}

// The path a write through path reaches: the symbolic links of its last part
// followed, even to a name that does not exist yet, where the kernel would
// follow them. Empty (errno set) for a loop of links, or (errno EACCES, and
// *refused the link) for a link the kernel would not follow.
std::string follow_links(std::string path, std::string *refused = nullptr) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (link_protected(path, st)) {
            if (refused) *refused = path;
            errno = EACCES;
            return "";
        }
        char to[PATH_MAX];
        ssize_t n = readlink(path.c_str(), to, sizeof to);
        if (n < 0) return path;
        if (static_cast<size_t>(n) == sizeof to) {
            errno = ENAMETOOLONG;
            return "";
        }
        std::string target(to, static_cast<size_t>(n));
        if (target.empty() || target[0] != '/') target = path.substr(0, path.rfind('/') + 1) + target;
        path = target;
    }
    errno = ELOOP;
    return "";
}

// What makes the settings unusable for the whole run is said once, whether
// a load or a save met it first, and the text is handed to the save's
// caller too.
std::string say_once(bool *said, std::string text) {
    if (!*said) {
        *said = true;
        report_trouble("%s", text.c_str());
    }
    return text;
}

std::string say_path_too_long() {
    static bool said = false;
    return say_once(&said, "the settings file's path is longer than " + std::to_string(B_PATH_NAME_LENGTH - 1) +
                               " characters: settings are neither read nor saved");
}

std::string say_link_refused(const std::string &link) {
    static bool said = false;
    return say_once(&said, link +
                               " is another user's link in a shared directory and is not followed: the settings are "
                               "the defaults and are not saved");
}

// The user's settings file, or false when there is none to name.
bool settings_path(BPath *path) {
    status_t err = find_directory(B_USER_SETTINGS_DIRECTORY, path, false);
    if (err == B_OK) err = path->Append(kSettingsFileName);
    if (err == B_NAME_TOO_LONG) say_path_too_long();
    return err == B_OK;
}

// When this process began, on the clock that file times come from: a
// leftover made later may belong to a save of another instance running now.
const struct timespec kProcessStart = [] {
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}();

// Whether name is leaf + kind + ".new-PID-N", the name of a save's new file.
bool is_temp_name(const char *name, const std::string &leaf, const char *kind) {
    const std::string head = leaf + kind + ".new-";
    if (std::strncmp(name, head.c_str(), head.size()) != 0) return false;
    const char *p = name + head.size();
    auto digits = [&p] {
        const char *from = p;
        while (*p >= '0' && *p <= '9') p++;
        return p > from;
    };
    return digits() && *p++ == '-' && digits() && *p == '\0';
}

// Removes what saves that never finished (a process killed in the middle)
// left beside the file at path: the new files and the copies of a damaged
// file being made, by their names; only regular files of the user's own,
// older than this process.
void remove_leftovers(const std::string &path) {
    const std::string dirPath = parent_of(path);
    const std::string leaf = path.substr(path.rfind('/') + 1);
    DIR *dir = opendir(dirPath.c_str());
    if (!dir) return;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!is_temp_name(name, leaf, "") && !is_temp_name(name, leaf, kDamagedSuffix)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        const struct timespec &m = st.st_mtim;
        if (m.tv_sec > kProcessStart.tv_sec || (m.tv_sec == kProcessStart.tv_sec && m.tv_nsec >= kProcessStart.tv_nsec))
            continue;
        if (unlinkat(dirfd(dir), name, 0) == 0)
            report_debug("removed %s/%s, left by a save that did not end", dirPath.c_str(), name);
    }
    closedir(dir);
}

// Where a damaged file is kept when its own directory takes no new file:
// $XDG_STATE_HOME/halcyra (made when missing); empty when there is none.
std::string state_directory(bool create) {
    BPath path;
    if (find_directory(B_USER_STATE_DIRECTORY, &path, create) != B_OK || path.Append("halcyra") != B_OK) return "";
    if (create && mkdir(path.Path(), 0700) != 0 && errno != EEXIST) return "";
    return path.Path();
}

std::string errno_text(int err) { return strerror(err); }

// A new file beside path, opened for writing: *temp is its name.
status_t make_temp(const std::string &path, BFile *file, std::string *temp, int *err) {
    static int counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        *temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        status_t made = file->SetTo(temp->c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
        *err = errno;
        // Taken by another save: try the next name; any other failure ends here.
        if (made != B_FILE_EXISTS) return made;
    }
    return B_FILE_EXISTS;
}

// A copy of the file at path as to (replacing an older one), made beside to
// and renamed into place; false with *err set when it cannot be made.
bool copy_file(const std::string &path, const std::string &to, int *err) {
    BFile copy;
    BFile from(path.c_str(), B_READ_ONLY);
    std::string temp;
    struct stat st;
    bool ok = from.IsReadable() && from.GetStat(&st) == B_OK && make_temp(to, &copy, &temp, err) == B_OK &&
              copy.SetPermissions(st.st_mode) == B_OK;
    if (!ok && !*err) *err = errno;
    char buf[65536];
    for (off_t at = 0; ok;) {
        ssize_t got = from.ReadAt(at, buf, sizeof buf);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = copy.Write(buf, static_cast<size_t>(got)) == got;
        at += got;
    }
    ok = ok && copy.Sync() == B_OK;
    if (!ok) *err = errno;
    bool made = copy.InitCheck() == B_OK;
    copy.Unset();
    if (ok && rename(temp.c_str(), to.c_str()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok && made) unlink(temp.c_str());
    return ok;
}

// Keeps the file at path as path + ".damaged", replacing an older one: a
// second name for the same file where the file system allows it, else a
// copy. Where the directory takes no new file the copy goes to the state
// directory instead, as "Halcyra settings.damaged". The path it is kept as.
Result<std::string> keep_damaged(const std::string &path) {
    std::string kept = path + kDamagedSuffix;
    static int counter = 0;
    std::string temp;
    bool ok = false;
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = kept + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        ok = link(path.c_str(), temp.c_str()) == 0;
        if (ok || errno != EEXIST) break;
    }
    int err = errno;
    if (ok && rename(temp.c_str(), kept.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        ok = false;
    }
    // No second name here (a file system without links, or one that
    // refuses them for this file): a copy.
    if (!ok && err != EACCES && err != EROFS && err != ENOSPC && err != EDQUOT) {
        err = 0;
        ok = copy_file(path, kept, &err);
    }
    if (ok) return kept;
    std::string why = "cannot keep " + path + ", which did not load, as " + kept + ": " + errno_text(err);
    if (err == EACCES) {
        const std::string state = state_directory(true);
        const std::string elsewhere = state + "/" + kSettingsFileName + kDamagedSuffix;
        err = state.empty() ? errno : 0;
        if (!state.empty() && copy_file(path, elsewhere, &err)) return elsewhere;
        why += ", nor as " + (state.empty() ? std::string("a copy in the state directory") : elsewhere) + ": " +
               errno_text(err);
    }
    return Failure{why};
}

// The six blocks into file from its current position, flushed to disk.
bool write_blocks(BFile &file, int *err) {
    for (int32 block = 0; block < 6; block++) {
        std::string s = settings_block(block);
        ssize_t wrote = file.Write(s.data(), s.size());
        *err = errno;
        // A short write would leave a cut file behind.
        if (wrote != static_cast<ssize_t>(s.size())) return false;
    }
    bool ok = file.Sync() == B_OK;
    *err = errno;
    return ok;
}

// The Code() of a failed save whose reason has been said on standard error
// already: one that is said once for the run.
constexpr int kSaidAlready = 1;

// What a save gives back to its caller: Saved, or WriteError with why and
// whether that has been said.
SaveResult save_result(const Result<void> &saved) {
    SaveResult result;
    if (!saved) {
        result.outcome = SaveOutcome::WriteError;
        result.trouble = saved.Reason();
        result.said = saved.Code() == kSaidAlready;
    }
    return result;
}

}  // namespace

bool load_settings_file(const char *path) {
    // Links are followed here, and only where the kernel would follow them.
    std::string refused;
    const std::string real = follow_links(path, &refused);
    if (real.empty()) {
        if (!refused.empty())
            say_link_refused(refused);
        else
            report_trouble("cannot read %s: %s: the settings are the defaults", path, errno_text(errno).c_str());
        return false;
    }
    remove_leftovers(real);
    if (const std::string state = state_directory(false); !state.empty())
        remove_leftovers(state + "/" + kSettingsFileName + kDamagedSuffix);

    // Looked at before it is opened: only a regular file is read, so that a
    // FIFO or a device in its place never holds up the start.
    struct stat st;
    file_missing = false;
    if (stat(real.c_str(), &st) != 0) {
        // Most often there is none yet.
        file_missing = errno == ENOENT;
        if (errno != ENOENT)
            report_trouble("cannot read %s: %s: the settings are the defaults", path, errno_text(errno).c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        report_trouble("%s is not a regular file: the settings are the defaults", path);
        return false;
    }
    unloaded.set = true;
    unloaded.path = real;
    unloaded.dev = st.st_dev;
    unloaded.ino = st.st_ino;

    BFile file(real.c_str(), B_READ_ONLY);
    if (!file.IsReadable()) {
        report_trouble("cannot read %s: %s: the settings are the defaults", path, errno_text(errno).c_str());
        return false;
    }
    // The file may have been replaced since the look.
    if (file.GetStat(&st) != B_OK || !S_ISREG(st.st_mode)) {
        report_trouble("%s is not a regular file: the settings are the defaults", path);
        unloaded.set = false;
        return false;
    }
    unloaded.dev = st.st_dev;
    unloaded.ino = st.st_ino;

    Image image;
    if (!read_image(file, &image) || !parse(image)) return false;
    unloaded.set = false;
    return true;
}

bool load_settings() {
    BPath path;
    if (!settings_path(&path)) {
        // No settings directory means no file; a path too long for the kit
        // may name one.
        BPath dir;
        file_missing = find_directory(B_USER_SETTINGS_DIRECTORY, &dir, false) == B_ENTRY_NOT_FOUND;
        return false;
    }
    return load_settings_file(path.Path());
}

bool settings_file_missing() { return file_missing; }

void remove_save_leftovers(const char *path) { remove_leftovers(path); }

void set_default_settings() {
    set_default_colors();
    relaxed_store(mode, 3);
    relaxed_store(language, 0);
}

std::string settings_block(int32 block) {
    char buf[160];
    const rgb_color *const colors[4] = {&c0, &c6, &c12, &c18};
    static const char *const heads[4] = {"midnight", "6AM", "noon", "6PM"};
    switch (block) {
        case 0:
            snprintf(buf, sizeof buf, "# mode : number of colors\n%d\n", static_cast<int>(relaxed_load(mode)));
            break;
        case 1:
            snprintf(buf, sizeof buf, "# language : 0=English, 1=French\n%ld\n",
                     static_cast<long>(relaxed_load(language)));
            break;
        default: {
            const rgb_color &c = *colors[block - 2];
            snprintf(buf, sizeof buf, "# color for %s\n%d\n%d\n%d\n", heads[block - 2], component(c, 0),
                     component(c, 1), component(c, 2));
            break;
        }
    }
    return buf;
}

std::string settings_text() {
    std::string all;
    for (int32 block = 0; block < 6; block++) all += settings_block(block);
    return all;
}

namespace {

// The save of a file in the settings directory: the settings file itself
// (name kSettingsFileName), or another small file of ours beside it written
// the same way. write puts the whole text into the new file and flushes it.
// A failure that is said once for the run has been said when it comes back,
// with the code kSaidAlready.
Result<void> save_file(const char *dir, const char *name, const std::function<bool(BFile &, int *)> &write) {
    const bool settings = std::strcmp(name, kSettingsFileName) == 0;
    auto too_long = [&]() -> Result<void> {
        if (settings) return Failure{say_path_too_long(), kSaidAlready};
        return Failure{std::string(dir) + "/" + name + ": the path is too long"};
    };
    BPath target(dir);
    if (target.InitCheck() == B_NAME_TOO_LONG) return too_long();
    if (target.InitCheck() != B_OK) return Failure{std::string("no settings directory ") + dir};
    if (status_t err = target.Append(name); err != B_OK) {
        if (err == B_NAME_TOO_LONG) return too_long();
        return Failure{std::string(settings ? "the settings file's name" : name) + " cannot be joined to " +
                       std::string(dir)};
    }

    // A settings file that is a symbolic link is written through it, as a
    // write in place would be: the new file goes beside the file it names.
    // Not a link the kernel would not follow (another user's, in a shared
    // directory).
    std::string refused;
    const std::string path = follow_links(target.Path(), &refused);
    if (path.empty() && !refused.empty()) return Failure{say_link_refused(refused), kSaidAlready};
    if (path.empty()) return Failure{std::string(target.Path()) + ": " + errno_text(errno)};

    // Only a regular file is replaced, and only one that the user could
    // have written in place: the save does nothing the user could not do.
    struct stat old;
    const bool replacing = lstat(path.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT) return Failure{path + ": " + errno_text(errno)};
    if (replacing) {
        if (!S_ISREG(old.st_mode)) return Failure{path + " is not a regular file"};
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Failure{path + ": " + errno_text(errno)};
        // The file that did not load at start is kept before it is replaced.
        if (unloaded.set && unloaded.path == path && unloaded.dev == old.st_dev && unloaded.ino == old.st_ino) {
            Result<std::string> kept = keep_damaged(path);
            if (!kept) return Failure{kept.Reason()};
            unloaded.set = false;
            report_trouble("%s did not load: it is kept as %s", path.c_str(), kept->c_str());
        }
    }

    // The old file emptied and written again, as the user could: where the
    // new file cannot be made or cannot be given the old one's owner.
    auto write_in_place = [&]() -> Result<void> {
        BFile file;
        int err = 0;
        if (file.SetTo(path.c_str(), B_WRITE_ONLY) != B_OK) return Failure{path + ": " + errno_text(errno)};
        // Still the regular file looked at, not something put in its place.
        struct stat now;
        if (file.GetStat(&now) != B_OK || !S_ISREG(now.st_mode) || now.st_dev != old.st_dev || now.st_ino != old.st_ino)
            return Failure{path + " changed while it was being saved"};
        if (file.SetSize(0) != B_OK || !write(file, &err)) return Failure{path + ": " + errno_text(err ? err : errno)};
        return {};
    };

    // The new file, in the same directory so that the rename replaces the
    // old one in a single step.
    std::string temp;
    BFile file;
    int err = 0;
    status_t made = make_temp(path, &file, &temp, &err);
    if (made != B_OK) {
        // A directory that takes no new file: the file itself is written in
        // place, since the user may write it.
        if (replacing && made == B_PERMISSION_DENIED) return write_in_place();
        return Failure{temp + ": " + errno_text(err)};
    }

    bool ok = write(file, &err);
    // The file keeps its permissions, and its owner and group where the new
    // one would have others.
    bool own_identity = true;
    if (ok && replacing) {
        ok = file.SetPermissions(old.st_mode) == B_OK;
        err = errno;
        struct stat made_st;
        if (ok && file.GetStat(&made_st) == B_OK) {
            if (made_st.st_uid != old.st_uid && file.SetOwner(old.st_uid) != B_OK) own_identity = false;
            if (made_st.st_gid != old.st_gid && file.SetGroup(old.st_gid) != B_OK) own_identity = false;
        }
    }
    file.Unset();
    if (ok && !own_identity) {
        unlink(temp.c_str());
        return write_in_place();
    }
    if (ok) {
        ok = rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return Failure{path + ": " + errno_text(err)};
    }
    // Make the rename itself last.
    std::string parent = path.substr(0, path.rfind('/') + 1);
    int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return {};
}

}  // namespace

SaveResult save_settings_file(const char *dir) { return save_result(save_file(dir, kSettingsFileName, write_blocks)); }

SaveResult save_text_file(const char *dir, const char *name, const std::string &text) {
    auto write = [&text](BFile &file, int *err) {
        ssize_t wrote = file.Write(text.data(), text.size());
        *err = errno;
        if (wrote != static_cast<ssize_t>(text.size())) return false;
        bool ok = file.Sync() == B_OK;
        *err = errno;
        return ok;
    };
    return save_result(save_file(dir, name, write));
}

SaveResult save_settings() {
    BPath path;
    if (status_t err = find_directory(B_USER_SETTINGS_DIRECTORY, &path, false); err != B_OK) {
        SaveResult result;
        result.outcome = SaveOutcome::NoDirectory;
        result.trouble = "the settings directory was not found";
        if (err == B_NOT_A_DIRECTORY && path.Path()) result.trouble = std::string(path.Path()) + " is not a directory";
        if (err == B_NAME_TOO_LONG) {
            result.trouble = say_path_too_long();
            result.said = true;
        }
        return result;
    }
    return save_settings_file(path.Path());
}
