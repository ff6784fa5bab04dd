// Reading and writing the settings file.
#include "app/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <File.h>
#include <FindDirectory.h>
#include <Path.h>

#include "app/Strings.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"

const char kSettingsFileName[] = "Halcyra settings";

namespace {

// Each read takes at most this many bytes; a line (with its line feed) must
// fit in it.
constexpr size_t kReadSize = 129;
constexpr int32 kValueCount = 14;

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

}  // namespace

bool load_settings_file(const char *path) {
    BFile file(path, B_READ_ONLY);
    if (!file.IsReadable()) return false;

    char buf[kReadSize + 1];
    off_t position = 0;
    for (int32 index = 0; index < kValueCount; index++) {
        for (;;) {
            ssize_t got = file.ReadAt(position, buf, kReadSize);
            // An error, or the end of the file before the last value.
            if (got <= 0) return false;
            size_t length = static_cast<size_t>(got);
            buf[length] = '\0';
            if (buf[0] == '#') {
                const void *lf = memchr(buf, '\n', length);
                if (lf == nullptr) return false;  // a line too long, or no line feed at the end
                position += static_cast<const char *>(lf) - buf + 1;
                continue;
            }
            long number = 0;
            size_t end = 0;
            // A zero byte in the file ends the text the conversion sees, as
            // it would for sscanf.
            if (!convert(buf, &number, &end)) return false;
            // Past the line feed that follows the number, which may stand on a
            // later line than the first one of the buffer.
            const void *lf = memchr(buf + end, '\n', length - end);
            if (lf == nullptr) return false;
            position += static_cast<const char *>(lf) - buf + 1;
            if (number < 0 || number > 255) return false;
            if (!store_value(index, static_cast<int32>(number))) return false;
            break;
        }
    }
    return true;
}

bool load_settings() {
    BPath path;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &path, false) != B_OK) return false;
    if (path.Append(kSettingsFileName) != B_OK) return false;
    return load_settings_file(path.Path());
}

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

SaveResult save_settings_file(const char *dir) {
    BPath target(dir);
    if (target.InitCheck() != B_OK || target.Append(kSettingsFileName) != B_OK) return SaveResult::WriteError;
    std::string path = target.Path();

    // A settings file that is a symbolic link is written through it, as a
    // write in place would be: the new file goes beside the file it names.
    struct stat old;
    if (lstat(path.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) {
        if (char *real = realpath(path.c_str(), nullptr)) {
            path = real;
            free(real);
        }
    }
    const bool replacing = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // The new file, in the same directory so that the rename replaces the
    // old one in a single step.
    std::string temp;
    BFile file;
    static int counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (file.SetTo(temp.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS) == B_OK) break;
        // Taken by another save: try the next name; any other failure ends here.
        if (access(temp.c_str(), F_OK) != 0) return SaveResult::WriteError;
    }
    if (!file.IsWritable()) return SaveResult::WriteError;

    bool ok = true;
    for (int32 block = 0; block < 6 && ok; block++) {
        std::string s = settings_block(block);
        ssize_t wrote = file.Write(s.data(), s.size());
        // A short write would leave a cut file behind the rename.
        ok = wrote == static_cast<ssize_t>(s.size());
    }
    if (ok) ok = file.Sync() == B_OK;
    file.Unset();
    // The file keeps the permissions it had.
    if (ok && replacing) ok = chmod(temp.c_str(), old.st_mode & 07777) == 0;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return SaveResult::WriteError;
    }
    // Make the rename itself last.
    std::string parent = path.substr(0, path.rfind('/') + 1);
    int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return SaveResult::Saved;
}

SaveResult save_settings() {
    BPath path;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &path, false) != B_OK) return SaveResult::NoDirectory;
    return save_settings_file(path.Path());
}
