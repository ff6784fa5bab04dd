// The record of the user's own desktop settings, against real files.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/Desktop.h"
#include "desktop/DesktopRecord.h"

namespace fs = std::filesystem;
using platform::RecordedSetting;

namespace {

// A temporary HOME and XDG_STATE_HOME, both put back afterwards.
class DesktopRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's in place, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/halcyra-record-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Only a variable that was set gets an entry in saved. TearDown relies on this to tell one
        // that was empty, which it sets again, from one that was absent, which it unsets.
        for (const char *name : {"HOME", "XDG_STATE_HOME"})
            if (const char *v = getenv(name)) saved[name] = v;
        // Neither directory exists yet, so recording has to create what it needs. The two lie
        // apart, so a path built from the wrong variable shows up in a comparison.
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
        std::string why;
        // An empty back-end name means all of them. The call has to follow the setenv calls above:
        // it works on the file those variables lead to, and before them that would be the user's
        // own record.
        platform::forget_desktop_settings("", &why);  // the process's memory of earlier tests
    }
    void TearDown() override {
        for (const char *name : {"HOME", "XDG_STATE_HOME"}) {
            if (saved.count(name))
                setenv(name, saved[name].c_str(), 1);
            else
                unsetenv(name);
        }
        std::error_code ec;
        // Deleting entries needs write and search rights on the directory that holds them. This
        // reaches root itself and nothing below it, so a test that locks a deeper directory has to
        // unlock it again. The error_code forms report through ec instead of throwing out of
        // TearDown.
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    std::string File() const { return root + "/state/halcyra/desktop-settings"; }

    std::string root;
    std::map<std::string, std::string> saved;
};

