// Budgie's one-colour pictures: their names, their URIs read back as the
// colour they hold, and the files themselves, against a real directory.
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desktop/gsettings/SolidPicture.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own fresh directory under /tmp, so nothing touches the user's real
// pictures. One path through the tests builds a URI from a directory and a colour and turns it
// back into the colour; the other writes, finds and removes pictures on disk and checks them with
// plain file calls. The fixture creates only the root, so a test either makes the directory below
// it or leaves that to the writer. Forked children supply the process ids of living and finished
// writers, and two tests depend on whether root runs them.
std::string read_whole(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SolidPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this has to be a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/halcyra-picture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // A space and a percent sign, which the URI must escape.
        dir = root + "/cache 100%/halcyra";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The error code keeps a directory that does not exist from throwing; the result is then an
    // empty set. A set also makes the comparison independent of the order in which the directory
    // is listed.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
        return names;
    }
    std::string root, dir;
};

TEST_F(SolidPictureTest, TheDirectoryFollowsXdgCacheHomeThenHome) {
    // Copied into strings because the setenv calls below may invalidate what getenv returned. An
    // unset variable is held as an empty string and unset again at the end.
    std::string cache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    struct Case {
        const char *cache;  // NULL: unset
        const char *home;
        const char *want;
    };
    // A relative or empty XDG_CACHE_HOME counts as unset, so "relative" with "/h" gives
    // /h/.cache/halcyra. A null want stands for the password database's home.
    const Case cases[] = {{"/c", "/h", "/c/halcyra"},
                          {nullptr, "/h", "/h/.cache/halcyra"},
                          {"relative", "/h", "/h/.cache/halcyra"},
                          {nullptr, nullptr, nullptr},
                          {"", "relative", nullptr}};
    // No absolute HOME: the password database's home, as for every other
    // directory of the user's.
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // getpwuid returns storage that a later lookup may overwrite, so the home is copied out before
    // the loop calls the code under test.
    const std::string fallback = std::string(pw->pw_dir) + "/.cache/halcyra";
    for (const Case &c : cases) {
        c.cache ? setenv("XDG_CACHE_HOME", c.cache, 1) : unsetenv("XDG_CACHE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(platform::solid_picture_directory(), c.want ? c.want : fallback) << (c.cache ? c.cache : "(unset)");
    }
    cache.empty() ? unsetenv("XDG_CACHE_HOME") : setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    home.empty() ? unsetenv("HOME") : setenv("HOME", home.c_str(), 1);
}

TEST_F(SolidPictureTest, AUriOfOursReadsBackAsItsColourAndNothingElseDoes) {
    const rgb_color colour = {0x0a, 0xbc, 0xf0, 255};
    std::string uri = platform::solid_picture_uri(dir, colour);
    EXPECT_EQ(uri.rfind("file:///tmp/", 0), 0u) << uri;
    EXPECT_NE(uri.find("cache%20100%25"), std::string::npos) << uri;
    rgb_color got{};
    ASSERT_TRUE(platform::solid_picture_color(uri.c_str(), dir, &got)) << uri;
    EXPECT_TRUE(same_rgb(got, colour));
    // One step of blue, f0 to f1, is enough for another URI, so two colours do not share a
    // picture.
    EXPECT_NE(platform::solid_picture_uri(dir, {0x0a, 0xbc, 0xf1, 255}), uri);

    // Keeps everything up to the last slash, already escaped, so that the names tried below differ
    // from a good URI in the file name alone.
    std::string base = uri.substr(0, uri.rfind('/') + 1);
    const char *others[] = {
        "file:///usr/share/backgrounds/budgie/default.jpg",
        "",
        "background-0abcf0.png",                    // not a URI
        "http://localhost/background-0abcf0.png",   // not a file
        "file:///elsewhere/background-0abcf0.png",  // not our directory
        nullptr,
    };
    for (const char *other : others) EXPECT_FALSE(platform::solid_picture_color(other, dir, &got)) << other;
    // Each name breaks one part of the form: upper-case digits, five digits, seven digits, a
    // letter that is not hexadecimal, another extension, and text before the prefix.
    for (const char *name : {"background-0ABCF0.png", "background-0abcf.png", "background-0abcf00.png",
                             "background-0abcfg.png", "background-0abcf0.jpg", "xbackground-0abcf0.png"}) {
        std::string other = base + name;
        EXPECT_FALSE(platform::solid_picture_color(other.c_str(), dir, &got)) << other;
    }
    // A directory below ours is not ours.
    std::string deeper = base + "sub/background-0abcf0.png";
    EXPECT_FALSE(platform::solid_picture_color(deeper.c_str(), dir, &got));
    // With no directory to belong to, even a well-formed URI is refused.
    EXPECT_FALSE(platform::solid_picture_color(uri.c_str(), "", &got));
}

TEST_F(SolidPictureTest, AWrittenPictureHoldsOneColourAndOnlyTheKeptOneStays) {
    // The shell only looks the program up here. Without it the pixels cannot be read back, so the
    // test is skipped, not failed.
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ImageMagick's convert";
    const rgb_color red = {0xd0, 0x10, 0x20, 255}, blue = {0x00, 0x30, 0xff, 255};
    // At this point the directory itself is missing too, and the answer is a plain false.
    EXPECT_FALSE(platform::solid_picture_exists(dir, red));
    platform::Result<void> written1 = platform::write_solid_picture(dir, red);
    ASSERT_TRUE(written1) << written1.Reason();
    ASSERT_TRUE(platform::solid_picture_exists(dir, red));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits. The writer made this directory, and nobody but its owner
    // may enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string path = dir + "/background-d01020.png";
    // The quotes carry the path's space past the shell. The format asks for width, height, number
    // of distinct colours and one pixel; with a single colour, that pixel speaks for the whole
    // picture. Red d0 10 20 comes out as 208,16,32.
    std::string cmd = "convert '" + path + "' -format '%w %h %k %[pixel:p{3,5}]' info:";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "8 8 1 srgb(208,16,32)");

    // Written again: the same file, left as it is.
    ino_t before = (stat(path.c_str(), &st), st.st_ino);
    platform::Result<void> written2 = platform::write_solid_picture(dir, red);
    ASSERT_TRUE(written2) << written2.Reason();
    // The comma expression refreshes st before its inode is read. Replacing the file through a
    // temporary and a rename would show up as a different inode.
    EXPECT_EQ((stat(path.c_str(), &st), st.st_ino), before);

    platform::Result<void> written3 = platform::write_solid_picture(dir, blue);
    ASSERT_TRUE(written3) << written3.Reason();
    // Leftovers of a writer that died, of a live one, and files not ours.
    pid_t live = fork();
    ASSERT_GE(live, 0);
    // This child sleeps until it is killed, so its id names a running process throughout the
    // removal.
    if (live == 0) {
        pause();
        _exit(0);
    }
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    // Reaping matters: until then the finished child is a zombie and its id still counts as an
    // existing process.
    waitpid(dead, nullptr, 0);
    for (std::string name :
         {".background-aaaaaa.png.new-" + std::to_string(dead), ".background-bbbbbb.png.new-" + std::to_string(live),
          std::string("background.png"), std::string("background-ABCDEF.png"), std::string("notes.txt")})
        std::ofstream(dir + "/" + name) << "x";
    // Red and the dead writer's leftover must go. The live writer's file stays, since that process
    // could still be about to put it in place.
    platform::remove_solid_pictures(dir, &blue);
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    EXPECT_EQ(Files(),
              (std::set<std::string>{"background-0030ff.png", ".background-bbbbbb.png.new-" + std::to_string(live),
                                     "background.png", "background-ABCDEF.png", "notes.txt"}));
    platform::remove_solid_pictures(dir, nullptr);
    EXPECT_FALSE(platform::solid_picture_exists(dir, blue));
    EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
}

