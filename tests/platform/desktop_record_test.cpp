// The record of the user's own desktop settings, against real files.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/Desktop.h"
#include "desktop/DesktopRecord.h"
#include "support/Stderr.h"

namespace fs = std::filesystem;
using platform::RecordedSetting;

namespace {

int halcyra_count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The record's calls with their failure's reason in *why, as the cases
// below read them.
bool record(const std::string &backend, const std::string &key, const std::string &value, std::string *why,
            platform::RecordAs how = platform::RecordAs::First) {
    platform::Result<void> recorded = platform::record_desktop_setting(backend, key, value, how);
    if (!recorded) *why = recorded.Reason();
    return (bool)recorded;
}
bool forget(const std::string &backend, std::string *why) {
    platform::Result<void> forgot = platform::forget_desktop_settings(backend);
    if (!forgot) *why = forgot.Reason();
    return (bool)forgot;
}

// A temporary HOME and XDG_STATE_HOME, both put back afterwards.
class DesktopRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-record-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char *name : {"HOME", "XDG_STATE_HOME"})
            if (const char *v = getenv(name)) saved[name] = v;
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
        std::string why;
        forget("", &why);  // the process's memory of earlier tests
    }
    void TearDown() override {
        for (const char *name : {"HOME", "XDG_STATE_HOME"}) {
            if (saved.count(name))
                setenv(name, saved[name].c_str(), 1);
            else
                unsetenv(name);
        }
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    std::string File() const { return root + "/state/halcyra/desktop-settings"; }

    std::string root;
    std::map<std::string, std::string> saved;
};

