#include "desktop/DesktopRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "Report.h"
#include "storage/Directories.h"

namespace platform {

namespace {

const char kFileName[] = "desktop-settings";
const char kHeader[] =
    "# The user's own desktop settings, from before Halcyra changed them;\n"
    "# `halcyra --restore-desktop` writes them back and removes this file.\n";

std::string state_directory() {
    std::string state = user_xdg_directory("XDG_STATE_HOME", ".local/state");
    return state.empty() ? state : state + "/halcyra";
}

// Leaves no raw tab or line feed in a field, so parse can split on those bytes before it
// unescapes. Doubling the backslash keeps a literal backslash followed by t from coming back as a
// tab.
std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// False when TEXT holds an escape we never write.
bool unescape(const std::string &text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text has none
        // and fails.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': *out += '\\'; break;
            case 't': *out += '\t'; break;
            case 'n': *out += '\n'; break;
            default: return false;
        }
    }
    return true;
}

bool parse_line(const std::string &line, RecordedSetting *entry) {
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.find('\t', tab2 + 1) != std::string::npos) return false;
    return unescape(line.substr(0, tab1), &entry->backend) &&
           unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), &entry->key) &&
           unescape(line.substr(tab2 + 1), &entry->value) && !entry->backend.empty() && !entry->key.empty();
}

// Every line but comments and empty ones is a setting or damaged; a last
// line without its line feed (cut short) is damaged too, and kept as it is.
DesktopRecordContents parse(const std::string &text) {
    DesktopRecordContents contents;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        RecordedSetting entry;
        if (end != std::string::npos && parse_line(line, &entry))
            contents.settings.push_back(std::move(entry));
        else
            contents.damaged.push_back(std::move(line));
    }
    return contents;
}

// Reads errno, so it must be called before a close or unlink can change it.
std::string reason(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Which file the process's memory of the record was made from.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const Identity &o) const {
        return exists == o.exists && (!exists || (dev == o.dev && ino == o.ino && size == o.size &&
                                                  mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
                                                  ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec));
    }
};

Identity identity_of(const struct stat &st) {
    Identity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

// The file at PATH now; false when it cannot be looked at.
bool identity_at(const std::string &path, Identity *id) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *id = Identity{};
        return errno == ENOENT;
    }
    *id = identity_of(st);
    return true;
}

std::mutex gMutex;  // the process's own callers, before the file lock
// What the process last read or wrote, and from which file (under gMutex).
struct Memory {
    bool valid = false;
    std::string path;
    Identity id;
    DesktopRecordContents contents;
} gMemory;
bool gToldDamaged = false;  // under gMutex

// Damaged lines are said once in the process, whoever finds them.
void say_damaged(const std::string &path, const std::vector<std::string> &damaged) {
    if (damaged.empty() || gToldDamaged) return;
    gToldDamaged = true;
    report_trouble("the desktop record %s has %zu damaged line(s), kept in it as they are: the first is '%s'",
                   printable(path).c_str(), damaged.size(), printable(damaged.front().substr(0, 200)).c_str());
}

// Opens a file of the record's directory without following a link and
// without waiting (a FIFO would wait for a writer for ever); only a regular
// file is taken. The descriptor, or -1 when there is no such file.
Result<int> open_regular(const std::string &path, int flags, const char *what) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        return Failure{reason(what, path)};
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        std::string why = reason(what, path);
        close(fd);
        return Failure{why};
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Failure{std::string(what) + " " + path + ": it is not a regular file"};
    }
    // Reads and writes of a regular file wait as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The record file held under an exclusive lock on a file beside it, for as
