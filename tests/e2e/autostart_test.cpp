// halcyra --autostart and --no-autostart, the real binary without a
// display: where the entry goes, that desktop-file-validate finds nothing to
// say about it, that a desktop launcher (GLib's, through gio launch) starts
// exactly this program with --hidden from it whatever its path holds, its
// removal, and one line and status 1 where the directory cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {

using halcyra_test::CommandResult;
using halcyra_test::read_file;
using halcyra_test::run_command;
using halcyra_test::wait_until;

constexpr char kWrote[] = "Halcyra will start at login, without its window: wrote ";
constexpr char kRemoved[] = "Halcyra will no longer start at login: removed ";
constexpr char kNone[] = "Halcyra does not start at login: there is no ";

// A private directory, open to every user (a case may run as uid 65534).
class Tree {
public:
    Tree() {
        char tmpl[] = "/tmp/halcyra-autostart-XXXXXX";
        if (mkdtemp(tmpl)) {
            root = tmpl;
            chmod(root.c_str(), 0755);
        }
    }
    ~Tree() {
        std::error_code ec;
        // Directories a case made unwritable are opened again first.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        if (!root.empty()) fs::remove_all(root, ec);
    }
    fs::path root;
};

// What desktop-file-validate says about a file, with its status; "" for a
// clean file.
std::string validate(const fs::path &file) {
    CommandResult r = run_command({"desktop-file-validate", file.string()});
    if (r.status == 0 && r.out.empty() && r.err.empty()) return "";
    return "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::string exec_line(const std::string &entry) {
    size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return "";
    return entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
}

// Where the entry goes, and the directories made on the way; writing it
// twice replaces it; removing it twice says so the second time.
TEST(Autostart, WritesTheEntryWhereTheConfigurationLivesAndRemovesIt) {
    struct Case {
        const char *name;
        std::string config;  // XDG_CONFIG_HOME under the tree, "-" for unset, or as given
        bool relative;       // config is given as it is, not under the tree
        std::string expected;
    } cases[] = {
        {"XDG_CONFIG_HOME set", "config", false, "config/autostart"},
        {"XDG_CONFIG_HOME to a directory not there yet", "made/on/the/way", false, "made/on/the/way/autostart"},
        {"XDG_CONFIG_HOME unset", "-", false, "home/.config/autostart"},
        {"XDG_CONFIG_HOME empty", "", true, "home/.config/autostart"},
        {"XDG_CONFIG_HOME relative", "relative/config", true, "home/.config/autostart"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        ASSERT_FALSE(t.root.empty());
        fs::create_directories(t.root / "home");
        fs::create_directories(t.root / "config");
        std::vector<std::string> env = {"HOME=" + (t.root / "home").string()};
        if (c.config == "-")
            env.push_back("XDG_CONFIG_HOME");
        else
            env.push_back("XDG_CONFIG_HOME=" + (c.relative ? c.config : (t.root / c.config).string()));
        const fs::path dir = t.root / c.expected, entry = dir / "halcyra.desktop";

        for (int round = 0; round < 2; round++) {
            CommandResult r = run_command({HALCYRA_BINARY, "--autostart"}, env);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, kWrote + entry.string() + "\n");
            EXPECT_EQ(r.err, "");
            ASSERT_TRUE(fs::is_regular_file(entry));
            // Nothing beside it: no temporary file is left behind.
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"halcyra.desktop"});
        }
        EXPECT_EQ(validate(entry), "");
        const std::string text = read_file(entry);
        EXPECT_EQ(exec_line(text), std::string(HALCYRA_BINARY) + " --hidden");
        EXPECT_NE(text.find("\nTryExec=" + std::string(HALCYRA_BINARY) + "\n"), std::string::npos) << text;
        EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

        CommandResult off = run_command({HALCYRA_BINARY, "--no-autostart"}, env);
        EXPECT_EQ(off.status, 0) << off.err;
        EXPECT_EQ(off.out, kRemoved + entry.string() + "\n");
        EXPECT_EQ(off.err, "");
        EXPECT_FALSE(fs::exists(entry));
        CommandResult again = run_command({HALCYRA_BINARY, "--no-autostart"}, env);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, kNone + entry.string() + "\n");
        EXPECT_EQ(again.err, "");
    }
}

