// The command line of the real binary, without a display: what --help,
// --version and anything else print, where, and the exit status; and that
// the manual page says what --help says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Xvfb.h"

namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when it did not end in time
    std::string out, err;
};

// Runs the binary with args, DISPLAY unset, and collects both streams.
Outcome run(const std::vector<std::string> &args) {
    Outcome o;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return o;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return o;
    }
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>(HALCYRA_BINARY)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? o.out : o.err).append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    o.status = halcyra_test::wait_process(pid, std::chrono::milliseconds(2000));
    if (o.status == -1) halcyra_test::stop_process(pid);
    return o;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The version in the project's CMakeLists.txt, where the build takes it from.
std::string project_version() {
    std::smatch m;
    std::string cmake = slurp(HALCYRA_SOURCE_DIR "/CMakeLists.txt");
    if (std::regex_search(cmake, m, std::regex(R"(project\(halcyra VERSION ([0-9.]+))"))) return m[1];
    return "";
}

TEST(Options, VersionAndHelpOnStandardOutput) {
    std::string version = project_version();
    ASSERT_FALSE(version.empty());
    Outcome v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Halcyra " + version + "\n");
    EXPECT_EQ(v.err, "");

    Outcome h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("Usage: halcyra [--help | --version]\n", 0), 0u) << h.out;
    EXPECT_NE(h.out.find("--version"), std::string::npos);
    EXPECT_NE(h.out.find("HALCYRA_SCALE"), std::string::npos);
    EXPECT_EQ(h.err, "");

    // The first argument decides.
    Outcome first = run({"--version", "--bogus"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, v.out);
}

TEST(Options, AnythingElseIsOneLineAndTheUsageOnStandardError) {
    std::string usage = run({"--help"}).out;
    ASSERT_FALSE(usage.empty());
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--bogus"}, "halcyra: unknown option '--bogus'\n"},
        {{"-h"}, "halcyra: unknown option '-h'\n"},
        {{"--help=x"}, "halcyra: unknown option '--help=x'\n"},
        {{"settings.txt"}, "halcyra: unexpected argument 'settings.txt'\n"},
        {{""}, "halcyra: unexpected argument ''\n"},
        {{"--bogus", "--help"}, "halcyra: unknown option '--bogus'\n"},
    };
    for (const Case &c : cases) {
        Outcome o = run(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.line + usage);
    }
}

TEST(Options, WithoutOptionsItStillNeedsADisplay) {
    Outcome o = run({});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot open display"), std::string::npos) << o.err;
}

// The manual page (as the build makes it) names the version --version
// prints and every option --help lists.
TEST(Options, ManualPageAgreesWithHelp) {
    std::string page = slurp(HALCYRA_BUILD_DIR "/data/halcyra.1");
    if (page.empty()) GTEST_SKIP() << "the build made no manual page";
    std::string version = run({"--version"}).out;
    ASSERT_FALSE(version.empty());
    version.pop_back();
    EXPECT_NE(page.find("\"" + version + "\""), std::string::npos) << version;
    std::string usage = run({"--help"}).out;
    std::regex option(R"(^  (--[a-z]+) )", std::regex::multiline);
    int found = 0;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        std::string roff = ".B \\-\\-" + (*it)[1].str().substr(2) + "\n";
        EXPECT_NE(page.find(roff), std::string::npos) << roff;
        found++;
    }
    EXPECT_EQ(found, 2);
    for (const char *topic : {"HALCYRA_SCALE", "GDK_SCALE", "Xft.dpi", "Halcyra is already running on this display"})
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
}

}  // namespace
