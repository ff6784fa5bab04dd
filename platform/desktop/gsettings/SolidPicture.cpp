/*
 * Turns a colour into a small PNG file and back again through the file's name. The name alone
 * carries the colour: writing formats it, while reading a URI or scanning the directory parses it,
 * so both directions must keep the same pattern. A write goes through a temporary file in the
 * picture directory and a rename, and cleanup recognises that temporary name as well. No state is
 * kept in memory between calls; the directory's contents are the only state.
 */
#include "desktop/gsettings/SolidPicture.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/Directories.h"

namespace platform {

namespace {

// Small enough to cost nothing, big enough that no scaler blends an edge.
constexpr int kSide = 8;
constexpr char kPrefix[] = "background-";
constexpr char kSuffix[] = ".png";
// 11 + 6 + 4 = 21 characters; each sizeof counts the terminating null, hence the two subtractions.
constexpr size_t kNameLength = sizeof kPrefix - 1 + 6 + sizeof kSuffix - 1;

std::string file_name(rgb_color color) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02x%02x%02x%s", kPrefix, color.red, color.green, color.blue, kSuffix);
    return name;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // we write lower case only
}

// The colour of a file name of ours: "background-rrggbb.png".
bool name_color(const char *name, rgb_color *color) {
    // The length is compared first: the suffix test reads at a fixed offset, which lies inside the
    // string only when the length matches.
    if (std::strlen(name) != kNameLength || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0 ||
        std::strcmp(name + kNameLength - (sizeof kSuffix - 1), kSuffix) != 0)
        return false;
    const char *hex = name + sizeof kPrefix - 1;
    uint8 channels[3];
    for (int c = 0; c < 3; c++) {
        int high = hex_value(hex[2 * c]), low = hex_value(hex[2 * c + 1]);
        if (high < 0 || low < 0) return false;
        // "ff8000" gives 15 * 16 + 15 = 255, then 8 * 16 + 0 = 128, then 0.
        channels[c] = (uint8)(high * 16 + low);
    }
    *color = {channels[0], channels[1], channels[2], 255};
    return true;
}

// Takes the reason from errno, so call it before any other call can change that.
std::string failure(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool encode(rgb_color color, std::vector<png_byte> *out) {
    std::vector<png_byte> rgb((size_t)kSide * kSide * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = color.red;
        rgb[i + 1] = color.green;
        rgb[i + 2] = color.blue;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no memory given, libpng only reports the size needed; the second call fills the buffer.
    // A row is 8 * 3 = 24 bytes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), kSide * 3, nullptr)) return false;
    out->resize(size);
    bool ok = png_image_write_to_memory(&image, out->data(), &size, 0, rgb.data(), kSide * 3, nullptr) != 0;
    out->resize(size);
    png_image_free(&image);
    return ok;
}

}  // namespace

std::string solid_picture_directory() {
    std::string cache = user_xdg_directory("XDG_CACHE_HOME", ".cache");
    // An empty base is passed on as it is; appending to it would name a directory at the root.
    return cache.empty() ? cache : cache + "/halcyra";
}

std::string solid_picture_uri(const std::string &directory, rgb_color color) {
    std::string path = directory + "/" + file_name(color);
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    return result;
}

bool solid_picture_color(const char *uri, const std::string &directory, rgb_color *color) {
    if (!uri || directory.empty()) return false;
    // Decodes percent escapes too, so a directory with a space in its name still compares equal
    // below.
    gchar *path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path) return false;
    std::string file = path;
    g_free(path);
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || file.compare(0, slash, directory) != 0 || slash != directory.size()) return false;
    return name_color(file.c_str() + slash + 1, color);
}

bool solid_picture_exists(const std::string &directory, rgb_color color) {
    struct stat st;
    std::string path = directory + "/" + file_name(color);
    // lstat does not follow a symbolic link, so a link under this name does not count. Neither
    // does an empty file, which a later write then replaces.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > 0;
}

Result<void> write_solid_picture(const std::string &directory, rgb_color color) {
    if (directory.empty()) {
        return Failure{"neither XDG_CACHE_HOME nor HOME names a directory for the background picture"};
    }
    if (solid_picture_exists(directory, color)) return {};
    if (Result<void> made = make_private_directories(directory); !made) {
        return Failure{made.Reason()};
    }
    std::string path = directory + "/" + file_name(color);
    // In a directory shared with other users, another user's file of that
    // name stays theirs.
    if (struct stat st; lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid()) {
        return Failure{path + " is another user's file"};
    }
    std::vector<png_byte> data;
    if (!encode(color, &data)) {
        return Failure{"cannot encode the background picture"};
    }
    // The same directory keeps the rename within one file system, where it replaces the name in
    // one step. remove_solid_pictures parses the ".new-" and process id, so change both together.
    std::string temp = directory + "/." + file_name(color) + ".new-" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Failure{failure("cannot write", temp)};
    }
    size_t done = 0;
    // A write may take only part of the data, so the loop goes on from what was taken. An
    // interrupted call is retried; zero or another error ends the loop short of the full size.
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    std::string trouble;
    if (done != data.size()) trouble = failure("cannot write", temp);
    // Closed whatever happened before, but the first error is the one reported. A close can still
    // report a failed write, so the rename waits for it.
    if (close(fd) != 0 && trouble.empty()) trouble = failure("cannot write", temp);
    if (trouble.empty() && rename(temp.c_str(), path.c_str()) != 0) trouble = failure("cannot replace", path);
    if (trouble.empty()) return {};
    // The message is already built, so unlink may change errno freely.
    unlink(temp.c_str());
    return Failure{trouble};
}

void remove_solid_pictures(const std::string &directory, const rgb_color *keep) {
    if (directory.empty()) return;
    DIR *dir = opendir(directory.c_str());
    if (!dir) return;
    // Only regular files of this user's: in a directory that other users
    // may write to, theirs are not ours to remove.
    auto ours = [fd = dirfd(dir)](const char *name) {
        struct stat st;
        return fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    };
    // Without a colour to keep this is empty, which equals no picture's name, so every picture
    // qualifies.
    std::string kept = keep ? file_name(*keep) : "";
    std::string tempPrefix = std::string(".") + kPrefix;
    // Names are collected first and unlinked after closedir, so the directory does not change
    // while it is being read.
    std::vector<std::string> doomed;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        rgb_color color;
        if (name_color(name, &color)) {
            if (name != kept && ours(name)) doomed.push_back(name);
        } else if (std::strncmp(name, tempPrefix.c_str(), tempPrefix.size()) == 0 && std::strstr(name, ".new-")) {
            // Another live writer's file is renamed at once; only ours, or a
            // dead writer's, can be in the way long.
            const char *digits = std::strstr(name, ".new-") + 5;
            char *end = nullptr;
            long pid = std::strtol(digits, &end, 10);
            bool valid = end != digits && *end == '\0' && pid > 0;
            // Signal 0 sends nothing and only tests whether the process exists. ESRCH means it is
            // gone; EPERM means it lives under another user, so its file stays. A suffix such as
            // "12x" is no process id and counts as left over. Our own id counts too, so this must
            // not run while another thread of this process is writing a picture here.
            if ((!valid || pid == getpid() || (kill((pid_t)pid, 0) != 0 && errno == ESRCH)) && ours(name))
                doomed.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string &name : doomed) unlink((directory + "/" + name).c_str());
}

}  // namespace platform
