// find_directory, BPath and BFile against temporary directories.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "File.h"
#include "FindDirectory.h"
#include "Path.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory with HOME and XDG_CONFIG_HOME saved and restored.
class StorageTest : public ::testing::Test {
protected:
    // Makes the directory and copies the variables before the test changes them. The copy is
    // needed because a later setenv may invalidate the pointer from getenv.
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-storage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (auto &[name, saved] : env) {
            const char *v = getenv(name);
            if (v) saved = v;
        }
    }
    void TearDown() override {
        // An empty optional means that the variable was not set, which is different from set to an
        // empty string, so it is unset again and not given a value.
        for (auto &[name, saved] : env) {
            if (saved)
                setenv(name, saved->c_str(), 1);
            else
                unsetenv(name);
        }
        fs::remove_all(root);
    }
    // A null value unsets the variable, so a table row can ask for "unset" and "empty" separately.
    static void SetEnv(const char *name, const char *value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::string root;
    // The variables that SetUp saves and TearDown restores. A test that changes another one must
    // add it here, or the change leaks into the tests that follow.
    std::pair<const char *, std::optional<std::string>> env[3] = {
        {"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_STATE_HOME", {}}};
};

// Runs four values of the variable for each of the two directories. An absolute path is used as it
// stands; unset, empty and relative all lead to the fallback below HOME.
TEST_F(StorageTest, SettingsAndStateDirectoriesFollowTheEnvironment) {
    const std::string home = root + "/home";
    const std::string xdg = root + "/xdg";
    // The directories have to exist first, because find_directory is called below without
    // permission to create them and would report them as missing.
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.local/state");
    fs::create_directories(xdg);
    struct Directory {
        directory_which which;
        const char *variable;
        std::string fallback;
    };
    const Directory directories[] = {
        {B_USER_SETTINGS_DIRECTORY, "XDG_CONFIG_HOME", home + "/.config"},
        {B_USER_STATE_DIRECTORY, "XDG_STATE_HOME", home + "/.local/state"},
    };
    struct Case {
        const char *what;
        const char *xdgValue;  // NULL: unset
        bool absolute;         // the variable is taken, else the fallback
    };
    const Case cases[] = {
        {"absolute", xdg.c_str(), true},
        {"unset", nullptr, false},
        {"empty", "", false},
        {"relative", "relative/config", false},
    };
    SetEnv("HOME", home.c_str());
    for (const Directory &d : directories) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(d.variable) + " " + c.what);
            // Only the variable of the directory under test changes. The state lookups therefore
            // run while XDG_CONFIG_HOME still holds the last row's relative path, which must not
            // affect them.
            SetEnv(d.variable, c.xdgValue);
            BPath path;
            ASSERT_EQ(find_directory(d.which, &path, false), B_OK);
            EXPECT_EQ(path.InitCheck(), B_OK);
            EXPECT_STREQ(path.Path(), (c.absolute ? xdg : d.fallback).c_str());
        }
    }
}

// Without the create flag a missing directory is an error, leaves the path unset and creates
// nothing. With it all the missing levels are made, here not, yet and there.
TEST_F(StorageTest, MissingSettingsDirectoryFailsUnlessCreated) {
    const std::string xdg = root + "/not/yet/there";
    SetEnv("XDG_CONFIG_HOME", xdg.c_str());
    BPath path;
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(path.Path(), nullptr);
    EXPECT_FALSE(fs::exists(xdg));
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_STREQ(path.Path(), xdg.c_str());
    EXPECT_TRUE(fs::is_directory(xdg));

    // A file where the directory should be is not a directory.
    const std::string file = root + "/plain";
    { BFile f(file.c_str(), B_WRITE_ONLY | B_CREATE_FILE); }
    SetEnv("XDG_CONFIG_HOME", file.c_str());
    // Even with the create flag the plain file is not replaced; the call fails instead.
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_NOT_A_DIRECTORY);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, nullptr, false), B_BAD_VALUE);
}