// long as the object lives.
class LockedRecord {
public:
    Result<void> Open(bool create) {
        fDir = state_directory();
        if (fDir.empty())
            return Failure{
                "there is no home directory to keep the desktop record in (HOME is not an absolute path and the "
                "user has no home in the password database)"};
        if (create) {
            if (Result<void> made = make_private_directories(fDir); !made) return Failure{made.Reason()};
        }
        std::string lock = fDir + "/." + kFileName + ".lock";
        Result<int> opened = open_regular(lock, O_RDWR | O_CREAT, "cannot open");
        if (!opened) return Failure{opened.Reason()};
        fLock = *opened;
        if (fLock < 0) {
            // The directory is missing.
            if (!create) return {};  // nothing recorded
            return Failure{"cannot open " + lock + ": " + std::strerror(ENOENT)};
        }
        while (flock(fLock, LOCK_EX) != 0) {
            if (errno != EINTR) return Failure{reason("cannot lock", lock)};
        }
        return {};
    }
    ~LockedRecord() {
        if (fLock >= 0) close(fLock);  // lets the lock go
    }

    std::string Path() const { return fDir + "/" + kFileName; }

    // The file's contents; none when it does not exist. What was read is
    // remembered with the file it came from.
    Result<DesktopRecordContents> Read() const {
        if (fLock < 0) return DesktopRecordContents{};
        const std::string path = Path();
        Result<int> opened = open_regular(path, O_RDONLY, "cannot read");
        if (!opened) return Failure{opened.Reason()};
        const int fd = *opened;
        if (fd < 0) {
            Remember({}, {});
            return DesktopRecordContents{};
        }
        struct stat st;
        fstat(fd, &st);
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                std::string why = reason("cannot read", path);
                close(fd);
                return Failure{why};
            }
            if (n == 0) break;
            if (text.size() + size_t(n) > kDesktopRecordLimit) {
                close(fd);
                return Failure{"the desktop record " + path + " is larger than " +
                               std::to_string(kDesktopRecordLimit / 1024) +
                               " kB, so it is damaged; it is left as it is"};
            }
            text.append(buffer, size_t(n));
        }
        close(fd);
        DesktopRecordContents contents = parse(text);
        Remember(identity_of(st), contents);
        return contents;
    }

    // Replaces the file with CONTENTS, or removes it when it holds nothing.
    Result<void> Write(const DesktopRecordContents &contents) const {
        RemoveLeftovers();
        const std::string path = Path();
        if (contents.settings.empty() && contents.damaged.empty()) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT) return Failure{reason("cannot remove", path)};
            Remember({}, {});
            return {};
        }
        std::string text = kHeader;
        for (const RecordedSetting &e : contents.settings)
            text += escape(e.backend) + "\t" + escape(e.key) + "\t" + escape(e.value) + "\n";
        for (const std::string &line : contents.damaged) text += line + "\n";
        std::string temp = path + ".new-" + std::to_string(getpid());
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) return Failure{reason("cannot write", temp)};
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                break;
            }
            done += size_t(n);
        }
        // The first step that fails says why.
        std::string why;
        if (done != text.size() || fsync(fd) != 0) why = reason("cannot write", temp);
        struct stat st;
        if (why.empty() && fstat(fd, &st) != 0) why = reason("cannot write", temp);
        if (close(fd) != 0 && why.empty()) why = reason("cannot write", temp);
        if (why.empty() && rename(temp.c_str(), path.c_str()) != 0) why = reason("cannot replace", path);
        if (!why.empty()) {
            unlink(temp.c_str());
            return Failure{why};
        }
        int dir = open(fDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        // The rename changes the file's ctime but not the inode's own
        // times: look again for what the next caller will see.
        Identity id;
        if (identity_at(path, &id)) Remember(id, contents);
        return {};
    }

private:
    std::string fDir;
    int fLock = -1;

    void Remember(const Identity &id, const DesktopRecordContents &contents) const {
        gMemory.valid = true;
        gMemory.path = Path();
        gMemory.id = id;
        gMemory.contents = contents;
    }

    // A write killed before its rename leaves its new file behind. Every
    // writer holds the lock while its new file exists, so one found under
    // the lock is such a leftover: removed when it is a regular file of
    // the user's own.
    void RemoveLeftovers() const {
        DIR *dir = opendir(fDir.c_str());
        if (!dir) return;
        const std::string head = std::string(kFileName) + ".new-";
        while (struct dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strncmp(name, head.c_str(), head.size()) != 0) continue;
            const char *pid = name + head.size();
            if (!*pid || std::strspn(pid, "0123456789") != std::strlen(pid)) continue;
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_uid != geteuid())
                continue;
            if (unlinkat(dirfd(dir), name, 0) == 0)
                report_debug("removed %s/%s, left by a write of the desktop record that did not end",
                             printable(fDir).c_str(), name);
        }
        closedir(dir);
    }
};

