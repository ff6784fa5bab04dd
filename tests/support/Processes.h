// Processes seen through /proc, for tests and benchmarks: whether one is
// still running, its command name and CPU time, which ones carry a given
// environment entry (the helpers a session's bus or compositor started,
// which are not our children), and stopping those within a bound.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Signals.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// How soon a program at rest (its window shown) has ended after it was told
// to quit (SIGTERM, a lost X server): nothing it does then waits on a
// timeout. The sanitizers slow its shutdown down several times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kQuitAtRestBound{5000};
#else
constexpr std::chrono::milliseconds kQuitAtRestBound{1000};
#endif
// How long a program told to quit may take before a test calls it hung. A
// quit during the start comes after the start's own work, which a loaded
// machine stretches without bound: how fast that is, is no test's business.
constexpr std::chrono::milliseconds kEndBound{20000};

// "" when it cannot be read: a process that ends while its file is read
// makes the read fail (ESRCH), which libstdc++'s stream throws.
inline std::string read_proc_file(pid_t pid, const char *name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &) {
        return "";
    }
}

// Running or stopped: neither gone nor a zombie waiting for its parent.
inline bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    std::string stat = read_proc_file(pid, "stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

// Its command name (/proc/PID/comm), "" when it is gone.
inline std::string process_comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// The names of a process's threads (/proc/PID/task/TID/comm).
inline std::set<std::string> thread_names(pid_t pid) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

// How often the first thread of pid named name has been switched off its
// CPU so far (voluntary and not, /proc/PID/task/TID/status); a thread whose
// count stands still is blocked. With voluntaryOnly, only the times it gave
// up the CPU of its own accord: how often it waited, which other processes'
// load does not change (it only adds preemptions). -1 when there is no such
// thread.
inline long thread_switches(pid_t pid, const std::string &name, bool voluntaryOnly = false) {
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);)
            if (voluntaryOnly ? line.rfind("voluntary_ctxt_switches:", 0) == 0
                              : line.find("ctxt_switches:") != std::string::npos)
                switches += std::atol(line.c_str() + line.find(':') + 1);
        return switches;
    }
    return -1;
}

// utime + stime of a process (and, with children, of its reaped children),
// in seconds, from /proc/PID/stat; -1 when it cannot be read.
inline double process_cpu_seconds(pid_t pid, bool children = false) {
    std::string line = read_proc_file(pid, "stat");
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // After the name: state is field 3; utime 14, stime 15, cutime 16,
    // cstime 17 (numbered from 1, the pid).
    if (f.size() < 15) return -1;
    double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    if (children) ticks += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
    return ticks / (double)sysconf(_SC_CLK_TCK);
}

// Time all threads of a process have run so far, in seconds: the sum of
// their schedstat (nanoseconds on a CPU), finer than clock ticks; -1 when it
// is not running.
inline double process_run_seconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(dir.c_str());
    if (!tasks) return -1;
    double ns = 0;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + entry->d_name + "/schedstat");
        double t = 0;
        if (in >> t) ns += t;
    }
    closedir(tasks);
    return ns / 1e9;
}

// Each thread of a process: its name and how often it has given up the CPU
// of its own accord (voluntary_ctxt_switches in /proc/PID/task/TID/status),
// which is how often it was woken from a wait.
struct ThreadSwitches {
    std::string name;
    long voluntary = 0;
};
inline std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid) {
    std::map<pid_t, ThreadSwitches> out;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadSwitches t;
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, t.name);
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atol(line.c_str() + 24);
        out[(pid_t)std::atol(task.path().filename().c_str())] = t;
    }
    return out;
}

// Whether the NUL-separated environment block holds entry ("NAME=value")
// as one whole entry.
inline bool environ_holds(const std::string &block, const std::string &entry) {
    size_t at = 0;
    while (at < block.size()) {
        size_t nul = block.find('\0', at);
        if (nul == std::string::npos) nul = block.size();
        if (block.compare(at, nul - at, entry) == 0) return true;
        at = nul + 1;
    }
    return false;
}

// The pids (not this process) whose environment holds entry ("NAME=value").
// Zombies are among them unless aliveOnly.
inline std::vector<pid_t> processes_with_env(const std::string &entry, bool aliveOnly = false) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (dirent *d = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (!end || *end || pid <= 0 || pid == getpid()) continue;
        if (aliveOnly && !process_alive((pid_t)pid)) continue;
        if (environ_holds(read_proc_file((pid_t)pid, "environ"), entry)) found.push_back((pid_t)pid);
    }
    closedir(proc);
    return found;
}

// Stops processes that are not our children (their parent reaps them, so
// their end is seen in /proc): SIGCONT for one a test stopped, SIGTERM, a
// grace period, then SIGKILL for those left and as long again.
inline void stop_processes(const std::vector<pid_t> &pids,
                           std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    if (pids.empty()) return;
    for (pid_t pid : pids) {
        signal_process(pid, SIGCONT);
        signal_process(pid, SIGTERM);
    }
    auto gone = [&] {
        for (pid_t pid : pids)
            if (process_alive(pid)) return false;
        return true;
    };
    if (wait_until(gone, grace)) return;
    for (pid_t pid : pids)
        if (process_alive(pid)) signal_process(pid, SIGKILL);
    wait_until(gone, grace);
}

// Ends every process whose environment holds entry: SIGTERM, then SIGKILL
// for those left after grace. Children of ours are reaped.
inline void stop_processes_with_env(const std::string &entry,
                                    std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    std::vector<pid_t> pids = processes_with_env(entry);
    if (pids.empty()) return;
    for (pid_t p : pids) signal_process(p, SIGTERM);
    auto reap = [] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    };
    wait_until(
        [&] {
            reap();
            return processes_with_env(entry).empty();
        },
        grace);
    for (pid_t p : processes_with_env(entry)) signal_process(p, SIGKILL);
    wait_until(
        [&] {
            reap();
            return processes_with_env(entry).empty();
        },
        grace);
}

}  // namespace halcyra_test
