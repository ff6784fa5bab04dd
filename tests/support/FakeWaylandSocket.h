// A Wayland display socket made by the test, in a runtime directory of its
// own: it accepts connections and then either never answers (a hung
// compositor) or closes them at once.
//
//   FakeWaylandSocket silent;
//   setenv("XDG_RUNTIME_DIR", silent.runtimeDir().c_str(), 1);
//   setenv("WAYLAND_DISPLAY", silent.name().c_str(), 1);
//
// The directory, the socket and every connection it took are removed, and
// its thread joined, when it goes out of scope. Header-only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace halcyra_test {

class FakeWaylandSocket {
public:
    enum class Behaviour { Silent, Closes };

    explicit FakeWaylandSocket(Behaviour behaviour = Behaviour::Silent) : fBehaviour(behaviour) {
        char tmpl[] = "/tmp/halcyra-wayland-XXXXXX";
        if (!mkdtemp(tmpl) || pipe2(fStop, O_CLOEXEC) != 0) return;
        fDir = tmpl;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", fDir.c_str(), fName.c_str());
        if (s >= 0 && bind(s, (sockaddr *)&addr, sizeof addr) == 0 && listen(s, 16) == 0) {
            fListen = s;
            fAcceptor = std::thread([this] { Accept(); });
        } else if (s >= 0) {
            close(s);
        }
    }
    ~FakeWaylandSocket() {
        if (fStop[1] >= 0) {
            char c = 'x';
            ssize_t n = write(fStop[1], &c, 1);
            (void)n;
        }
        if (fAcceptor.joinable()) fAcceptor.join();
        for (int fd : fClients) close(fd);
        if (fListen >= 0) close(fListen);
        for (int fd : fStop)
            if (fd >= 0) close(fd);
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
    FakeWaylandSocket(const FakeWaylandSocket &) = delete;
    FakeWaylandSocket &operator=(const FakeWaylandSocket &) = delete;

    bool ok() const { return fListen >= 0; }
    // As XDG_RUNTIME_DIR and WAYLAND_DISPLAY name it.
    const std::string &runtimeDir() const { return fDir; }
    const std::string &name() const { return fName; }
    std::string path() const { return fDir + "/" + fName; }
    int Accepted() const { return fAccepted.load(); }
    // The accepted connections it holds open: descriptors of this process.
    int Held() const { return fHeld.load(); }

private:
    void Accept() {
        for (;;) {
            pollfd p[2] = {{fListen, POLLIN, 0}, {fStop[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            fAccepted.fetch_add(1);
            if (fBehaviour == Behaviour::Closes)
                close(c);
            else {
                fClients.push_back(c);  // held, never read, never answered
                fHeld.fetch_add(1);
            }
        }
    }

    Behaviour fBehaviour;
    std::string fDir;
    const std::string fName = "wayland-silent";
    int fListen = -1;
    int fStop[2] = {-1, -1};
    std::atomic<int> fAccepted{0};
    std::atomic<int> fHeld{0};
    std::thread fAcceptor;
    std::vector<int> fClients;  // the acceptor's until it is joined
};

}  // namespace halcyra_test
