/*
 * Keeps the first value seen for each (backend, key) pair in a text file. Recording, listing and
 * forgetting all take gMutex first, then open a LockedRecord, read the whole text and parse it; a
 * change writes the full list out again while the lock is still held. gKnown spares the file work
 * for pairs this process has already seen recorded, and is updated only once the file agrees.
 */
#include "desktop/DesktopRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "storage/Directories.h"

namespace platform {

namespace {

const char kFileName[] = "desktop-settings";
// Both lines start with '#', so parse skips them; Write puts them back on each rewrite.
const char kHeader[] =
    "# The desktop settings Halcyra found before it first changed them;\n"
    "# `halcyra --restore-desktop` writes them back and removes this file.\n";

std::mutex gMutex;                                     // the process's own writers, before the file lock
std::set<std::pair<std::string, std::string>> gKnown;  // (backend, key) recorded, under gMutex

// A relative path counts as unset: XDG_STATE_HOME=state with HOME=/h gives
// /h/.local/state/halcyra. An empty result means there is nowhere to keep the record.
std::string state_directory() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/halcyra";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/halcyra";
    return "";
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

// Lines skipped here are not in the result, so the next rewrite drops them from the file.
std::vector<RecordedSetting> parse(const std::string &text) {
    std::vector<RecordedSetting> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line cut short by a crash is not a line
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t tab1 = line.find('\t');
        // A missing first tab carries npos into tab2, so one test covers both. For xfconf, tab, k,
        // tab, v the tabs are at 6 and 8, and the key is the 1 character from 7.
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos || line.find('\t', tab2 + 1) != std::string::npos) continue;
        RecordedSetting entry;
        if (!unescape(line.substr(0, tab1), &entry.backend) ||
            !unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), &entry.key) ||
            !unescape(line.substr(tab2 + 1), &entry.value) || entry.backend.empty() || entry.key.empty())
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Reads errno, so it must be called before a close or unlink can change it.
std::string reason(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The record file held under an exclusive lock on a file beside it, for as
// long as the object lives.
class LockedRecord {
public:
    // Must succeed before Read or Write, which rely on fDir. With create false, a missing
    // directory is a success that leaves fLock at -1.
    bool Open(bool create, std::string *why) {
        fDir = state_directory();
        if (fDir.empty()) {
            *why = "neither XDG_STATE_HOME nor HOME names a directory for the desktop record";
            return false;
        }
        if (create) {
            if (Result<void> made = make_private_directories(fDir); !made) {
                *why = made.Reason();
                return false;
            }
        }
        // The lock needs a file of its own because Write replaces the record by rename: a lock on
        // the record would stay with the old file, and the next process would lock the new one.
        std::string lock = fDir + "/." + kFileName + ".lock";
        fLock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fLock < 0) {
            if (!create && errno == ENOENT) return true;  // no directory: nothing recorded
            *why = reason("cannot open", lock);
            return false;
        }
        // Blocks until the other holder lets go; a signal only restarts the wait.
        while (flock(fLock, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *why = reason("cannot lock", lock);
                return false;
            }
        }
        return true;
    }
    ~LockedRecord() {
        if (fLock >= 0) close(fLock);  // lets the lock go
    }

    std::string Path() const { return fDir + "/" + kFileName; }

    // The file's text; "" when it does not exist.
    bool Read(std::string *text, std::string *why) const {
        text->clear();
        // Open found no directory, so there is no record to read.
        if (fLock < 0) return true;
        int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) return true;
            *why = reason("cannot read", Path());
            return false;
        }
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = reason("cannot read", Path());
                close(fd);
                return false;
            }
            if (n == 0) break;
            text->append(buffer, size_t(n));
        }
        close(fd);
        return true;
    }

    // Replaces the file with ENTRIES, or removes it when there are none.
    bool Write(const std::vector<RecordedSetting> &entries, std::string *why) const {
        // An absent file counts as removed, which also lets forget_desktop_settings succeed when
        // there is no state directory.
        if (entries.empty()) {
            if (unlink(Path().c_str()) != 0 && errno != ENOENT) {
                *why = reason("cannot remove", Path());
                return false;
            }
            return true;
        }
        std::string text = kHeader;
        for (const RecordedSetting &e : entries)
            text += escape(e.backend) + "\t" + escape(e.key) + "\t" + escape(e.value) + "\n";
        // The new file sits in the same directory because rename cannot cross file systems. The
        // process id keeps processes apart, and gMutex the threads within one.
        std::string temp = Path() + ".new-" + std::to_string(getpid());
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *why = reason("cannot write", temp);
            return false;
        }
        size_t done = 0;
        // write may take only part: if 4096 of 5000 bytes go out, the next round sends 904 from
        // offset 4096.
        while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // The data must reach the disk before the rename, or a system crash could leave the
        // record's name on an incomplete file.
        bool ok = done == text.size() && fsync(fd) == 0;
        if (!ok) *why = reason("cannot write", temp);
        // close comes first in the test so that it runs even after a failure, without replacing
        // the earlier reason.
        if (close(fd) != 0 && ok) {
            ok = false;
            *why = reason("cannot write", temp);
        }
        if (ok && rename(temp.c_str(), Path().c_str()) != 0) {
            ok = false;
            *why = reason("cannot replace", Path());
        }
        if (!ok) {
            // The old record is still in place here; only the new file goes.
            unlink(temp.c_str());
            return false;
        }
        // Syncing the directory makes the rename itself last. The record is already replaced, so a
        // failure here is ignored.
        int dir = open(fDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return true;
    }