// In a directory that every user may write to, another user's pictures and
// leftovers stay, and their picture of a colour is not taken for ours.
TEST_F(SolidPictureTest, AnotherUsersFilesInASharedDirectoryStay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's files";
    fs::create_directories(dir);
    // Set explicitly, because the mode that create_directories gives is cut down by the umask.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const rgb_color theirs = {0x11, 0x22, 0x33, 255}, mine = {0x44, 0x55, 0x66, 255};
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // A dead writer's leftover would be removed if it were ours, so only its owner can save it
    // here.
    const std::string leftover = ".background-aaaaaa.png.new-" + std::to_string(dead);
    for (const std::string &name : {std::string("background-112233.png"), std::string("background-445566.png"),
                                    leftover, std::string("background-778899.png")}) {
        std::ofstream(dir + "/" + name) << "theirs";
        // This one stays root's own and is the proof that the removal below does run.
        if (name != "background-778899.png") {
            ASSERT_EQ(chown((dir + "/" + name).c_str(), 65534, 65534), 0);
        }
    }
    // A link of theirs to a file of ours is theirs too.
    std::ofstream(root + "/precious") << "mine";
    ASSERT_EQ(symlink((root + "/precious").c_str(), (dir + "/background-abcdef.png").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the precious file
    // instead.
    ASSERT_EQ(lchown((dir + "/background-abcdef.png").c_str(), 65534, 65534), 0);

    EXPECT_FALSE(platform::solid_picture_exists(dir, theirs));
    // The name for 44 55 66 is already taken by the other user's file, so the write has to fail
    // and leave the content alone.
    platform::Result<void> written = platform::write_solid_picture(dir, mine);
    EXPECT_FALSE(written);
    std::string why = written.Reason();
    EXPECT_NE(why.find("background-445566.png is another user's file"), std::string::npos) << why;
    EXPECT_EQ(read_whole(dir + "/background-445566.png"), "theirs");
    platform::remove_solid_pictures(dir, nullptr);
    EXPECT_EQ(Files(), (std::set<std::string>{"background-112233.png", "background-445566.png", leftover,
                                              "background-abcdef.png"}))
        << "only the one of ours went";
    EXPECT_EQ(read_whole(root + "/precious"), "mine");
}

TEST_F(SolidPictureTest, AnUnwritableDirectoryIsSaid) {
    if (geteuid() == 0) {
        // Root writes anywhere: a file where the directory should be.
        fs::create_directories(root + "/cache 100%");
        std::ofstream(dir) << "x";
    } else {
        fs::create_directories(root + "/cache 100%");
        // Without write permission on the parent, the directory below it cannot be created.
        fs::permissions(root + "/cache 100%", fs::perms::owner_read | fs::perms::owner_exec);
    }
    platform::Result<void> written = platform::write_solid_picture(dir, {1, 2, 3, 255});
    EXPECT_FALSE(written);
    std::string why = written.Reason();
    EXPECT_NE(why.find(geteuid() == 0 ? "Not a directory" : "Permission denied"), std::string::npos) << why;
    // An empty directory is refused too, with a reason that names the variable to set.
    written = platform::write_solid_picture("", {1, 2, 3, 255});
    EXPECT_FALSE(written);
    why = written.Reason();
    EXPECT_NE(why.find("XDG_CACHE_HOME"), std::string::npos) << why;
    fs::permissions(root + "/cache 100%", fs::perms::owner_all);
}

}  // namespace