TEST_F(DesktopRecordTest, RecordsEachKeyOnceAndKeepsTheFirstValue) {
    std::string why;
    ASSERT_TRUE(record("gsettings", "org.gnome.desktop.background picture-options", "'zoom'", &why)) << why;
    ASSERT_TRUE(record("gsettings", "org.gnome.desktop.background picture-options", "'none'", &why));
    ASSERT_TRUE(record("xfconf", "/backdrop/screen0/monitor0/workspace0/image-style", "5", &why));
    EXPECT_EQ(platform::desktop_record_path(), File());
    struct stat st;
    ASSERT_EQ(stat((root + "/state/halcyra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].backend, "gsettings");
    EXPECT_EQ(entries[0].value, "'zoom'");
    EXPECT_EQ(entries[1].key, "/backdrop/screen0/monitor0/workspace0/image-style");
    EXPECT_EQ(entries[1].value, "5");
}

// A later run finds the earlier run's record and leaves it alone: what it
// would record now is its own setting, not the user's.
TEST_F(DesktopRecordTest, AnEarlierRunsRecordIsNeverOverwritten) {
    fs::create_directories(root + "/state/halcyra");
    std::ofstream(File()) << "# comment\nmate\tpicture-filename\t/home/u/My Pictures/a.jpg\n";
    std::string why;
    ASSERT_TRUE(record("mate", "picture-filename", "", &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, "/home/u/My Pictures/a.jpg");
}

TEST_F(DesktopRecordTest, AwkwardValuesComeBackByteForByte) {
    const std::string values[] = {
        "", "tab\there", "two\nlines", "back\\slash\\t", "'quoted' \"both\"", "\xc3\xa9t\xc3\xa9"};
    std::string why;
    int i = 0;
    for (const std::string &v : values) ASSERT_TRUE(record("plasma", "key" + std::to_string(i++), v, &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), std::size(values));
    for (size_t k = 0; k < entries.size(); k++) EXPECT_EQ(entries[k].value, values[k]) << k;
}

TEST_F(DesktopRecordTest, DamagedLinesAreSkippedAndACutLastLineIsNotTaken) {
    fs::create_directories(root + "/state/halcyra");
    // The first five lines fail in turn for having no tab, two fields, four fields, an unknown
    // escape and an empty back end. The last has three sound fields but no newline, so "val" may
    // be the start of a longer value, and it is left out.
    std::ofstream(File()) << "no tabs at all\n"
                             "a\tb\n"
                             "a\tb\tc\td\n"
                             "a\tb\tbad \\q escape\n"
                             "\tkey\tvalue\n"
                             "good\tkey\tvalue\n"
                             "cut\tkey\tval";
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].backend, "good");
}

TEST_F(DesktopRecordTest, ForgettingOneBackEndKeepsTheOthersAndTheLastGoesWithTheFile) {
    std::string why;
    ASSERT_TRUE(record("gsettings", "k", "1", &why));
    ASSERT_TRUE(record("plasma", "k", "2", &why));
    ASSERT_TRUE(forget("gsettings", &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].backend, "plasma");
    // Forgotten, a key can be recorded afresh.
    ASSERT_TRUE(record("gsettings", "k", "3", &why));
    EXPECT_EQ(platform::recorded_desktop_settings().size(), 2u);
    ASSERT_TRUE(forget("", &why));
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(platform::recorded_desktop_settings().empty());
}

TEST_F(DesktopRecordTest, WithoutXdgStateHomeTheRecordIsUnderHome) {
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_STATE_HOME", "relative/not/used", 1);
    EXPECT_EQ(platform::desktop_record_path(), root + "/home/.local/state/halcyra/desktop-settings");
    std::string why;
    ASSERT_TRUE(record("x", "k", "v", &why)) << why;
    EXPECT_TRUE(fs::exists(root + "/home/.local/state/halcyra/desktop-settings"));
}

TEST_F(DesktopRecordTest, AnUnwritableStateDirectoryIsSaidAndNothingIsTakenAsRecorded) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    fs::create_directories(root + "/state");
    fs::permissions(root + "/state", fs::perms::owner_read | fs::perms::owner_exec);
    std::string why;
    EXPECT_FALSE(record("x", "k", "v", &why));
    EXPECT_NE(why.find(root + "/state/halcyra"), std::string::npos) << why;
    fs::permissions(root + "/state", fs::perms::owner_all);
    ASSERT_TRUE(record("x", "k", "w", &why)) << why;
    EXPECT_EQ(platform::recorded_desktop_settings().at(0).value, "w");
}

TEST_F(DesktopRecordTest, AStateDirectoryThatIsAFileIsSaid) {
    std::ofstream(root + "/state");
    std::string why;
    EXPECT_FALSE(record("x", "k", "v", &why));
    EXPECT_FALSE(why.empty());
}

// --restore-desktop over a table of stand-in back ends: one that puts its
// values back, one that fails, and a name no entry has.
std::vector<std::string> gRestored;

platform::Result<std::vector<platform::RestoredSetting>> restore_fine(const platform::DesktopContext &,
                                                                      std::span<const RecordedSetting> recorded) {
    std::vector<platform::RestoredSetting> outcomes;
    for (const RecordedSetting &r : recorded) {
        outcomes.push_back({r, true, r.key + " = " + r.value});
        gRestored.push_back(outcomes.back().line);
    }
    return outcomes;
}

platform::Result<std::vector<platform::RestoredSetting>> restore_broken(const platform::DesktopContext &,
                                                                        std::span<const RecordedSetting>) {
    return platform::Failure{"the service is gone"};
}

// Puts back only values that do not start with "x"; the others read back
// as something else.
platform::Result<std::vector<platform::RestoredSetting>> restore_some(const platform::DesktopContext &,
                                                                      std::span<const RecordedSetting> recorded) {
    std::vector<platform::RestoredSetting> outcomes;
    for (const RecordedSetting &r : recorded) {
        bool kept = r.value.rfind("x", 0) != 0;
        outcomes.push_back({r, kept, r.key + (kept ? " = " + r.value : ": still holds another value")});
    }
    return outcomes;
}

TEST_F(DesktopRecordTest, RestoreWritesBackWhatEachBackEndRecordedAndForgetsOnlyThat) {
    const platform::DesktopBackendEntry table[] = {
        {"fine", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_fine},
        {"broken", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_broken},
        {"colour-only", platform::kEveryFamily, nullptr, nullptr, nullptr},
    };
    std::string why;
    ASSERT_TRUE(record("fine", "a", "1", &why));
    ASSERT_TRUE(record("broken", "b", "2", &why));
    ASSERT_TRUE(record("fine", "c", "3", &why));
    ASSERT_TRUE(record("gone", "d", "4", &why));
    gRestored.clear();

    testing::internal::CaptureStdout();
    halcyra_test::StderrCapture err1;
    int status = platform::restore_desktop({}, table);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = err1.Take();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(gRestored, (std::vector<std::string>{"a = 1", "c = 3"}));
    EXPECT_EQ(out, "Restored a = 1\nRestored c = 3\n");
    EXPECT_NE(err.find("cannot restore the broken settings: the service is gone"), std::string::npos) << err;
    EXPECT_NE(err.find("no gone back end"), std::string::npos) << err;
    auto left = platform::recorded_desktop_settings();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].backend, "broken");
    EXPECT_EQ(left[1].backend, "gone");
}