// The parts are joined as text: "/a" and "../b" give "/a/../b", with the dots kept. Exactly one
// slash goes between them, so "/a/" and "b" give "/a/b", and appending an empty string changes
// nothing. An absolute leaf is refused.
TEST(Path, SetToAndAppendJoinWithoutNormalising) {
    struct Case {
        const char *path;
        const char *leaf;
        const char *append;
        status_t status;
        const char *expected;  // NULL: not initialised
        const char *leafName;
    };
    const Case cases[] = {
        {"/home/user/.config", nullptr, "Halcyra settings", B_OK, "/home/user/.config/Halcyra settings",
         "Halcyra settings"},
        {"/a/", nullptr, "b", B_OK, "/a/b", "b"},
        {"/a/./b", "c", nullptr, B_OK, "/a/./b/c", "c"},
        {"/a", nullptr, "../b", B_OK, "/a/../b", "b"},
        {"/a", nullptr, "", B_OK, "/a", "a"},
        {"/", nullptr, "x", B_OK, "/x", "x"},
        {"/a", "/abs", nullptr, B_BAD_VALUE, nullptr, nullptr},
        {"", nullptr, nullptr, B_BAD_VALUE, nullptr, nullptr},
        {nullptr, nullptr, nullptr, B_BAD_VALUE, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        BPath p;
        EXPECT_EQ(p.InitCheck(), B_NO_INIT);
        status_t err = p.SetTo(c.path, c.leaf);
        // Append runs only after a successful SetTo, so err keeps the first failure.
        if (err == B_OK && c.append) err = p.Append(c.append);
        const char *label = c.path ? c.path : "(null)";
        EXPECT_EQ(err, c.status) << label;
        if (c.expected) {
            EXPECT_STREQ(p.Path(), c.expected) << label;
            EXPECT_STREQ(p.Leaf(), c.leafName) << label;
        } else {
            EXPECT_EQ(p.Path(), nullptr) << label;
        }
    }
    BPath p("/x");
    // A refused Append keeps the path it had, whereas a refused SetTo in the table above ends with
    // no path.
    EXPECT_EQ(p.Append("/y"), B_BAD_VALUE);
    EXPECT_STREQ(p.Path(), "/x");  // unchanged
    BPath copy(p);
    // Changing the original after the copy shows that the two do not share their text.
    p.Append("z");
    EXPECT_STREQ(copy.Path(), "/x");
    BPath none;
    EXPECT_EQ(none.Append("a"), B_NO_INIT);
}

TEST_F(StorageTest, FileWritesAndReadsBack) {
    const std::string name = root + "/Halcyra settings";
    const char text[] = "3\n0\n255\n";
    {
        // The inner block closes the writer before the file is opened again for reading.
        BFile f(name.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
        ASSERT_EQ(f.InitCheck(), B_OK);
        EXPECT_EQ(f.Write(text, strlen(text)), (ssize_t)strlen(text));
        EXPECT_EQ(f.Sync(), B_OK);
    }
    BFile f(name.c_str(), B_READ_ONLY);
    ASSERT_EQ(f.InitCheck(), B_OK);
    // ReadAt adds no terminator. The zeros left after the 8 bytes of text end the string for the
    // comparison.
    char buf[64] = {};
    EXPECT_EQ(f.ReadAt(0, buf, sizeof buf), (ssize_t)strlen(text));
    EXPECT_STREQ(buf, text);
    // Reading at an offset: byte 2 is the "0", followed by the line break and the first digit of
    // 255, which gives "0\n2".
    EXPECT_EQ(f.ReadAt(2, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "0\n2");
    // An offset past the end is no error and reads 0 bytes, while a negative offset is refused.
    EXPECT_EQ(f.ReadAt(100, buf, sizeof buf), 0);  // past the end
    EXPECT_EQ(f.ReadAt(-1, buf, 1), B_BAD_VALUE);
    EXPECT_LT(f.Write("x", 1), 0);  // opened read-only
    off_t size = 0;
    EXPECT_EQ(f.GetSize(&size), B_OK);
    EXPECT_EQ(size, (off_t)strlen(text));
}

// Each row prepares the file, opens it in one mode, checks the status and access reported, writes
// if asked, and then reads the content back. A failed open reports neither readable nor writable
// and leaves an existing file as it was.
TEST_F(StorageTest, OpenModes) {
    const std::string name = root + "/f";
    struct Case {
        const char *what;
        bool exists;  // the file is there before, with "old"
        uint32 mode;
        status_t status;
        bool readable;
        bool writable;
        const char *write;  // written after opening, if set
        // Null where no file is expected afterwards; the content check is then skipped.
        const char *after;  // the file's content afterwards
    };
    const Case cases[] = {
        {"read missing", false, B_READ_ONLY, B_ENTRY_NOT_FOUND, false, false, nullptr, nullptr},
        {"write missing", false, B_WRITE_ONLY, B_ENTRY_NOT_FOUND, false, false, nullptr, nullptr},
        {"create", false, B_WRITE_ONLY | B_CREATE_FILE, B_OK, false, true, "new", "new"},
        {"read only", true, B_READ_ONLY, B_OK, true, false, nullptr, "old"},
        {"read write keeps", true, B_READ_WRITE, B_OK, true, true, "N", "Nld"},
        {"erase", true, B_WRITE_ONLY | B_ERASE_FILE, B_OK, false, true, "e", "e"},
        {"open at end", true, B_WRITE_ONLY | B_OPEN_AT_END, B_OK, false, true, "+", "old+"},
        {"fail if exists", true, B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_FILE_EXISTS, false, false, nullptr,
         "old"},
        {"bad access", true, 0x3, B_BAD_VALUE, false, false, nullptr, "old"},
    };
    for (const Case &c : cases) {
        // Removes what the previous row left, so that exists alone decides the starting state.
        // Removing a missing file is not an error.
        fs::remove(name);
        if (c.exists) {
            BFile w(name.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
            ASSERT_EQ(w.Write("old", 3), 3);
        }
        {
            BFile f(name.c_str(), c.mode);
            EXPECT_EQ(f.InitCheck(), c.status) << c.what;
            EXPECT_EQ(f.IsReadable(), c.readable) << c.what;
            EXPECT_EQ(f.IsWritable(), c.writable) << c.what;
            if (c.write) {
                // Where the write lands depends on the mode: B_READ_WRITE starts at the front, so
                // "N" turns "old" into "Nld", while B_OPEN_AT_END gives "old+".
                EXPECT_EQ(f.Write(c.write, strlen(c.write)), (ssize_t)strlen(c.write)) << c.what;
            }
        }
        if (c.after) {
            BFile r(name.c_str(), B_READ_ONLY);
            char buf[16] = {};
            // One byte less than the buffer is asked for, so the last zero always ends the string.
            EXPECT_EQ(r.ReadAt(0, buf, sizeof buf - 1), (ssize_t)strlen(c.after)) << c.what;
            EXPECT_STREQ(buf, c.after) << c.what;
        }
    }
}

TEST_F(StorageTest, NewFilesTakeTheUmask) {
    const std::string name = root + "/masked";
    // The mask belongs to the whole process, so it is put back as soon as the file is made. The
    // check in between is an EXPECT because a failing ASSERT would return before the mask is
    // restored.
    mode_t old = umask(027);
    {
        BFile f(name.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
        EXPECT_EQ(f.InitCheck(), B_OK);
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // Read and write for everybody, 0666, less the masked bits 027 leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StorageTest, UnusableFilesReportErrors) {
    BFile dir(root.c_str(), B_READ_ONLY);
    // The system itself lets a directory be opened read-only, so BFile has to detect this case and
    // refuse it.
    EXPECT_EQ(dir.InitCheck(), B_IS_A_DIRECTORY);
    // A BFile that was never opened must answer every call with an error.
    BFile none;
    char c;
    EXPECT_EQ(none.InitCheck(), B_NO_INIT);
    EXPECT_FALSE(none.IsReadable());
    EXPECT_LT(none.ReadAt(0, &c, 1), 0);
    EXPECT_LT(none.Write(&c, 1), 0);
    EXPECT_LT(none.Sync(), 0);
    // B_CREATE_FILE makes the file only, not the directories above it.
    BFile nested((root + "/no/such/dir/f").c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    EXPECT_EQ(nested.InitCheck(), B_ENTRY_NOT_FOUND);
}

// Opening a FIFO that nobody holds open at the other end returns at once: a
// read-only open succeeds (and reads the end of the file), a write-only one
// fails. If an open did wait, a watchdog opens the other end after two
// seconds, so the test fails instead of hanging.
TEST_F(StorageTest, OpeningAFifoNeverWaits) {
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        uint32 mode;
        bool opens;
        int otherEnd;  // what the watchdog opens to release a waiting open
    };
    const Case cases[] = {{B_READ_ONLY, true, O_WRONLY}, {B_WRITE_ONLY, false, O_RDONLY}};
    for (const Case &c : cases) {
        std::mutex m;
        std::condition_variable cv;
        // Both flags are shared with the watchdog. opened is read and written under m; released is
        // read here only after the join.
        bool opened = false, released = false;
        // The watchdog starts before the open because an open that waited would block this thread,
        // and nothing after it could run.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            // True as soon as opened is set, even if that happened before the wait began; then
            // there is nothing to release.
            if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return opened; })) return;
            released = true;
            // O_NONBLOCK keeps the watchdog itself from waiting on the FIFO if the other end has
            // gone in the meantime.
            int fd = open(fifo.c_str(), c.otherEnd | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        });
        {
            BFile f(fifo.c_str(), c.mode);
            {
                std::lock_guard<std::mutex> lock(m);
                opened = true;
            }
            cv.notify_all();
            // The join must come before released is read and before m and cv go out of scope,
            // since the thread uses all three.
            watchdog.join();
            EXPECT_FALSE(released) << "the open waited for the other end (mode " << c.mode << ")";
            // Without waiting, a FIFO can be opened for reading with no writer there, but opening
            // it for writing fails while there is no reader.
            EXPECT_EQ(f.InitCheck() == B_OK, c.opens) << c.mode;
            if (c.opens) {
                struct stat st;
                ASSERT_EQ(f.GetStat(&st), B_OK);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                char buf[4];
                EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // no writer: the end
            }
        }
    }
}

// Checks calls that act on the open file, and reads the mode back through the name to see that the
// file on disk changed.
TEST_F(StorageTest, StatPermissionsAndOwner) {
    const std::string name = root + "/f";
    BFile f(name.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    ASSERT_EQ(f.InitCheck(), B_OK);
    ASSERT_EQ(f.Write("abc", 3), 3);
    struct stat st;
    ASSERT_EQ(f.GetStat(&st), B_OK);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(f.SetPermissions(0640 | S_IFREG), B_OK);  // only the permission bits count
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // The mask 07777 also takes in the set-ID and sticky bits, so the check fails if one of them
    // was set by mistake.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Giving the file the owner and group it has always works.
    EXPECT_EQ(f.SetOwner(st.st_uid), B_OK);
    EXPECT_EQ(f.SetGroup(st.st_gid), B_OK);
    // Root may give a file to any user, so the refusal can be expected only from an ordinary one.
    if (geteuid() != 0) {
        EXPECT_EQ(f.SetOwner(st.st_uid + 1), B_PERMISSION_DENIED);
    }
    EXPECT_EQ(f.GetStat(nullptr), B_BAD_VALUE);
    BFile none;
    EXPECT_EQ(none.GetStat(&st), B_NO_INIT);
    EXPECT_EQ(none.SetPermissions(0600), B_NO_INIT);
}

}  // namespace