// Without a configuration directory there is nothing to remove, and none is
// made for it.
TEST(Autostart, RemovingWithoutAConfigurationDirectoryMakesNone) {
    Tree t;
    ASSERT_FALSE(t.root.empty());
    CommandResult r = run_command({HALCYRA_BINARY, "--no-autostart"},
                                  {"XDG_CONFIG_HOME=" + (t.root / "nowhere").string(), "HOME=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Halcyra does not start at login: there is no autostart directory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(t.root / "nowhere"));
}

// Whatever the program's path holds, the entry is valid and a launcher
// starts exactly that program with --hidden: the program is linked (or
// copied) into a directory of that name, writes its entry, and is then
// replaced by a script that records how it was started.
TEST(Autostart, TheEntryStartsThisProgramWhateverItsPathHolds) {
    if (!halcyra_test::program_exists("gio") || !halcyra_test::program_exists("desktop-file-validate"))
        GTEST_SKIP() << "gio (libglib2.0-bin) or desktop-file-validate (desktop-file-utils) is not installed";
    const char *const names[] = {
        "plain",
        "with space",
        "double\"quote",
        "single'quote",
        "dollar$HOME",
        "back`tick`",
        "back\\slash",
        "semi;colon&",
        "(paren)|pipe",
        "tilde~hash#",
        "<angle>*?",
        "\xc3\xbcnic\xc3\xb6"
        "de",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Tree t;
        ASSERT_FALSE(t.root.empty());
        const fs::path bin = t.root / name, program = bin / "halcyra", config = t.root / "config";
        fs::create_directories(bin);
        std::error_code ec;
        fs::create_hard_link(HALCYRA_BINARY, program, ec);
        if (ec) fs::copy_file(HALCYRA_BINARY, program);
        CommandResult r = run_command({program.string(), "--autostart"}, {"XDG_CONFIG_HOME=" + config.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path entry = config / "autostart" / "halcyra.desktop";
        EXPECT_EQ(r.out, kWrote + entry.string() + "\n");
        EXPECT_EQ(validate(entry), "") << read_file(entry);

        // The link goes first: writing through it would change the build's
        // own binary.
        fs::remove(program);
        const fs::path record = t.root / "started";
        {
            std::ofstream script(program);
            script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$HALCYRA_TEST_RECORD\"\n";
        }
        chmod(program.c_str(), 0755);
        CommandResult launched =
            run_command({"gio", "launch", entry.string()}, {"HALCYRA_TEST_RECORD=" + record.string()});
        EXPECT_EQ(launched.status, 0) << launched.err;
        EXPECT_TRUE(wait_until([&] { return read_file(record).find('\n') != std::string::npos; }))
            << "the launcher did not start the program; the entry:\n"
            << read_file(entry);
        EXPECT_TRUE(wait_until([&] { return read_file(record) == program.string() + "\n--hidden\n"; }))
            << read_file(record);
    }
}

// A path with '%' is refused: launchers do not find the program such an
// entry names.
TEST(Autostart, APathWithAPercentSignIsRefused) {
    Tree t;
    ASSERT_FALSE(t.root.empty());
    const fs::path bin = t.root / "100%", program = bin / "halcyra";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(HALCYRA_BINARY, program, ec);
    if (ec) fs::copy_file(HALCYRA_BINARY, program);
    CommandResult r = run_command({program.string(), "--autostart"}, {"XDG_CONFIG_HOME=" + t.root.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "halcyra: an autostart entry cannot name " + program.string() +
                         ": sessions do not find a program whose path holds '%'\n");
    EXPECT_FALSE(fs::exists(t.root / "autostart" / "halcyra.desktop"));
}

// Where the entry cannot be written or removed: one line on standard error,
// nothing on standard output, status 1, and the files as they were.
TEST(Autostart, AnUnwritableDirectoryIsOneLineAndStatusOne) {
    struct Case {
        const char *name;
        const char *option;
        bool asUser;  // where root would ignore the permissions
        std::function<void(const fs::path &config)> setup;
        std::string said;  // the line, after "halcyra: " and the tree's path
        bool entryAfter;   // halcyra.desktop is there afterwards
    } cases[] = {
        {"the directory is read-only", "--autostart", true,
         [](const fs::path &config) {
             fs::create_directories(config / "autostart");
             chmod((config / "autostart").c_str(), 0555);
         },
         "cannot write CONFIG/autostart/halcyra.desktop: Permission denied", false},
        {"removing from a read-only directory", "--no-autostart", true,
         [](const fs::path &config) {
             fs::create_directories(config / "autostart");
             std::ofstream(config / "autostart" / "halcyra.desktop") << "[Desktop Entry]\n";
             chmod((config / "autostart").c_str(), 0555);
         },
         "cannot remove CONFIG/autostart/halcyra.desktop: Permission denied", true},
        {"the configuration directory is read-only", "--autostart", true,
         [](const fs::path &config) {
             fs::create_directories(config);
             chmod(config.c_str(), 0555);
         },
         "cannot make CONFIG/autostart: Permission denied", false},
        {"autostart is a file", "--autostart", false,
         [](const fs::path &config) {
             fs::create_directories(config);
             std::ofstream(config / "autostart") << "not a directory\n";
         },
         "cannot write CONFIG/autostart/halcyra.desktop: Not a directory", false},
        {"the configuration directory is a regular file", "--autostart", false,
         [](const fs::path &config) { std::ofstream(config) << "not a directory\n"; },
         "cannot find or make the configuration directory ($XDG_CONFIG_HOME or ~/.config): CONFIG is not a directory",
         false},
        {"the entry's name is a directory", "--autostart", false,
         [](const fs::path &config) { fs::create_directories(config / "autostart" / "halcyra.desktop"); },
         "cannot write CONFIG/autostart/halcyra.desktop: Is a directory", true},
        {"removing a directory of the entry's name", "--no-autostart", false,
         [](const fs::path &config) { fs::create_directories(config / "autostart" / "halcyra.desktop"); },
         "cannot remove CONFIG/autostart/halcyra.desktop: Is a directory", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        ASSERT_FALSE(t.root.empty());
        // The program as the ordinary user may run it.
        const fs::path program = t.root / "halcyra";
        fs::copy_file(HALCYRA_BINARY, program);
        chmod(program.c_str(), 0755);
        const fs::path config = t.root / "config";
        c.setup(config);
        CommandResult r = run_command({program.string(), c.option}, {"XDG_CONFIG_HOME=" + config.string()}, c.asUser);
        ASSERT_NE(r.status, 126) << "cannot become uid 65534";
        std::string said = c.said;
        said.replace(said.rfind("CONFIG"), 6, config.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "halcyra: " + said + "\n");
        EXPECT_EQ(fs::exists(config / "autostart" / "halcyra.desktop"), c.entryAfter);
        // No temporary file left behind either.
        if (fs::is_directory(config / "autostart")) {
            for (const std::string &n : names_in(config / "autostart")) EXPECT_EQ(n, "halcyra.desktop");
        }
    }
}

}  // namespace
