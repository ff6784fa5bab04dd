// The settings file against real files in a temporary settings directory.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/resource.h>

#include "app/Settings.h"
#include "app/Strings.h"
#include "engine/KeyColors.h"
#include "support/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

using halcyra_test::current;
using halcyra_test::Values;

void store(const Values &v) {
    mode = v[0];
    language = v[1];
    rgb_color *colors[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 12; i++) set_component(*colors[i / 3], i % 3, static_cast<uint8>(v[2 + i]));
}

const Values kDefaults = {3, 0, 0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255};
const Values kSample = {4, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};

std::string numbers(const Values &v, const char *eol = "\n") {
    std::string s;
    for (int x : v) s += std::to_string(x) + eol;
    return s;
}

// The twenty lines a save writes, with its comments.
std::string commented(const Values &v, const char *eol = "\n") {
    std::ostringstream s;
    s << "# mode : number of colors" << eol << v[0] << eol << "# language : 0=English, 1=French" << eol << v[1]
      << eol;
    const char *heads[4] = {"midnight", "6AM", "noon", "6PM"};
    for (int c = 0; c < 4; c++) {
        s << "# color for " << heads[c] << eol;
        for (int x = 0; x < 3; x++) s << v[2 + 3 * c + x] << eol;
    }
    return s.str();
}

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
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        file = dir / "Halcyra settings";
        // Something different from both the defaults and the sample.
        store({2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // What start-up makes of the file: its values, or the defaults.
    Values start_with(const std::string &content) {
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

std::string replace_line(std::string s, int line, const std::string &with) {
    size_t begin = 0;
    for (int i = 0; i < line; i++) begin = s.find('\n', begin) + 1;
    size_t end = s.find('\n', begin);
    return s.replace(begin, end - begin, with);
}

TEST_F(SettingsFile, FilesAndOutcomes) {
    const std::string saved = commented(kSample);
    const std::vector<LoadCase> cases = {
        {"a saved file", saved, kSample},
        {"numbers only, no comments", numbers(kSample), kSample},
        {"extra comment lines", "#\n# written by hand\n" + replace_line(saved, 4, "# two\n# more\n# color for midnight"),
         kSample},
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
        {"the last line without its line feed", saved.substr(0, saved.size() - 1), std::nullopt},
        {"a comment of 200 bytes", "#" + std::string(199, 'x') + "\n" + saved, std::nullopt},
        {"a value line of 200 bytes", replace_line(saved, 1, "4" + std::string(199, ' ')), std::nullopt},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        spit(file, c.content);
        bool ok = load_settings();
        EXPECT_EQ(ok, c.loaded.has_value());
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
    EXPECT_EQ(start_with(content), kSample);
}

TEST_F(SettingsFile, MissingFileOrDirectoryMeansDefaults) {
    EXPECT_FALSE(load_settings());
    setenv("XDG_CONFIG_HOME", (dir / "absent").c_str(), 1);
    EXPECT_FALSE(load_settings());
    set_default_settings();
    EXPECT_EQ(current(), kDefaults);
}

TEST_F(SettingsFile, SaveWritesExactBytes) {
    store({2, 2, 0, 0, 0, 1, 2, 3, 224, 224, 255, 255, 0, 9});
    ASSERT_EQ(save_settings(), SaveResult::Saved);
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
    ASSERT_EQ(save_settings(), SaveResult::Saved);
    EXPECT_EQ(slurp(file), commented(kSample));
    store(kDefaults);
    ASSERT_TRUE(load_settings());
    EXPECT_EQ(current(), kSample);
}

TEST_F(SettingsFile, SaveNeverCreatesTheDirectory) {
    fs::path absent = dir / "absent";
    setenv("XDG_CONFIG_HOME", absent.c_str(), 1);
    EXPECT_EQ(save_settings(), SaveResult::NoDirectory);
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
    ASSERT_EQ(save_settings(), SaveResult::Saved);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(elsewhere / "settings"), commented(kSample));
    EXPECT_EQ(fs::status(elsewhere / "settings").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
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
    struct rlimit small = saved;
    small.rlim_cur = limit;
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveResult result = save_settings();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, SaveResult::WriteError);
    EXPECT_EQ(slurp(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    ASSERT_TRUE(load_settings());
    EXPECT_EQ(current(), kSample);
}

TEST_F(SettingsFile, ASaveThatCannotReplaceTheFileFails) {
    // A directory where the file should be: the rename cannot replace it.
    fs::create_directory(file);
    spit(file / "keep", "x");
    EXPECT_EQ(save_settings(), SaveResult::WriteError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(slurp(file / "keep"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
