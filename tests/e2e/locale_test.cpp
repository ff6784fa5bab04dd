// The language of a first run, the real program under Xvfb: with no
// settings file it is the locale's (the first language of ours in LANGUAGE
// unless the locale is C, else the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty; fr French, nl Dutch, else English), which
// the save at quit shows; a settings file's language always wins, and a
// damaged file gives the defaults, English.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/Processes.h"
#include "support/SettingsFile.h"
#include "support/Signals.h"
#include "support/Xvfb.h"

namespace fs = std::filesystem;

namespace {

using halcyra_test::settings;
using halcyra_test::thread_names;
using halcyra_test::wait_process;
using halcyra_test::wait_until;
using halcyra_test::XvfbServer;

// The two files differ in one argument only, 1 against 0, which is the language number their cases
// expect back.
const std::string kFrenchFile = settings(3, 1, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255});
const std::string kEnglishFile = settings(3, 0, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255});

// One start and quit of the program under a given environment and settings file.
struct Case {
    const char *name;
    std::vector<std::string> locale;  // "NAME=value" set, "NAME" unset
    std::string file;                 // the settings file before, "" for none
    int language;                     // what the quit saves
};

// Runs the program once per case, one after another on a single X server, each time with a new
// home directory. The language is never asked of the running program: it is read from the file
// that the quit writes.
TEST(FirstRunLanguage, IsTheLocalesUnlessASettingsFileIsThere) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    // Names without "=" are unset, so the locale of whoever runs the tests has no say in the
    // result.
    const std::vector<std::string> none = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    auto with = [&](std::vector<std::string> set) {
        // The names to unset come first and the case's own values after them: with({"LANG=fr"})
        // ends in "LANG", "LANG=fr".
        std::vector<std::string> env = none;
        env.insert(env.end(), set.begin(), set.end());
        return env;
    };
    // Languages are 0 English, 1 French, 2 Dutch. In "de:fr_FR:nl" de is passed over and fr_FR
    // gives 1 before nl is looked at. The damaged file expects 0 under a French LANG: a file that
    // is there but bad does not bring the locale back in.
    const Case cases[] = {
        {"no locale at all", with({}), "", 0},
        {"LANG French", with({"LANG=fr_FR.UTF-8"}), "", 1},
        {"LANG Dutch", with({"LANG=nl_NL.UTF-8"}), "", 2},
        {"LANG Belgian Dutch with a modifier", with({"LANG=nl_BE@euro"}), "", 2},
        {"LANG a bare fr", with({"LANG=fr"}), "", 1},
        {"LANG German", with({"LANG=de_DE.UTF-8"}), "", 0},
        {"LANG C", with({"LANG=C"}), "", 0},
        {"LANG North Frisian, whose code only starts with fr", with({"LANG=frr_DE.UTF-8"}), "", 0},
        {"LC_MESSAGES before LANG", with({"LC_MESSAGES=nl_NL.UTF-8", "LANG=fr_FR.UTF-8"}), "", 2},
        {"LC_ALL before both", with({"LC_ALL=fr_CA.UTF-8", "LC_MESSAGES=nl_NL.UTF-8", "LANG=de_DE.UTF-8"}), "", 1},
        {"LC_ALL English before a French LANG", with({"LC_ALL=en_GB.UTF-8", "LANG=fr_FR.UTF-8"}), "", 0},
        {"an empty LC_ALL is passed over", with({"LC_ALL=", "LANG=nl_NL.UTF-8"}), "", 2},
        {"an empty LC_MESSAGES is passed over", with({"LC_MESSAGES=", "LANG=fr_FR.UTF-8"}), "", 1},
        {"LANGUAGE before LC_ALL", with({"LANGUAGE=nl", "LC_ALL=fr_FR.UTF-8"}), "", 2},
        {"LANGUAGE's first language of ours", with({"LANGUAGE=de:fr_FR:nl", "LANG=en_US.UTF-8"}), "", 1},
        {"LANGUAGE English before a French locale", with({"LANGUAGE=en_GB:fr", "LANG=fr_FR.UTF-8"}), "", 0},
        {"LANGUAGE with empty entries", with({"LANGUAGE=::nl_BE", "LANG=fr_FR.UTF-8"}), "", 2},
        {"LANGUAGE with none of ours gives the locale's", with({"LANGUAGE=de:es", "LANG=nl_NL.UTF-8"}), "", 2},
        {"an empty LANGUAGE gives the locale's", with({"LANGUAGE=", "LANG=fr_FR.UTF-8"}), "", 1},
        {"LANGUAGE under the C locale does not count", with({"LANGUAGE=fr", "LC_ALL=C", "LANG=nl_NL.UTF-8"}), "", 0},
        {"LANGUAGE with no locale at all does not count", with({"LANGUAGE=nl"}), "", 0},
        {"LANGUAGE under C.UTF-8 counts", with({"LANGUAGE=nl", "LANG=C.UTF-8"}), "", 2},
        {"the file's language wins over LANGUAGE", with({"LANGUAGE=nl", "LANG=nl_NL.UTF-8"}), kFrenchFile, 1},
        {"the file's English wins over a French locale", with({"LANG=fr_FR.UTF-8"}), kEnglishFile, 0},
        {"the file's French wins over a Dutch locale", with({"LC_ALL=nl_NL.UTF-8"}), kFrenchFile, 1},
        {"a damaged file gives English", with({"LANG=fr_FR.UTF-8"}), "# mode : number of colors\n7\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp writes the name over the X's, so this is a writable array, made anew for each
        // case.
        char tmpl[] = "/tmp/halcyra-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path home = tmpl, config = home / "config", file = config / "Halcyra settings";
        // A failing ASSERT returns from the middle of the loop; the destructor clears the
        // directory then too. The error_code keeps remove_all from throwing out of a destructor.
        struct Remove {
            fs::path dir;
            ~Remove() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } remove{home};
        fs::create_directory(config);
        // An empty string means no file at all, which is what makes it a first run; an empty file
        // would be another case. The temporary stream is closed at the end of the statement, so
        // the text is on disk before the program starts.
        if (!c.file.empty()) std::ofstream(file, std::ios::binary) << c.file;
        // Both directories lie in the case's own temporary one, so the user's real settings are
        // neither read nor overwritten. The desktop's name is unset.
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(), "HOME=" + home.string(),
                                        "XDG_CURRENT_DESKTOP"};
        env.insert(env.end(), c.locale.begin(), c.locale.end());
        pid_t pid = xvfb.Spawn({HALCYRA_BINARY}, env);
        ASSERT_GT(pid, 0);
        // Running: both workers there, so the start has read the settings.
        EXPECT_TRUE(wait_until(
            [&] {
                // Both names have to be in the same snapshot of the thread list.
                std::set<std::string> names = thread_names(pid);
                return names.count("Color Changer") && names.count("Bitmap Drawer");
            },
            std::chrono::milliseconds(10000)));
        // The wait above is an EXPECT, so a start that timed out still gets here and the process
        // is ended rather than left behind.
        ASSERT_EQ(signal_process(pid, SIGTERM), 0);
        int status = wait_process(pid, std::chrono::milliseconds(7000));
        // -1 means no exit status within the 7 seconds. The process is stopped, so that it does
        // not linger on the display the next case uses.
        if (status == -1) halcyra_test::stop_process(pid);
        xvfb.Forget(pid);
        EXPECT_EQ(status, 0);
        // Read only after the process has ended, since the quit does the saving. This is the same
        // path the case's file was written to, if it had one.
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Mode and language take two lines each, a comment and a value, and the four colours four
        // lines each: 4 + 16 = 20. Index 3 is thus the language's value, and the ASSERT keeps that
        // index in range.
        ASSERT_EQ(lines.size(), 20u);
        EXPECT_EQ(lines[3], std::to_string(c.language));
    }
}

}  // namespace