TEST_F(DesktopRecordTest, RestoreWithNothingRecordedSaysSoAndSucceeds) {
    testing::internal::CaptureStdout();
    int status = platform::restore_desktop({}, {});
    std::string out = testing::internal::GetCapturedStdout();
    // An empty record is not a failure. The message names the file, so the user can see where it
    // was looked for.
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Nothing to restore"), std::string::npos) << out;
    EXPECT_NE(out.find(File()), std::string::npos) << out;
}

// A value that did not read back as written stays recorded, is said on
// standard error, and the restore fails; the rest is forgotten.
TEST_F(DesktopRecordTest, RestoreForgetsOnlyWhatReadBackAsWritten) {
    const platform::DesktopBackendEntry table[] = {
        {"some", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_some},
    };
    std::string why;
    ASSERT_TRUE(record("some", "a", "1", &why)) << why;
    ASSERT_TRUE(record("some", "b", "x-refused", &why)) << why;
    ASSERT_TRUE(record("some", "c", "3", &why)) << why;
    testing::internal::CaptureStdout();
    halcyra_test::StderrCapture err2;
    int status = platform::restore_desktop({}, table);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = err2.Take();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Restored a = 1\nRestored c = 3\n");
    EXPECT_NE(err.find("not restored: b: still holds another value"), std::string::npos) << err;
    auto left = platform::recorded_desktop_settings();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].key, "b");
}

// The user's own value (RecordAs::Latest) replaces what is recorded; one
// that may be Halcyra's own (First) never does.
TEST_F(DesktopRecordTest, TheUsersLatestValueReplacesTheRecordedOne) {
    std::string why;
    using platform::RecordAs;
    ASSERT_TRUE(record("g", "k", "old", &why, RecordAs::First)) << why;
    ASSERT_TRUE(record("g", "k", "ours", &why, RecordAs::First)) << why;
    EXPECT_EQ(platform::recorded_desktop_settings().at(0).value, "old");
    ASSERT_TRUE(record("g", "other", "1", &why, RecordAs::Latest)) << why;
    ASSERT_TRUE(record("g", "k", "newer", &why, RecordAs::Latest)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "k");  // in its place
    EXPECT_EQ(entries[0].value, "newer");
}

// What the process remembers never stands in for the file: a record
// removed or rewritten by another process is read again, and a key no
// longer in it is recorded again.
TEST_F(DesktopRecordTest, ARecordChangedByAnotherProcessIsReadAgain) {
    std::string why;
    ASSERT_TRUE(record("g", "k", "user", &why)) << why;
    ASSERT_TRUE(fs::exists(File()));
    fs::remove(File());  // as a restore in another process does
    ASSERT_TRUE(record("g", "k", "again", &why)) << why;
    ASSERT_EQ(platform::recorded_desktop_settings().size(), 1u);
    EXPECT_EQ(platform::recorded_desktop_settings().at(0).value, "again");
    // Rewritten by someone else, with the key gone and another in its place.
    std::ofstream(File()) << "g\tother\tv\n";
    ASSERT_TRUE(record("g", "k", "third", &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].value, "third");
}

