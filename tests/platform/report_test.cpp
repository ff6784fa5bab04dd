// Lines of trouble on standard error: the program's name, the text, one line
// per call even from many threads at once; debug lines only with
// HALCYRA_DEBUG=1.
//
// Each case runs in a forked child whose standard error is a pipe, so the
// child reads HALCYRA_DEBUG afresh (the kit reads it once per process).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Invoker.h"
#include "Message.h"
#include "OS.h"
#include "Report.h"
#include "interface/Deliver.h"

namespace {

struct ChildResult {
    std::string err;  // what the child wrote on standard error
    int status = -1;  // as waitpid gives it
    bool timedOut = false;
};

// Runs body in a child with HALCYRA_DEBUG set to debug (unset when NULL) and
// standard error going into a pipe; gives up after ten seconds.
ChildResult run_child(const char *debug, const std::function<void()> &body) {
    ChildResult r;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], STDERR_FILENO) < 0) _exit(90);
        close(fds[1]);
        if (debug)
            setenv("HALCYRA_DEBUG", debug, 1);
        else
            unsetenv("HALCYRA_DEBUG");
        body();
        _exit(0);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, (int)left.count());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the child has closed its end
        r.err.append(buf, (size_t)got);
    }
    close(fds[0]);
    if (r.timedOut) kill(pid, SIGKILL);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

std::string prefix() { return std::string(program_invocation_short_name) + ": "; }

TEST(Report, TroubleIsOneLinePrefixedWithTheProgramsName) {
    ChildResult r = run_child(nullptr, [] {
        errno = EPERM;
        report_trouble("cannot save %s: %s", "settings", "Permission denied");
        // The caller's errno survives the report.
        if (errno != EPERM) _exit(3);
    });
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "errno was changed";
    EXPECT_EQ(r.err, prefix() + "cannot save settings: Permission denied\n");
}

TEST(Report, ALongLineIsCutButStillEndsTheLine) {
    ChildResult r = run_child(nullptr, [] { report_trouble("%s", std::string(5000, 'x').c_str()); });
    ASSERT_FALSE(r.timedOut);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    EXPECT_EQ(r.err.rfind(prefix(), 0), 0u);
    EXPECT_GT(r.err.size(), 1000u);
    EXPECT_LT(r.err.size(), 5000u);
}

TEST(Report, LinesOfManyThreadsNeverInterleave) {
    constexpr int kThreads = 8, kLines = 200;
    ChildResult r = run_child(nullptr, [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; i++) report_trouble("thread %d line %03d %s", t, i, "abcdefghijklmnop");
            });
        for (std::thread &t : threads) t.join();
    });
    ASSERT_FALSE(r.timedOut);
    std::vector<int> seen(kThreads, 0);
    size_t start = 0, lines = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unfinished last line";
        std::string line = r.err.substr(start, end - start);
        int t = -1, i = -1;
        char tail[32] = {};
        std::string body = line.substr(std::min(line.size(), prefix().size()));
        ASSERT_EQ(line.rfind(prefix(), 0), 0u) << line;
        ASSERT_EQ(std::sscanf(body.c_str(), "thread %d line %d %31s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, seen[t]) << line;  // each thread's lines in its own order
        EXPECT_STREQ(tail, "abcdefghijklmnop") << line;
        seen[t] = i + 1;
        lines++;
        start = end + 1;
    }
    EXPECT_EQ(lines, (size_t)kThreads * kLines);
}

TEST(Report, DebugLinesOnlyWithHalcyraDebugSetToOne) {
    struct Case {
        const char *value;  // NULL: not set
        bool shown;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", false}, {"11", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ChildResult r = run_child(c.value, [] {
            report_debug("desktop back end: %s (%s)", "x11 root", "no desktop named");
            report_trouble("after");
        });
        ASSERT_FALSE(r.timedOut);
        std::string debugLine = prefix() + "desktop back end: x11 root (no desktop named)\n";
        EXPECT_EQ(r.err, (c.shown ? debugLine : std::string()) + prefix() + "after\n");
    }
}

TEST(Report, DebugReportsEnabledFollowsTheEnvironment) {
    for (const char *value : {"1", "0"}) {
        ChildResult r = run_child(value, [] { _exit(debug_reports_enabled() ? 1 : 0); });
        ASSERT_FALSE(r.timedOut);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), std::strcmp(value, "1") == 0 ? 1 : 0) << value;
    }
}

// Failures that callers are free to ignore (the program keeps the ids of
// create_sem and spawn_thread without looking) are reported where they
// happen; an invoker without a message has nothing to send and says nothing.
TEST(Report, TheKitReportsWhatItsCallersMayIgnore) {
    struct Case {
        const char *name;
        std::function<void()> act;
        const char *line;  // after the prefix; NULL: nothing
    } cases[] = {
        {"semaphore with a negative count", [] { create_sem(-1, "ccsem"); },
         "cannot create semaphore \"ccsem\": negative count -1\n"},
        {"thread without a function", [] { spawn_thread(nullptr, "shthread", B_NORMAL_PRIORITY, nullptr); },
         "cannot spawn thread \"shthread\": no function to run\n"},
        {"message without a target",
         [] {
             BInvoker invoker(new BMessage('lang'), nullptr);
             platform::invoke_and_report(&invoker, nullptr, "menu item \"Dutch\"");
         },
         "menu item \"Dutch\": its message cannot be delivered: no handler to deliver to\n"},
        {"invoker without a message",
         [] {
             BInvoker invoker;
             platform::invoke_and_report(&invoker, nullptr, "button \"OK\"");
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_child(nullptr, c.act);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.err, c.line ? prefix() + c.line : std::string());
    }
}

// Bytes from outside made printable: control characters (C0, DEL, C1 raw
// or UTF-8 encoded) and bytes that are not UTF-8 are escaped; the escape
// character itself is too; text is kept.
TEST(Report, PrintableEscapesWhatATerminalWouldObey) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain :0.1 text", "plain :0.1 text"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {"two\nlines\r", "two\\x0alines\\x0d"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x80\xa6", "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6"},  // UTF-8 is kept
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},  // C1 CSI, UTF-8 encoded
        {"\x9b"
         "2J",
         "\\x9b2J"},                 // C1 CSI, raw
        {"\xff\xfe", "\\xff\\xfe"},  // not UTF-8
        {"\xc0\xaf", "\\xc0\\xaf"},  // overlong
        {"\xe2\x80", "\\xe2\\x80"},  // cut short
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto &c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

}  // namespace