private:
    std::string fDir;
    int fLock = -1;
};

}  // namespace

std::string desktop_record_path() {
    std::string dir = state_directory();
    // An empty directory is returned as it is, otherwise the path would become a file in the root
    // directory.
    return dir.empty() ? dir : dir + "/" + kFileName;
}

bool record_desktop_setting(const std::string &backend, const std::string &key, const std::string &value,
                            std::string *why) {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gKnown.count({backend, key})) return true;
    LockedRecord record;
    std::string text;
    if (!record.Open(true, why) || !record.Read(&text, why)) return false;
    std::vector<RecordedSetting> entries = parse(text);
    // Another process or an earlier run may have recorded the pair. Its value stays: with v1 in
    // the file, a call with v2 returns true and v1 is kept.
    for (const RecordedSetting &e : entries) {
        if (e.backend == backend && e.key == key) {
            gKnown.insert({backend, key});
            return true;
        }
    }
    entries.push_back({backend, key, value});
    if (!record.Write(entries, why)) return false;
    // Inserted only after Write succeeds, so a failed call goes through the file again next time.
    gKnown.insert({backend, key});
    return true;
}

std::vector<RecordedSetting> recorded_desktop_settings(std::string *why) {
    std::lock_guard<std::mutex> guard(gMutex);
    LockedRecord record;
    std::string text, trouble;
    // Open and Read write their reason without testing the pointer, so they get a local string
    // here, where why may be null.
    if (!record.Open(false, &trouble) || !record.Read(&text, &trouble)) {
        if (why) *why = trouble;
        return {};
    }
    return parse(text);
}

bool forget_desktop_settings(const std::string &backend, std::string *why) {
    std::lock_guard<std::mutex> guard(gMutex);
    LockedRecord record;
    std::string text;
    if (!record.Open(false, why) || !record.Read(&text, why)) return false;
    std::vector<RecordedSetting> kept;
    // With gsettings and xfconf recorded, forgetting xfconf keeps the gsettings entries; an empty
    // backend keeps none, and Write then removes the file.
    for (RecordedSetting &e : parse(text))
        if (!backend.empty() && e.backend != backend) kept.push_back(std::move(e));
    if (!record.Write(kept, why)) return false;
    // Forgotten pairs must leave gKnown too, or record_desktop_setting would return true without
    // writing them again. erase already returns the next element, so only the other branch
    // advances.
    for (auto it = gKnown.begin(); it != gKnown.end();)
        it = backend.empty() || it->first == backend ? gKnown.erase(it) : std::next(it);
    return true;
}

}  // namespace platform
