// Signals one process that a test started. kill() with 0 or a negative pid
// signals a whole process group or, as root, every process on the machine;
// a pid that a failed start left at -1 or 0 must never get there.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

inline int signal_process(pid_t pid, int sig) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(pid, sig);
}

// Stops a process with SIGSTOP and waits (at most timeout) until it is
// stopped: kill() returns before the process has stopped, and one still
// running on another CPU may yet act. False when it did not stop in time.
inline bool stop_process_now(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    if (signal_process(pid, SIGSTOP) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The state follows the command's name in parentheses, which may
        // itself hold spaces and parentheses.
        // A process that ends while its file is read makes the read fail
        // (ESRCH), which libstdc++'s stream throws: it did not stop.
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        try {
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure &) {
            return false;
        }
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