TEST_F(DesktopRecordTest, RecordsEachKeyOnceAndKeepsTheFirstValue) {
    std::string why;
    ASSERT_TRUE(
        platform::record_desktop_setting("gsettings", "org.gnome.desktop.background picture-options", "'zoom'", &why))
        << why;
    // Recording a known key again succeeds but stores nothing: the entry checked below still says
    // 'zoom'. A true result therefore means that a value is on record, not that this one was
    // written.
    ASSERT_TRUE(
        platform::record_desktop_setting("gsettings", "org.gnome.desktop.background picture-options", "'none'", &why));
    ASSERT_TRUE(
        platform::record_desktop_setting("xfconf", "/backdrop/screen0/monitor0/workspace0/image-style", "5", &why));
    EXPECT_EQ(platform::desktop_record_path(), File());
    struct stat st;
    ASSERT_EQ(stat((root + "/state/halcyra").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be exactly
    // 0700: the directory that recording created is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto entries = platform::recorded_desktop_settings();
    // ASSERT, because the indexing below would run past the end of a shorter list. Entries come
    // back in the order they were recorded.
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
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the next call reads it. A line holds back end, key and value with a tab between them;
    // the space inside the value is ordinary text.
    std::ofstream(File()) << "# comment\nmate\tpicture-filename\t/home/u/My Pictures/a.jpg\n";
    std::string why;
    // Memory was emptied in SetUp, so the key can only be known from the file. The empty value is
    // turned away although the call succeeds.
    ASSERT_TRUE(platform::record_desktop_setting("mate", "picture-filename", "", &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, "/home/u/My Pictures/a.jpg");
}

TEST_F(DesktopRecordTest, AwkwardValuesComeBackByteForByte) {
    // Tabs and newlines separate fields and lines in the file, so they have to be escaped there,
    // and so does the backslash. The fourth value holds a real backslash followed by a t, which a
    // careless unescape would turn into a tab. The empty value must come back as an entry, not as
    // a damaged line.
    const std::string values[] = {
        "", "tab\there", "two\nlines", "back\\slash\\t", "'quoted' \"both\"", "\xc3\xa9t\xc3\xa9"};
    std::string why;
    int i = 0;
    for (const std::string &v : values)
        ASSERT_TRUE(platform::record_desktop_setting("plasma", "key" + std::to_string(i++), v, &why)) << why;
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
    // Both back ends use the key "k", so an entry is known by back end and key together;
    // forgetting one must not touch the other.
    ASSERT_TRUE(platform::record_desktop_setting("gsettings", "k", "1", &why));
    ASSERT_TRUE(platform::record_desktop_setting("plasma", "k", "2", &why));
    ASSERT_TRUE(platform::forget_desktop_settings("gsettings", &why)) << why;
    auto entries = platform::recorded_desktop_settings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].backend, "plasma");
    // Forgotten, a key can be recorded afresh.
    ASSERT_TRUE(platform::record_desktop_setting("gsettings", "k", "3", &why));
    EXPECT_EQ(platform::recorded_desktop_settings().size(), 2u);
    ASSERT_TRUE(platform::forget_desktop_settings("", &why));
    // Once the last entry is forgotten the file is removed, not left behind empty.
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(platform::recorded_desktop_settings().empty());
}

TEST_F(DesktopRecordTest, WithoutXdgStateHomeTheRecordIsUnderHome) {
    unsetenv("XDG_STATE_HOME");
    // A relative path counts as no setting at all, so the record falls back to .local/state under
    // HOME. None of those directories exist, and recording below creates the whole chain.
    setenv("XDG_STATE_HOME", "relative/not/used", 1);
    EXPECT_EQ(platform::desktop_record_path(), root + "/home/.local/state/halcyra/desktop-settings");
    std::string why;
    ASSERT_TRUE(platform::record_desktop_setting("x", "k", "v", &why)) << why;
    EXPECT_TRUE(fs::exists(root + "/home/.local/state/halcyra/desktop-settings"));
}

TEST_F(DesktopRecordTest, AnUnwritableStateDirectoryIsSaidAndNothingIsTakenAsRecorded) {
    // Permission bits do not stop root, so the refusal this test needs could not be brought about.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    fs::create_directories(root + "/state");
    // Without the write bit the directory can be entered and listed, but halcyra cannot be created
    // in it. That is the path the message has to name.
    fs::permissions(root + "/state", fs::perms::owner_read | fs::perms::owner_exec);
    std::string why;
    EXPECT_FALSE(platform::record_desktop_setting("x", "k", "v", &why));
    EXPECT_NE(why.find(root + "/state/halcyra"), std::string::npos) << why;
    fs::permissions(root + "/state", fs::perms::owner_all);
    // The same key is tried with another value. Had the failed attempt stayed in memory, this
    // would count as a repeat and "w" would not be the value found below.
    ASSERT_TRUE(platform::record_desktop_setting("x", "k", "w", &why)) << why;
    EXPECT_EQ(platform::recorded_desktop_settings().at(0).value, "w");
}

TEST_F(DesktopRecordTest, AStateDirectoryThatIsAFileIsSaid) {
    // This leaves an empty regular file where the directory should be. No directory can be made
    // beneath a file, not even by root, so this test needs no skip.
    std::ofstream(root + "/state");
    std::string why;
    EXPECT_FALSE(platform::record_desktop_setting("x", "k", "v", &why));
    EXPECT_FALSE(why.empty());
}

// --restore-desktop over a table of stand-in back ends: one that puts its
// values back, one that fails, and a name no entry has.
std::vector<std::string> gRestored;

// The returned lines are what restore_desktop prints after "Restored". The copy in gRestored shows
// separately which entries were handed over, and in what order; the test clears it before the
// call.
platform::Result<std::vector<std::string>> restore_fine(const platform::DesktopContext &,
                                                        std::span<const RecordedSetting> recorded) {
    std::vector<std::string> lines;
    for (const RecordedSetting &r : recorded) lines.push_back(r.key + " = " + r.value);
    gRestored.insert(gRestored.end(), lines.begin(), lines.end());
    return lines;
}

platform::Result<std::vector<std::string>> restore_broken(const platform::DesktopContext &,
                                                          std::span<const RecordedSetting>) {
    return platform::Failure{"the service is gone"};
}

TEST_F(DesktopRecordTest, RestoreWritesBackWhatEachBackEndRecordedAndForgetsOnlyThat) {
    // "colour-only" has no restore function and nothing recorded under its name, so its presence
    // must not disturb the others.
    const platform::DesktopBackendEntry table[] = {
        {"fine", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_fine},
        {"broken", platform::kEveryFamily, nullptr, nullptr, nullptr, restore_broken},
        {"colour-only", platform::kEveryFamily, nullptr, nullptr, nullptr},
    };
    std::string why;
    ASSERT_TRUE(platform::record_desktop_setting("fine", "a", "1", &why));
    ASSERT_TRUE(platform::record_desktop_setting("broken", "b", "2", &why));
    // "fine" is recorded again after "broken", so its entries are not neighbours; both must still
    // reach restore_fine in their recorded order.
    ASSERT_TRUE(platform::record_desktop_setting("fine", "c", "3", &why));
    ASSERT_TRUE(platform::record_desktop_setting("gone", "d", "4", &why));
    gRestored.clear();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = platform::restore_desktop({}, table);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    // One failure is enough for status 1, yet it does not stop the rest: "fine" is restored
    // although "broken" and "gone" are not.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(gRestored, (std::vector<std::string>{"a = 1", "c = 3"}));
    EXPECT_EQ(out, "Restored a = 1\nRestored c = 3\n");
    EXPECT_NE(err.find("cannot restore the broken settings: the service is gone"), std::string::npos) << err;
    EXPECT_NE(err.find("no gone back end"), std::string::npos) << err;
    auto left = platform::recorded_desktop_settings();
    // What could not be put back stays on record for a later attempt; the two "fine" entries are
    // gone.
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

}  // namespace
