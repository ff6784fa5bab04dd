// The settings file against real files in a temporary settings directory.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Settings.h"
#include "engine/KeyColors.h"
#include "support/Files.h"
#include "support/SettingsFile.h"
#include "support/Signals.h"
#include "support/WaitUntil.h"
#include "ui/Strings.h"

namespace fs = std::filesystem;

namespace {

using halcyra_test::current;
using halcyra_test::Values;

// Runs loading and saving against files in a temporary directory, with the settings passed around
// as fourteen numbers: mode, language, then three components for each of c0, c6, c12 and c18.
// store puts such a list into the program's globals and current reads it back, so a test stores
// one list, loads or saves, and compares. The first tests do this in the test's own process. The
// table of HostileCase entries further down runs each start and quit in a forked child, which
// reports through shared memory, and the parent then inspects the files left behind.
void store(const Values &v) {
    mode = v[0];
    language = v[1];
    rgb_color *colors[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 12; i++) set_component(*colors[i / 3], i % 3, static_cast<uint8>(v[2 + i]));
}

// Mode 3, language 0, then midnight black, 6AM 0 0 255, noon 224 224 255 and 6PM 0 0 255. It
// repeats the program's defaults as plain numbers, so a change there must be made here too.
const Values kDefaults = {3, 0, 0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255};
// All fourteen numbers differ, so two values swapped on the way to or from the file would show.
const Values kSample = {4, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};

std::string numbers(const Values &v, const char *eol = "\n") {
    std::string s;
    for (int x : v) s += std::to_string(x) + eol;
    return s;
}

// The twenty lines a save writes, with its comments.
std::string commented(const Values &v, const char *eol = "\n") {
    std::ostringstream s;
    s << "# mode : number of colors" << eol << v[0] << eol << "# language : 0=English, 1=French" << eol << v[1] << eol;
    const char *heads[4] = {"midnight", "6AM", "noon", "6PM"};
    for (int c = 0; c < 4; c++) {
        s << "# color for " << heads[c] << eol;
        for (int x = 0; x < 3; x++) s << v[2 + 3 * c + x] << eol;
    }
    return s.str();
}

// A file that cannot be opened reads as empty text, so a missing file fails a comparison instead
// of throwing.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path &p, const std::string &s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-settings-XXXXXX";
        // The directory is new for each test, and both variables below point into it, so neither
        // the settings nor the state directory of whoever runs the tests is touched.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        file = dir / "Halcyra settings";
        // Something different from both the defaults and the sample.
        store({2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    }
    void TearDown() override {
        std::error_code ec;
        // A directory without write permission cannot be emptied, so the owner's rights come back
        // first. The error codes keep a failed clean-up from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // What start-up makes of the file: its values, or the defaults.
    Values start_with(const std::string &content) {
        // Takes the same two steps as a start: load, and on failure the defaults for all fourteen,
        // so nothing of a half-read file may remain.
        spit(file, content);
        if (!load_settings()) set_default_settings();
        return current();
    }
    fs::path dir, file;
};

struct LoadCase {
    const char *name;
    std::string content;
    std::optional<Values> loaded;  // nullopt: the load fails
};

// The longest line one read takes: 128 bytes and the line feed. The cases around the megabyte are
// placed with it.
constexpr size_t kReadSize = 129;

// Comment lines of exactly size bytes (at least 2), most of them 64 long.
std::string comment_lines(size_t size) {
    // The loop goes on while at least 66 bytes are missing, so 2 to 65 remain for the last line,
    // enough for its # and line feed. For 130 bytes it makes lines of 64, 64 and 2; for 129, lines
    // of 64 and 65. All of them fit one read.
    std::string s;
    s.reserve(size);
    while (size - s.size() >= 64 + 2) s += "#" + std::string(62, '-') + "\n";
    s += "#" + std::string(size - s.size() - 2, '-') + "\n";
    return s;
}

// Lines count from 0 and line must exist. The line feed stays, so the new text may itself hold
// several lines; that shifts the numbers of those after it, which matters when calls are nested.
std::string replace_line(std::string s, int line, const std::string &with) {
    size_t begin = 0;
    for (int i = 0; i < line; i++) begin = s.find('\n', begin) + 1;
    size_t end = s.find('\n', begin);
    return s.replace(begin, end - begin, with);
}

TEST_F(SettingsFile, FilesAndOutcomes) {
    const std::string saved = commented(kSample);
    // Together these fix the format: a mode from 2 to 4, a language from 0 to 2, colours from 0 to
    // 255, blanks allowed before a number and junk after it, # only in the first column. For the
    // megabyte pair, the last value "120" with its line feed starts 129 bytes before the limit, so
    // a full read ends right on it, or 128 bytes before, so the read would end one byte past and
    // the load fails.
    const std::vector<LoadCase> cases = {
        {"a saved file", saved, kSample},
        {"numbers only, no comments", numbers(kSample), kSample},
        {"extra comment lines",
         "#\n# written by hand\n" + replace_line(saved, 4, "# two\n# more\n# color for midnight"), kSample},
        {"blanks before, junk after the digits",
         replace_line(replace_line(replace_line(saved, 1, "  \t4 colours"), 5, "   10abc"), 19, "120 # blue"), kSample},
        {"CRLF line ends", commented(kSample, "\r\n"), kSample},
        {"trailing lines ignored", saved + "999\n-5\n# more\nnot a number\n", kSample},
        {"a blank line before a value", replace_line(saved, 3, "\n1"), kSample},
        {"a white-space line before a value", replace_line(saved, 7, "  \t \n30"), kSample},
        {"language 2 under the English/French comment", replace_line(saved, 3, "2"),
         Values{4, 2, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}},
        {"256 as the last value", replace_line(saved, 19, "256"), std::nullopt},
        {"256 as mode", replace_line(saved, 1, "256"), std::nullopt},
        {"-1 as a colour", replace_line(saved, 10, "-1"), std::nullopt},
        {"-1 as language", replace_line(saved, 3, "-1"), std::nullopt},
        {"a number that wraps to 2 in 32 bits", replace_line(saved, 1, "4294967298"), std::nullopt},
        {"mode 1", replace_line(saved, 1, "1"), std::nullopt},
        {"mode 5", replace_line(saved, 1, "5"), std::nullopt},
        {"language 3", replace_line(saved, 3, "3"), std::nullopt},
        {"no number on a value line", replace_line(saved, 6, "green"), std::nullopt},
        {"# not in the first column", replace_line(saved, 4, " # color for midnight"), std::nullopt},
        {"an empty file", "", std::nullopt},
        {"cut short after thirteen values", saved.substr(0, saved.rfind("120\n")), std::nullopt},
        {"the last value without its line feed", saved.substr(0, saved.size() - 1), kSample},
        {"the last value without its line feed, junk after the digits", saved.substr(0, saved.size() - 1) + " # b",
         kSample},
        {"thirteen values, the last without its line feed", saved.substr(0, saved.rfind("110\n") + 3), std::nullopt},
        {"thirteen values and a comment without its line feed", saved.substr(0, saved.rfind("120\n")) + "# 6PM",
         std::nullopt},
        {"a comment of 200 bytes", std::string(1, '#').append(199, 'x') + "\n" + saved, std::nullopt},
        {"a value line of 200 bytes", replace_line(saved, 1, std::string(1, '4').append(199, ' ')), std::nullopt},
        // Only the first megabyte is looked at.
        {"the values, then 20 MB of comments", saved + comment_lines(20 << 20), kSample},
        // The last read of the fourteenth value ends at the megabyte, or one
        // byte past it.
        {"the last value read within the megabyte",
         comment_lines((1 << 20) - saved.size() - (kReadSize - 4)) + saved + comment_lines(1 << 20), kSample},
        {"the last value read one byte past the megabyte",
         comment_lines((1 << 20) - saved.size() - (kReadSize - 5)) + saved + comment_lines(1 << 20), std::nullopt},
        {"the values after a megabyte of comments", comment_lines(1 << 20) + saved, std::nullopt},
        {"10 MB of comments", comment_lines(10 << 20), std::nullopt},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        spit(file, c.content);
        bool ok = load_settings();
        EXPECT_EQ(ok, c.loaded.has_value());
        // A load that succeeds against expectation has been reported above; the second test keeps
        // the empty optional from being read.
        if (ok && c.loaded) {
            EXPECT_EQ(current(), *c.loaded);
        }
        // Start-up's answer to a failure is the defaults for all fourteen.
        store({2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
        EXPECT_EQ(start_with(c.content), c.loaded.value_or(kDefaults));
    }
}

TEST_F(SettingsFile, ALongCommentThatFitsTheReadLoads) {
    // 128 bytes and the line feed: exactly one read.
    std::string content = "#" + std::string(127, 'x') + "\n" + commented(kSample);
    // The sample differs from the defaults, so this cannot pass through the fallback in
    // start_with.
    EXPECT_EQ(start_with(content), kSample);
}

TEST_F(SettingsFile, MissingFileOrDirectoryMeansDefaults) {
    // SetUp makes the directory but no file, so this is the missing file; the next load has no
    // directory either.
    EXPECT_FALSE(load_settings());
    setenv("XDG_CONFIG_HOME", (dir / "absent").c_str(), 1);
    EXPECT_FALSE(load_settings());
    set_default_settings();
    EXPECT_EQ(current(), kDefaults);
}

TEST_F(SettingsFile, SaveWritesExactBytes) {
    // Language 2 goes out under a comment that names only 0 and 1: the comment text is fixed and
    // does not follow the value.
    store({2, 2, 0, 0, 0, 1, 2, 3, 224, 224, 255, 255, 0, 9});
    ASSERT_EQ(save_settings().outcome, SaveOutcome::Saved);
    EXPECT_EQ(slurp(file),
              "# mode : number of colors\n2\n"
              "# language : 0=English, 1=French\n2\n"
              "# color for midnight\n0\n0\n0\n"
              "# color for 6AM\n1\n2\n3\n"
              "# color for noon\n224\n224\n255\n"
              "# color for 6PM\n255\n0\n9\n");
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, SaveReplacesALongerFileAndLoadsBack) {
    spit(file, commented(kDefaults) + std::string(500, '#') + "\n");
    store(kSample);
    ASSERT_EQ(save_settings().outcome, SaveOutcome::Saved);
    // Comparing the whole text shows that nothing of the longer old file is left after the new
    // end.
    EXPECT_EQ(slurp(file), commented(kSample));
    // Without this the globals would still hold the sample, and a load that changed nothing would
    // pass.
    store(kDefaults);
    ASSERT_TRUE(load_settings());
    EXPECT_EQ(current(), kSample);
}

TEST_F(SettingsFile, SaveNeverCreatesTheDirectory) {
    fs::path absent = dir / "absent";
    setenv("XDG_CONFIG_HOME", absent.c_str(), 1);
    // The missing directory has an outcome of its own, apart from WriteError, and stays missing.
    EXPECT_EQ(save_settings().outcome, SaveOutcome::NoDirectory);
    EXPECT_FALSE(fs::exists(absent));
}

TEST_F(SettingsFile, ASaveKeepsTheFilesPermissionsAndWritesThroughALink) {
    // The real file lives elsewhere; the settings directory holds a link.
    fs::path elsewhere = dir / "dotfiles";
    fs::create_directory(elsewhere);
    spit(elsewhere / "settings", commented(kDefaults));
    fs::permissions(elsewhere / "settings", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(elsewhere / "settings", file);
    store(kSample);
    ASSERT_EQ(save_settings().outcome, SaveOutcome::Saved);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(elsewhere / "settings"), commented(kSample));
    // The new content must carry the old file's mode of 0600, not whatever a newly created file
    // would get.
    EXPECT_EQ(fs::status(elsewhere / "settings").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A single name here shows that no temporary file stays beside the link's target.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// A write that fails part-way, from the file size limit: the old file stays
// whole and nothing is left behind.
TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
    const std::string old = commented(kSample);
    spit(file, old);
    store(kDefaults);
    // The first two blocks fit; the third fails.
    const size_t limit = settings_block(0).size() + settings_block(1).size();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    struct rlimit small = saved;
    small.rlim_cur = limit;
    // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it turns
    // into a failed write that the save can report, so this must come before the limit is set.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveOutcome result = save_settings().outcome;
    // Restored before any check, because the limit holds for the whole process and would also cut
    // short files written by later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, SaveOutcome::WriteError);
    EXPECT_EQ(slurp(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    ASSERT_TRUE(load_settings());
    EXPECT_EQ(current(), kSample);
}

TEST_F(SettingsFile, ASaveThatCannotReplaceTheFileFails) {
    // A directory where the file should be: the rename cannot replace it.
    fs::create_directory(file);
    // The file inside keeps the directory from being empty, and shows afterwards that the failed
    // save left the content alone.
    spit(file / "keep", "x");
    EXPECT_EQ(save_settings().outcome, SaveOutcome::WriteError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(slurp(file / "keep"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// ---- Hostile settings files: one start and quit per case, in a process of its own ----

using halcyra_test::StderrCapture;

const Values kOther = {4, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uid_t kNobody = 65534;

// Who a case runs as: whoever runs the tests, an ordinary user (root drops
// to uid 65534 for it, since root ignores permissions), or only root.
enum class As { Anyone, User, Root };

// What the run saw, written by the child into memory the parent reads.
struct RunSeen {
    // The fields are plain numbers and fixed arrays because the child fills them in shared memory:
    // a std::string would point into the child's own heap, which the parent cannot read. An empty
    // error means that the run got through.
    char error[512];  // the case could not be set up
    char config[4096];
    bool loaded;
    int started[14];
    SaveOutcome saves[2];
    char why[2][512];
    char said[8192];  // standard error during the start and the saves
};

struct HostileCase {
    const char *name;
    As as;
    // Makes the files in the settings directory (which it may move).
    std::function<void(fs::path &config)> setup;
    bool loads;                                         // the start has kOther, else the defaults
    SaveOutcome saved;                                  // both saves: the Save item, then the quit
    // nullptr where the saves succeed; the test then skips the look at the trouble text.
    const char *why;                                    // part of what a failed save says
    // The number of entries is also the number of lines expected on standard error, so an empty
    // list means silence.
    std::vector<std::string> said;                      // each once on standard error, and nothing else
    // Runs in the parent after the child has ended, with the rights of whoever runs the tests, not
    // those of the case's user.
    std::function<void(const fs::path &config)> check;  // the files afterwards
};

// A failure names the case in words.
void PrintTo(const HostileCase &c, std::ostream *out) { *out << '"' << c.name << '"'; }

// errno must still be that of the failed call, so nothing that may change it belongs between the
// call and this check. The exception ends the case's set-up and reaches the parent as text.
void must(bool ok, const std::string &what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

// Text that does not fit is cut, and the result ends in a zero byte either way.
void copy_out(char *to, size_t size, const std::string &from) { snprintf(to, size, "%s", from.c_str()); }

// A directory that is missing or cannot be read gives an empty set, not an exception.
std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

void make_removable(const fs::path &dir) {
    std::error_code ec;
    // The top directory comes first, since it must be readable before the walk can start. Inside,
    // each directory gets its rights while the iterator stands on it, before the next increment
    // tries to enter it.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are left out because permissions would follow them and change a directory
        // elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// Makes dir a sticky directory that anyone may write to (owned by dirOwner
// when ofLinkOwner, else by whoever runs) holding "Halcyra settings", a link
// to target owned by linkOwner.
void shared_link(const fs::path &dir, const fs::path &target, uid_t linkOwner, bool ofLinkOwner) {
    const fs::path link = dir / "Halcyra settings";
    must(symlink(target.c_str(), link.c_str()) == 0, "symlink");
    // lchown changes the link itself, where chown would change the file it names. Skipped for
    // one's own link, so that case runs without root.
    if (linkOwner != geteuid()) must(lchown(link.c_str(), linkOwner, linkOwner) == 0, "lchown");
    // With the directory and the link owned by the same user the link is followed; left with root
    // as owner, another user's link is not. The two cases that use kNobody differ in this alone.
    if (ofLinkOwner) must(chown(dir.c_str(), linkOwner, linkOwner) == 0, "chown");
    must(chmod(dir.c_str(), 01777) == 0, "chmod");
}

// Runs in the child: it takes on the case's user, builds the files, then does one start and two
// saves, writing what it sees into run. Trouble with the set-up is thrown and ends up in
// run->error, as test assertions made here would not reach the parent.
void start_and_quit(const HostileCase &c, const fs::path &config, RunSeen *run) {
    try {
        if (c.as == As::User && geteuid() == 0) {
            // Groups go first and the user id last, because a process that has given up uid 0 may
            // no longer change its groups.
            must(setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                     setresuid(kNobody, kNobody, kNobody) == 0,
                 "cannot become uid 65534");
        }
        fs::path dir = config;
        // Made after the change of user, so that the directory and what the case puts in it belong
        // to that user.
        fs::create_directory(dir);
        if (c.as == As::User) {
            // The case means nothing where permissions are not enforced.
            fs::path probe = dir / "probe";
            // Mode 0 does not affect the descriptor that creates the file, only later opens. If
            // the second open for reading works, this user is not held by permissions and the case
            // is given up.
            int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
            must(fd >= 0, "cannot make a probe file");
            close(fd);
            fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
            // Removed before the throw as well, so setup starts from an empty directory.
            unlink(probe.c_str());
            if (fd >= 0) throw std::runtime_error("uid " + std::to_string(geteuid()) + " ignores permissions");
        }
        // Beside the settings directory, never the real home's.
        setenv("XDG_STATE_HOME", (config.parent_path() / "state").c_str(), 1);
        // setup may point dir somewhere deeper, so the variable is set and the path recorded only
        // afterwards.
        c.setup(dir);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        copy_out(run->config, sizeof run->config, dir.string());

        // Starts after setup, so run->said holds just what the load and the saves print.
        StderrCapture capture;
        store({2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
        run->loaded = load_settings();
        if (!run->loaded) set_default_settings();
        Values now = current();
        std::copy(now.begin(), now.end(), run->started);
        // Both saves write the sample, whatever was loaded, so the checks can tell a saved file
        // from the kOther text it started with.
        store(kSample);
        // The second save meets the file the first one left. It must neither repeat a message nor
        // keep the good new file over the damaged copy.
        for (int i = 0; i < 2; i++) {
            SaveResult saved = save_settings();
            run->saves[i] = saved.outcome;
            copy_out(run->why[i], sizeof run->why[i], saved.trouble);
        }
        copy_out(run->said, sizeof run->said, capture.Text());
    } catch (const std::exception &e) {
        copy_out(run->error, sizeof run->error, e.what());
    }
}

int count(const std::string &in, const std::string &what) {
    int n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) n++;
    return n;
}

// The texts the cases start from and the one both saves write.
const std::string kOtherText = commented(kOther);
const std::string kDamagedText = replace_line(kOtherText, 6, "gren");
const std::string kSampleText = commented(kSample);
const std::string kName = "Halcyra settings";
const std::string kDamaged = "Halcyra settings.damaged";
// Where a damaged file is kept when its own directory takes no new file.
const std::string kStateCopy = "state/halcyra/Halcyra settings.damaged";
using Names = std::set<std::string>;

// Like spit, but a file that cannot be opened or written to throws, so a case does not go on
// without its files.
void put(const fs::path &p, const std::string &s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
    must(out.good(), "cannot write " + p.string());
}
void fifo(const fs::path &p) { must(mkfifo(p.c_str(), 0644) == 0, "mkfifo"); }
unsigned mode_of(const fs::path &p) {
    // Zeroed first, so a missing path gives 0. lstat reports on the name itself, so a link is not
    // followed.
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
// The content of a file the parent may not be allowed to read.
std::string content(const fs::path &p) {
    struct stat st {};
    stat(p.c_str(), &st);
    // The owner may change the mode of a file even when it is 000. The old mode goes back
    // afterwards, so later checks see what the save left.
    chmod(p.c_str(), 0600);
    std::string s = slurp(p);
    chmod(p.c_str(), st.st_mode & 07777);
    return s;
}

// Each entry gives, in order: name, user, setup, whether the load works, the outcome of both
// saves, part of the trouble text, the lines said, and the check. The entries use the strings
// above while the program starts, and globals in one file are set up from top to bottom, so the
// table must stay below them.
const std::vector<HostileCase> kHostileCases = {
    {"no file: the defaults, saved, nothing said",
     As::Anyone,
     [](fs::path &) {},
     false,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"a FIFO",
     As::Anyone,
     [](fs::path &d) { fifo(d / kName); },
     false,
     SaveOutcome::WriteError,
     "is not a regular file",
     {"is not a regular file"},
     [](const fs::path &d) {
         // Looks at the type without opening: reading a FIFO that has no writer would hang the
         // test.
         EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / kName)));
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"a link to a FIFO",
     As::Anyone,
     [](fs::path &d) {
         fifo(d / "pipe");
         // The relative target is resolved from the link's own directory, not from the current
         // one.
         fs::create_symlink("pipe", d / kName);
     },
     false,
     SaveOutcome::WriteError,
     "is not a regular file",
     {"is not a regular file"},
     [](const fs::path &d) {
         EXPECT_TRUE(fs::is_symlink(d / kName));
         EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "pipe")));
         EXPECT_EQ(names_in(d), (Names{kName, "pipe"}));
     }},
    {"a link to a character device",
     As::Anyone,
     [](fs::path &d) {
         // A node of its own as root (like /dev/null), so that nothing
         // outside the test can be harmed; others link to /dev/null, which
         // they could not replace anyway.
         if (geteuid() == 0) {
             must(mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0, "mknod");
             fs::create_symlink(d / "null", d / kName);
         } else {
             fs::create_symlink("/dev/null", d / kName);
         }
     },
     false,
     SaveOutcome::WriteError,
     "is not a regular file",
     {"is not a regular file"},
     [](const fs::path &d) {
         EXPECT_TRUE(fs::is_symlink(d / kName));
         EXPECT_TRUE(fs::is_character_file(d / kName));
     }},
    {"a directory",
     As::Anyone,
     [](fs::path &d) { fs::create_directory(d / kName); },
     false,
     SaveOutcome::WriteError,
     "is not a regular file",
     {"is not a regular file"},
     [](const fs::path &d) {
         EXPECT_TRUE(fs::is_directory(d / kName));
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"a link to a file that does not exist yet",
     As::Anyone,
     [](fs::path &d) {
         fs::create_directory(d / "dotfiles");
         // The directory exists but the file does not, so the save has to create the file at the
         // link's far end and leave the link in place.
         fs::create_symlink("dotfiles/halcyra", d / kName);
     },
     false,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_TRUE(fs::is_symlink(d / kName));
         EXPECT_EQ(slurp(d / "dotfiles/halcyra"), kSampleText);
         EXPECT_EQ(names_in(d / "dotfiles"), Names{"halcyra"});
     }},
    {"a damaged file is kept once",
     As::Anyone,
     [](fs::path &d) { put(d / kName, kDamagedText); },
     false,
     SaveOutcome::Saved,
     nullptr,
     {"did not load: it is kept as"},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         // Had the second save kept a copy again, this would hold the sample text.
         EXPECT_EQ(slurp(d / kDamaged), kDamagedText);
         EXPECT_EQ(names_in(d), (Names{kName, kDamaged}));
     }},
    {"a damaged file replaces an older damaged copy",
     As::Anyone,
     [](fs::path &d) {
         put(d / kName, kDamagedText);
         put(d / kDamaged, "older\n");
     },
     false,
     SaveOutcome::Saved,
     nullptr,
     {"did not load: it is kept as"},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         EXPECT_EQ(slurp(d / kDamaged), kDamagedText);
     }},
    {"a damaged file through a link is kept beside the file it names",
     As::Anyone,
     [](fs::path &d) {
         fs::create_directory(d / "dotfiles");
         put(d / "dotfiles/halcyra", kDamagedText);
         fs::create_symlink(d / "dotfiles/halcyra", d / kName);
     },
     false,
     SaveOutcome::Saved,
     nullptr,
     {"did not load: it is kept as"},
     [](const fs::path &d) {
         EXPECT_TRUE(fs::is_symlink(d / kName));
         EXPECT_EQ(slurp(d / "dotfiles/halcyra"), kSampleText);
         // The copy takes its name and place from the link's target, not from the link.
         EXPECT_EQ(slurp(d / "dotfiles/halcyra.damaged"), kDamagedText);
         EXPECT_EQ(names_in(d), (Names{kName, "dotfiles"}));
     }},
    {"10 MB of comments: defaults, and the file kept",
     As::Anyone,
     [](fs::path &d) { put(d / kName, comment_lines(10 << 20)); },
     false,
     SaveOutcome::Saved,
     nullptr,
     {"did not load: it is kept as"},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         std::error_code ec;
         // With the error code a missing copy gives a size that cannot match, instead of an
         // exception.
         EXPECT_EQ(fs::file_size(d / kDamaged, ec), 10u << 20);
     }},
    {"mode 000: not read, not replaced",
     As::User,
     [](fs::path &d) {
         put(d / kName, kOtherText);
         // Done after the text is in, since even the owner cannot open a file of mode 000 for
         // writing.
         fs::permissions(d / kName, fs::perms::none);
     },
     false,
     SaveOutcome::WriteError,
     "Permission denied",
     {"cannot read"},
     [](const fs::path &d) {
         EXPECT_EQ(mode_of(d / kName), 0u);
         EXPECT_EQ(content(d / kName), kOtherText);
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"mode 0444 in a writable directory: read, not replaced",
     As::User,
     [](fs::path &d) {
         put(d / kName, kOtherText);
         // The directory would allow a rename over this file, but the save heeds the file's own
         // mode and refuses.
         chmod((d / kName).c_str(), 0444);
     },
     true,
     SaveOutcome::WriteError,
     "Permission denied",
     {},
     [](const fs::path &d) {
         EXPECT_EQ(mode_of(d / kName), 0444u);
         EXPECT_EQ(slurp(d / kName), kOtherText);
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"mode 0444 and damaged: not replaced, nothing kept",
     As::User,
     [](fs::path &d) {
         put(d / kName, kDamagedText);
         chmod((d / kName).c_str(), 0444);
     },
     false,
     SaveOutcome::WriteError,
     "Permission denied",
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kDamagedText);
         // The refusal comes before anything is kept, so there is no .damaged file and no message
         // about one.
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"mode 0444 as root: replaced, mode kept",
     As::Root,
     [](fs::path &d) {
         put(d / kName, kOtherText);
         chmod((d / kName).c_str(), 0444);
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(mode_of(d / kName), 0444u);
         EXPECT_EQ(slurp(d / kName), kSampleText);
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"another user's file saved by root keeps its owner",
     As::Root,
     [](fs::path &d) {
         put(d / kName, kOtherText);
         chmod((d / kName).c_str(), 0640);
         must(chown((d / kName).c_str(), kNobody, kNobody) == 0, "chown");
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         struct stat st {};
         ASSERT_EQ(stat((d / kName).c_str(), &st), 0);
         // A replacement made by root would belong to root, and with mode 0640 its real owner
         // could no longer read it.
         EXPECT_EQ(st.st_uid, kNobody);
         EXPECT_EQ(st.st_gid, kNobody);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(slurp(d / kName), kSampleText);
     }},
    {"a writable file in a read-only directory is written in place",
     As::User,
     [](fs::path &d) {
         put(d / kName, kOtherText);
         chmod((d / kName).c_str(), 0640);
         // Comes last, because nothing can be created in the directory from here on. The save then
         // has to write into the existing file.
         chmod(d.c_str(), 0555);
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         EXPECT_EQ(mode_of(d / kName), 0640u);
         EXPECT_EQ(names_in(d), Names{kName});
     }},
    {"a read-only directory without a file",
     As::User,
     [](fs::path &d) { chmod(d.c_str(), 0555); },
     false,
     SaveOutcome::WriteError,
     "Permission denied",
     {},
     [](const fs::path &d) { EXPECT_EQ(names_in(d), Names{}); }},
    {"a damaged file in a read-only directory is kept in the state directory, then written in place",
     As::User,
     [](fs::path &d) {
         put(d / kName, kDamagedText);
         chmod(d.c_str(), 0555);
     },
     false,
     SaveOutcome::Saved,
     nullptr,
     {"/" + kStateCopy},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kSampleText);
         EXPECT_EQ(names_in(d), Names{kName});
         // Writing in place destroys the old text, so the copy has to be complete before the save
         // touches the file.
         EXPECT_EQ(slurp(d.parent_path() / kStateCopy), kDamagedText);
     }},
    {"a damaged file in a read-only directory, the state directory read-only too: not overwritten",
     As::User,
     [](fs::path &d) {
         put(d / kName, kDamagedText);
         chmod(d.c_str(), 0555);
         fs::create_directory(d.parent_path() / "state");
         // Now neither place takes the copy. The save gives up rather than overwrite text it could
         // not keep.
         chmod((d.parent_path() / "state").c_str(), 0555);
     },
     false,
     SaveOutcome::WriteError,
     "cannot keep",
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d / kName), kDamagedText);
         EXPECT_EQ(names_in(d), Names{kName});
         EXPECT_EQ(names_in(d.parent_path() / "state"), Names{});
     }},
    // Links are followed only where the kernel would follow them.
    {"another user's link in a shared sticky directory: not followed, nothing written",
     As::Root,
     [](fs::path &d) {
         put(d.parent_path() / "victim", kOtherText);
         shared_link(d, d.parent_path() / "victim", kNobody, false);
     },
     false,
     SaveOutcome::WriteError,
     "is not followed",
     {"another user's link in a shared directory and is not followed"},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d.parent_path() / "victim"), kOtherText);
         EXPECT_TRUE(fs::is_symlink(d / kName));
         EXPECT_EQ(names_in(d), Names{kName});
         // The whole case directory is listed, so a state directory made on the way would show up
         // too.
         EXPECT_EQ(names_in(d.parent_path()), (Names{"config", "victim"}));
     }},
    {"another user's link in a sticky directory of that user's: followed",
     As::Root,
     [](fs::path &d) {
         put(d.parent_path() / "victim", kOtherText);
         shared_link(d, d.parent_path() / "victim", kNobody, true);
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d.parent_path() / "victim"), kSampleText);
         EXPECT_TRUE(fs::is_symlink(d / kName));
     }},
    {"one's own link in a shared sticky directory: followed",
     As::Anyone,
     [](fs::path &d) {
         put(d.parent_path() / "victim", kOtherText);
         // With the runner's own id the link needs no change of owner, and it is followed although
         // the directory is sticky and open to anyone.
         shared_link(d, d.parent_path() / "victim", geteuid(), false);
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(slurp(d.parent_path() / "victim"), kSampleText);
         EXPECT_TRUE(fs::is_symlink(d / kName));
     }},
    {"a settings directory of 1,006 characters",
     As::Anyone,
     [](fs::path &d) {
         // The longest that works: 1006 for the directory, 1 for the slash and 16 for the file
         // name make 1023.
         d = halcyra_test::deep_directory(d, 1006);
         fs::create_directories(d);
         put(d / kName, kOtherText);
     },
     true,
     SaveOutcome::Saved,
     nullptr,
     {},
     [](const fs::path &d) {
         EXPECT_EQ(d.string().size(), 1006u);
         EXPECT_EQ(slurp(d / kName), kSampleText);
     }},
    {"a settings directory of 1,007 characters: said once",
     As::Anyone,
     [](fs::path &d) {
         // One more makes the full path 1024. The directory can still be used but the file's name
         // cannot, hence WriteError; at 1,100 the directory alone is too long, hence NoDirectory.
         // The load and both saves meet the limit, yet it is said once.
         d = halcyra_test::deep_directory(d, 1007);
         fs::create_directories(d);
     },
     false,
     SaveOutcome::WriteError,
     "longer than 1023 characters",
     {"longer than 1023 characters"},
     [](const fs::path &d) {
         EXPECT_EQ(d.string().size(), 1007u);
         EXPECT_EQ(names_in(d), Names{});
     }},
    {"a settings directory of 1,100 characters: said once",
     As::Anyone,
     [](fs::path &d) {
         d = halcyra_test::deep_directory(d, 1100);
         fs::create_directories(d);
     },
     false,
     SaveOutcome::NoDirectory,
     "longer than 1023 characters",
     {"longer than 1023 characters"},
     [](const fs::path &d) { EXPECT_EQ(names_in(d), Names{}); }},
};

