// Standard error, captured: the one way the tests read what the code under
// test says there.
//
//   halcyra_test::StderrCapture err;
//   report_trouble("...");
//   EXPECT_NE(err.Text().find("..."), std::string::npos);  // so far, still capturing
//   std::string all = err.Take();                          // ends the capture
//
// File descriptor 2 itself goes to a memory file, so what a child process
// forked meanwhile or a library writing to the descriptor says is caught
// too. Captures do not nest; the destructor ends one still running.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace halcyra_test {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        fd_ = memfd_create("stderr", MFD_CLOEXEC);
        saved_ = dup(STDERR_FILENO);
        if (fd_ >= 0 && saved_ >= 0) dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() {
        End();
        if (fd_ >= 0) close(fd_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // What was written so far.
    std::string Text() const {
        std::fflush(stderr);
        std::string all;
        if (fd_ < 0) return all;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n <= 0) break;
            all.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return all;
    }

    // Ends the capture (standard error is the test's own again, and the
    // capture holds no descriptor any more) and gives what was written.
    std::string Take() {
        std::string all = Text();
        End();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return all;
    }

private:
    void End() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    int fd_ = -1;
    int saved_ = -1;
};

}  // namespace halcyra_test