// Damaged lines are kept as they are through later writes, said once, and
// make a restore fail while the good lines are restored.
TEST_F(DesktopRecordTest, DamagedLinesAreSaidOnceAndKept) {
    fs::create_directories(root + "/state/halcyra");
    std::ofstream(File()) << "no tabs at all\n"
                             "fine\tkey\tvalue\n"
                             "a\tb\tbad \\q escape\n";
    std::string why;
    halcyra_test::StderrCapture err3;
    ASSERT_TRUE(record("fine", "more", "1", &why)) << why;
    ASSERT_TRUE(record("fine", "again", "2", &why)) << why;
    std::string err = err3.Take();
    EXPECT_EQ(halcyra_count(err, "damaged"), 1) << err;
    std::string text;
    {
        std::ifstream in(File());
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find("no tabs at all\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a\tb\tbad \\q escape\n"), std::string::npos) << text;

    const platform::DesktopBackendEntry table[] = {
        {"fine", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_fine},
    };
    testing::internal::CaptureStdout();
    halcyra_test::StderrCapture err4;
    int status = platform::restore_desktop({}, table);
    std::string out = testing::internal::GetCapturedStdout();
    err = err4.Take();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(halcyra_count(out, "Restored "), 3) << out;
    EXPECT_NE(err.find("2 damaged line(s)"), std::string::npos) << err;
    ASSERT_TRUE(fs::exists(File()));  // the damaged lines stay
    EXPECT_TRUE(platform::recorded_desktop_settings().empty());
}

// A record that is no regular file, or too large to be one of ours, is
// neither read nor replaced; nothing waits on a FIFO. Each case: what is
// planted at the record's path.
TEST_F(DesktopRecordTest, ARecordThatIsNoSmallRegularFileIsRefusedAtOnce) {
    struct Case {
        const char *name;
        void (*plant)(const std::string &path);
        const char *said;
    };
    const Case cases[] = {
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"directory", [](const std::string &p) { fs::create_directory(p); }, "not a regular file"},
        {"65 kB", [](const std::string &p) { std::ofstream(p) << std::string(65 * 1024, '#') << "\n"; },
         "larger than 64 kB"},
        {"link", [](const std::string &p) { fs::create_symlink("/dev/null", p); }, "symbolic links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root + "/state");
        fs::create_directories(root + "/state/halcyra");
        c.plant(File());
        const fs::file_status planted = fs::symlink_status(File());
        const uintmax_t size = planted.type() == fs::file_type::regular ? fs::file_size(File()) : 0;
        std::string recordWhy, readWhy;
        bool recorded = true;
        auto calls = std::async(std::launch::async, [&] {
            recorded = record("g", "k", "v", &recordWhy);
            platform::Result<platform::DesktopRecordContents> read = platform::read_desktop_record();
            if (!read) readWhy = read.Reason();
        });
        bool ended = calls.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // A writer that comes and goes lets a reader blocked on the FIFO go.
        while (calls.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            int fd = open(File().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        EXPECT_TRUE(ended) << "a call waited on the record";
        EXPECT_FALSE(recorded);
        EXPECT_NE(recordWhy.find(c.said), std::string::npos) << recordWhy;
        EXPECT_NE(readWhy.find(c.said), std::string::npos) << readWhy;
        EXPECT_EQ(fs::symlink_status(File()).type(), planted.type());
        if (size) {
            EXPECT_EQ(fs::file_size(File()), size);
        }
    }
}

// A write killed before its rename leaves its new file; the next write
// removes it, as it removes nothing else.
TEST_F(DesktopRecordTest, ANewFileLeftByAKilledWriteIsRemoved) {
    fs::create_directories(root + "/state/halcyra");
    const std::string dir = root + "/state/halcyra/";
    std::ofstream(dir + "desktop-settings.new-12345") << "half";
    std::ofstream(dir + "desktop-settings.new-x") << "not ours";
    std::ofstream(dir + "other.new-12345") << "not ours";
    std::string why;
    ASSERT_TRUE(record("g", "k", "v", &why)) << why;
    EXPECT_FALSE(fs::exists(dir + "desktop-settings.new-12345"));
    EXPECT_TRUE(fs::exists(dir + "desktop-settings.new-x"));
    EXPECT_TRUE(fs::exists(dir + "other.new-12345"));
}

// HOME that is unset, empty or relative: the record goes below the home
// the password database gives, as the settings file does.
TEST_F(DesktopRecordTest, WithoutAnAbsoluteHomeTheRecordIsBelowThePasswordDatabasesHome) {
    unsetenv("XDG_STATE_HOME");
    passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string want = std::string(pw->pw_dir) + "/.local/state/halcyra/desktop-settings";
    for (const char *home : {(const char *)nullptr, "", "relative"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        home ? setenv("HOME", home, 1) : unsetenv("HOME");
        EXPECT_EQ(platform::desktop_record_path(), want);
    }
}

}  // namespace
