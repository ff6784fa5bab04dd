// The autostart entry: written in one step (a new file renamed over the
// old), removed on request.
#include "app/Autostart.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <FindDirectory.h>
#include <Path.h>
#include <Report.h>
#include <Result.h>

const char kAutostartFileName[] = "halcyra.desktop";

namespace {

// The characters an argument of Exec may hold only inside double quotes.
constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";

// The file's own escape of a string value: a backslash is written twice.
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Whether text is UTF-8 without control characters: what a value of the
// file may hold as it is.
bool plain_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            i++;
            continue;
        }
        const size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
        if (more == 0 || i + more >= text.size()) return false;
        uint32_t code = c & (0x3f >> more);
        for (size_t k = 1; k <= more; k++) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and what lies beyond Unicode.
        static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += more + 1;
    }
    return true;
}

using platform::Failure;
using platform::Result;

// The path of this program's executable, as an entry can name it.
Result<std::string> program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buf)
        return Failure{std::string("cannot tell where this program is: ") +
                       (n < 0 ? strerror(errno) : "the path is too long")};
    std::string path(buf, static_cast<size_t>(n));
    if (!plain_utf8(path))
        return Failure{
            "an autostart entry cannot name this program's path: it is not UTF-8 or holds control "
            "characters"};
    // Still the file that runs: not removed or replaced since it started.
    struct stat running, named;
    if (path[0] != '/' || stat("/proc/self/exe", &running) != 0 || stat(path.c_str(), &named) != 0 ||
        running.st_dev != named.st_dev || running.st_ino != named.st_ino)
        return Failure{"this program's file " + path + " has been removed or replaced since it started"};
    // A '%' is written "%%" in Exec, which GLib's sessions do not undo when
    // they look for the program: the entry would never start it there.
    if (path.find('%') != std::string::npos)
        return Failure{"an autostart entry cannot name " + path +
                       ": sessions do not find a program whose path holds '%'"};
    return path;
}

// Where the entry goes. A directory that is not there is no failure: there
// is then nothing to remove.
struct AutostartDirectory {
    std::string path;
    bool exists = true;  // false only when it was not to be made
};

// The entry's directory, made (with the configuration directory) when make
// is true; a failure when there is none to name or it cannot be made.
Result<AutostartDirectory> autostart_directory(bool make) {
    BPath config;
    status_t err = find_directory(B_USER_CONFIG_DIRECTORY, &config, make);
    if (err == B_ENTRY_NOT_FOUND && !make) return AutostartDirectory{"", false};
    if (err != B_OK)
        return Failure{std::string("cannot find or make the configuration directory ($XDG_CONFIG_HOME or "
                                   "~/.config): ") +
                       (err == B_NOT_A_DIRECTORY && config.Path() ? std::string(config.Path()) + " is not a directory"
                                                                  : std::string(strerror(errno)))};
    AutostartDirectory dir{std::string(config.Path()) + "/autostart"};
    if (!make) {
        struct stat st;
        if (stat(dir.path.c_str(), &st) != 0 && errno == ENOENT) dir.exists = false;
        return dir;
    }
    if (mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST)
        return Failure{"cannot make " + dir.path + ": " + strerror(errno)};
    return dir;
}

// Writes text as path in one step: a new file beside it, flushed, renamed
// over it. Nothing is left behind when a step fails.
Result<void> write_replacing(const std::string &dir, const std::string &path, const std::string &text) {
    std::string temp = dir + "/.halcyra.desktop.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Failure{"cannot write " + path + ": " + strerror(errno)};
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return Failure{"cannot write " + path + ": " + strerror(err)};
    }
    // Make the rename itself last.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return {};
}

// One line on standard output; its status.
int say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int fail(const std::string &why) {
    report_trouble("%s", why.c_str());
    return 1;
}

}  // namespace

std::string exec_argument(const std::string &argument) {
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quoted) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return string_value(out);
}

std::string autostart_entry(const std::string &program) {
    return "# Written by \"halcyra --autostart\"; \"halcyra --no-autostart\" removes it.\n"
           "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Halcyra\n"
           "GenericName=Desktop Colour\n"
           "GenericName[fr]=Couleur du bureau\n"
           "GenericName[nl]=Bureaubladkleur\n"
           "Comment=Keep the desktop a colour that drifts through the day\n"
           "Comment[fr]=Donne au bureau une couleur qui change au fil de la journée\n"
           "Comment[nl]=Geeft het bureaublad een kleur die met de dag meeverandert\n"
           "Icon=halcyra\n"
           "Exec=" +
           exec_argument(program) +
           " --hidden\n"
           "TryExec=" +
           string_value(program) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
}

int autostart_command(bool enable) {
    if (enable) {
        Result<std::string> program = program_path();
        if (!program) return fail(program.Reason());
        Result<AutostartDirectory> dir = autostart_directory(true);
        if (!dir) return fail(dir.Reason());
        const std::string path = dir->path + "/" + kAutostartFileName;
        if (Result<void> written = write_replacing(dir->path, path, autostart_entry(*program)); !written)
            return fail(written.Reason());
        return say("Halcyra will start at login, without its window: wrote " + path);
    }
    Result<AutostartDirectory> dir = autostart_directory(false);
    if (!dir) return fail(dir.Reason());
    if (!dir->exists) return say("Halcyra does not start at login: there is no autostart directory");
    const std::string path = dir->path + "/" + kAutostartFileName;
    if (unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return say("Halcyra does not start at login: there is no " + path);
        return fail("cannot remove " + path + ": " + strerror(errno));
    }
    return say("Halcyra will no longer start at login: removed " + path);
}
