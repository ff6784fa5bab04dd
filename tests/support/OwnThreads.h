// The threads of the test program itself as the kernel sees them
// (/proc/self/task), for a test that waits for one of its threads to block
// inside a call, to wake and wait again, or to end:
//
//   pid_t tid = halcyra_test::own_tid();  // on the thread to watch
//   ASSERT_TRUE(halcyra_test::wait_until([&] { return halcyra_test::task_state(tid) == 'S'; }));
//
// A thread that is asleep ('S') is inside a blocking call: a wait on a
// futex, a poll, a read. A thread that gives up its CPU to wait counts one
// more voluntary switch each time.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace halcyra_test {

// The kernel's id of the calling thread.
inline pid_t own_tid() { return (pid_t)syscall(SYS_gettid); }

// The state letter of the program's thread tid (/proc/self/task/TID/stat:
// 'R' running, 'S' asleep in a call, 'D', 'T', 'Z'...); 0 once it is gone.
inline char task_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');  // the name may hold anything
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// One thread of the program: its id, state letter and voluntary switches.
struct OwnThread {
    pid_t tid = 0;
    char state = 0;
    long voluntary = 0;
};

// The program's threads named name (/proc/self/task/TID/comm, at most 15
// characters), in no particular order.
inline std::vector<OwnThread> own_threads(const std::string &name) {
    std::vector<OwnThread> found;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string n;
        if (!std::getline(comm, n) || n != name) continue;
        OwnThread t;
        t.tid = (pid_t)std::atol(entry->d_name);
        t.state = task_state(t.tid);
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atol(line.c_str() + 24);
        if (t.state != 0) found.push_back(t);
    }
    closedir(tasks);
    return found;
}

}  // namespace halcyra_test