// The case's name in words, as a test name: "a link to a FIFO" is
// ALinkToAFifo, "a settings directory of 1,006 characters" is
// ASettingsDirectoryOf1006Characters.
std::string hostile_case_name(const ::testing::TestParamInfo<HostileCase> &info) {
    // googletest takes only letters, digits and underscores here, and names must be unique, so two
    // cases may not differ in punctuation or capitals alone. Commas and apostrophes vanish inside
    // a word ("1,006" gives 1006); any other sign starts a new one.
    std::string name;
    bool word = true;
    for (const char *p = info.param.name; *p; p++) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isalnum(ch)) {
            name += static_cast<char>(word ? std::toupper(ch) : std::tolower(ch));
            word = false;
        } else if (*p != ',' && *p != '\'') {
            word = true;
        }
    }
    return name;
}

class HostileSettingsFiles : public SettingsFile, public ::testing::WithParamInterface<HostileCase> {
protected:
    // A case may leave directories the test cannot enter or empty.
    void TearDown() override {
        // Must come before the base class's clean-up, which opens up only the top directory and
        // would stop at a closed one below it.
        make_removable(dir);
        SettingsFile::TearDown();
    }
};

// One start and quit, in a process of its own: it may become another user,
// and a start that waits on the file (a FIFO) must not hold up the test.
TEST_P(HostileSettingsFiles, StartAndQuit) {
    const HostileCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const bool root = geteuid() == 0;
    if (c.as == As::Root && !root) GTEST_SKIP() << '"' << c.name << "\" needs root";
    // Shared and anonymous, so what the child writes after the fork is seen here; ordinary memory
    // would be copied for the child.
    RunSeen *run = static_cast<RunSeen *>(
        mmap(nullptr, sizeof(RunSeen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(run, MAP_FAILED);
    // Unmaps on every way out, the early returns of ASSERT and FAIL included.
    std::unique_ptr<RunSeen, void (*)(RunSeen *)> unmap(run, [](RunSeen *r) { munmap(r, sizeof(RunSeen)); });
    // The ordinary user must reach its own case directory.
    if (root) {
        // mkdtemp makes the directory with mode 0700. Execute permission for others lets uid 65534
        // pass through to its case without listing the rest.
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    }
    const fs::path home = dir / "case";
    fs::create_directory(home);
    if (c.as == As::User && root) {
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    }
    memset(run, 0, sizeof *run);
    // Output still in the stdio buffers would be copied into the child and could come out twice.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        start_and_quit(c, home / "config", run);
        // Leaves without running exit handlers or the fixture's clean-up, which belong to the
        // parent.
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    // waitpid with WNOHANG gives 0 while the child runs, so done stays 0 only when the 10 seconds
    // run out.
    halcyra_test::wait_until([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::seconds(10));
    if (done == 0) {
        signal_process(pid, SIGKILL);
        // Collects the killed child before the test returns, so that none is left writing into the
        // directory while it is removed.
        waitpid(pid, &status, 0);
        FAIL() << "the start and quit did not end within 10 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_STREQ(run->error, "");
    if (run->error[0] == '\0') {
        EXPECT_EQ(run->loaded, c.loads);
        Values started;
        std::copy(run->started, run->started + 14, started.begin());
        EXPECT_EQ(started, c.loads ? kOther : kDefaults);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(run->saves[i], c.saved) << "save " << i + 1;
            if (c.why) {
                EXPECT_NE(std::string(run->why[i]).find(c.why), std::string::npos) << run->why[i];
            }
        }
        const std::string said = run->said;
        // The number of lines and the single match for each expected text together leave no room
        // for an extra message.
        EXPECT_EQ(count(said, "\n"), static_cast<int>(c.said.size())) << said;
        for (const std::string &line : c.said) EXPECT_EQ(count(said, line), 1) << said;
        try {
            // The path comes from the child, because a change setup made to its dir never reached
            // the parent's copy.
            c.check(fs::path(run->config));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFiles, ::testing::ValuesIn(kHostileCases), hostile_case_name);

}  // namespace
