// Signals one process that a test started. kill() with 0 or a negative pid
// signals a whole process group or, as root, every process on the machine;
// a pid that a failed start left at -1 or 0 must never get there.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

inline int signal_process(pid_t pid, int sig) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(pid, sig);
}
