// How often a process wakes: the voluntary context switches of all its
// threads (a thread that sleeps and is woken again counts one), from
// /proc/PID/task/TID/status, with each thread's name, so that a figure can
// say which thread woke.
//
//   Wakeups w0 = wakeups_of(pid);
//   sleep(30);
//   Wakeups w1 = wakeups_of(pid);
//   double perSecond = w1.Since(w0) / 30.0;
//   std::string who = w1.ByName(w0, 30.0);   // "gdbus 0.03/s, plasma 0/s"
#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace halcyra_bench {

struct Wakeups {
    struct Thread {
        std::string name;
        long voluntary = 0;
    };
    std::map<pid_t, Thread> threads;

    // The switches since an earlier look (threads that started since count
    // all of theirs; threads that ended count none).
    long Since(const Wakeups &before) const {
        long n = 0;
        for (const auto &[tid, t] : threads) {
            auto was = before.threads.find(tid);
            n += t.voluntary - (was == before.threads.end() ? 0 : was->second.voluntary);
        }
        return n;
    }

    // Since an earlier look, a second, thread name by thread name.
    std::string ByName(const Wakeups &before, double seconds) const {
        std::map<std::string, long> by;
        for (const auto &[tid, t] : threads) {
            auto was = before.threads.find(tid);
            by[t.name] += t.voluntary - (was == before.threads.end() ? 0 : was->second.voluntary);
        }
        std::string out;
        for (const auto &[name, n] : by) {
            char item[128];
            std::snprintf(item, sizeof item, "%s%s %.2f/s", out.empty() ? "" : ", ", name.c_str(), n / seconds);
            out += item;
        }
        return out;
    }
};

inline Wakeups wakeups_of(pid_t pid) {
    Wakeups w;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(dir.c_str());
    if (!tasks) return w;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        Wakeups::Thread t;
        std::string task = dir + "/" + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::getline(comm, t.name);
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atol(line.c_str() + 24);
        w.threads[(pid_t)std::atol(entry->d_name)] = t;
    }
    closedir(tasks);
    return w;
}

}  // namespace halcyra_bench