// The key's place in SETTINGS, or settings.end().
std::vector<RecordedSetting>::iterator find_key(std::vector<RecordedSetting> &settings, const std::string &backend,
                                                const std::string &key) {
    return std::find_if(settings.begin(), settings.end(),
                        [&](const RecordedSetting &e) { return e.backend == backend && e.key == key; });
}

// Whether the record needs no change for the call, by what the process
// remembers; only while the file is still the one remembered. Under gMutex.
bool known_already(const std::string &backend, const std::string &key, const std::string &value, RecordAs how) {
    const std::string path = desktop_record_path();
    Identity now;
    if (!gMemory.valid || gMemory.path != path || !identity_at(path, &now) || !(now == gMemory.id)) return false;
    auto it = find_key(gMemory.contents.settings, backend, key);
    return it != gMemory.contents.settings.end() && (how == RecordAs::First || it->value == value);
}

}  // namespace

std::string desktop_record_path() {
    std::string dir = state_directory();
    // An empty directory is returned as it is, otherwise the path would become a file in the root
    // directory.
    return dir.empty() ? dir : dir + "/" + kFileName;
}

Result<void> record_desktop_setting(const std::string &backend, const std::string &key, const std::string &value,
                                    RecordAs how) {
    std::lock_guard<std::mutex> guard(gMutex);
    if (known_already(backend, key, value, how)) return {};
    LockedRecord record;
    if (Result<void> opened = record.Open(true); !opened) return Failure{opened.Reason()};
    Result<DesktopRecordContents> read = record.Read();
    if (!read) return Failure{read.Reason()};
    DesktopRecordContents contents = read.Take();
    say_damaged(record.Path(), contents.damaged);
    auto it = find_key(contents.settings, backend, key);
    if (it != contents.settings.end() && (how == RecordAs::First || it->value == value)) return {};
    if (it != contents.settings.end())
        it->value = value;
    else
        contents.settings.push_back({backend, key, value});
    return record.Write(contents);
}

Result<DesktopRecordContents> read_desktop_record() {
    std::lock_guard<std::mutex> guard(gMutex);
    LockedRecord record;
    if (Result<void> opened = record.Open(false); !opened) return Failure{opened.Reason()};
    return record.Read();
}

std::vector<RecordedSetting> recorded_desktop_settings() {
    Result<DesktopRecordContents> contents = read_desktop_record();
    if (!contents) return {};
    return contents->settings;
}

Result<void> forget_recorded_settings(std::span<const RecordedSetting> settings) {
    std::lock_guard<std::mutex> guard(gMutex);
    LockedRecord record;
    if (Result<void> opened = record.Open(false); !opened) return Failure{opened.Reason()};
    Result<DesktopRecordContents> read = record.Read();
    if (!read) return Failure{read.Reason()};
    DesktopRecordContents contents = read.Take();
    const size_t before = contents.settings.size();
    std::erase_if(contents.settings, [&](const RecordedSetting &e) {
        return std::any_of(settings.begin(), settings.end(), [&](const RecordedSetting &f) {
            return f.backend == e.backend && f.key == e.key && f.value == e.value;
        });
    });
    if (contents.settings.size() == before) return {};
    return record.Write(contents);
}

Result<void> forget_desktop_settings(const std::string &backend) {
    Result<DesktopRecordContents> contents = read_desktop_record();
    if (!contents) return Failure{contents.Reason()};
    std::vector<RecordedSetting> mine;
    for (RecordedSetting &e : contents->settings)
        if (backend.empty() || e.backend == backend) mine.push_back(std::move(e));
    return forget_recorded_settings(mine);
}

}  // namespace platform
