// File watches: a message to a looper for each way another process changes
// a file (a new file renamed over it, a write in place, a creation, a
// removal), none for other files of its directory, none after the watch
// ended.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FileWatch.h"
#include "Looper.h"
#include "support/WaitUntil.h"

namespace {

using halcyra_test::wait_until;
using namespace std::chrono_literals;

class Counter : public BLooper {
public:
    Counter() : BLooper("file watch counter") {}
    void MessageReceived(BMessage *m) override {
        if (m->what == 'chng')
            count++;
        else
            BLooper::MessageReceived(m);
    }
    std::atomic<int> count{0};
};

class FileWatch : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-watch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        looper = new Counter();
        looper->Run();
    }
    void TearDown() override {
        if (watch >= 0) stop_watching_file(watch);
        looper->Lock();
        looper->Quit();
        std::filesystem::remove_all(dir);
    }
    void write(const std::string &name, const char *text) { std::ofstream(dir + "/" + name) << text; }
    // Waits for one more message than `before`, then a little for any more.
    bool one_more(int before) {
        const bool came = wait_until([&] { return looper->count.load() > before; }, 2000ms);
        std::this_thread::sleep_for(50ms);
        return came;
    }
    std::string dir;
    Counter *looper = nullptr;
    int32 watch = -1;
};

TEST_F(FileWatch, EachWayTheFileChangesIsAMessage) {
    const std::string path = dir + "/Tool prefs";
    watch = watch_file(path.c_str(), looper, 'chng');
    ASSERT_GE(watch, 0);

    write("Tool prefs", "one\n");  // created, written
    EXPECT_TRUE(one_more(0)) << "creation";
    int n = looper->count;
    write("Tool prefs.new", "two\n");
    std::this_thread::sleep_for(100ms);  // time for a wrong message to come
    EXPECT_EQ(looper->count.load(), n) << "another file of the directory";
    std::filesystem::rename(dir + "/Tool prefs.new", path);
    EXPECT_TRUE(one_more(n)) << "a new file renamed over it";
    n = looper->count;
    write("Tool prefs", "three\n");
    EXPECT_TRUE(one_more(n)) << "a write in place";
    n = looper->count;
    std::filesystem::remove(path);
    EXPECT_TRUE(one_more(n)) << "removal";

    n = looper->count;
    stop_watching_file(watch);
    watch = -1;
    write("Tool prefs", "four\n");
    std::this_thread::sleep_for(200ms);  // time for a wrong message to come
    EXPECT_EQ(looper->count.load(), n) << "a message after the watch ended";
}

TEST_F(FileWatch, AMissingDirectoryIsNoWatch) {
    EXPECT_EQ(watch_file((dir + "/missing/Tool prefs").c_str(), looper, 'chng'), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(watch_file(nullptr, looper, 'chng'), B_BAD_VALUE);
    EXPECT_EQ(watch_file((dir + "/x").c_str(), nullptr, 'chng'), B_BAD_VALUE);
}

}  // namespace
