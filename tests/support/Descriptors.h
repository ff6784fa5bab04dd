// How many file descriptors the test process has open, for tests that check
// that something leaves none behind.
#pragma once
#include <dirent.h>

namespace halcyra_test {

// The entries of /proc/self/fd, less the one the count itself opens; -1 when
// it cannot be read.
inline int open_descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n - 1;
}

}  // namespace halcyra_test
