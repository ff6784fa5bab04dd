// A listening X display socket made by the test: it accepts connections and
// either never answers (a hung server) or, once Open() is called, relays
// each of them to a real X server (a server that is slow to answer at
// first).
//
// It takes a free display number of its own: the lock file /tmp/.X<n>-lock
// that X servers respect, and the abstract socket "/tmp/.X11-unix/X<n>",
// which Xlib tries first for ":<n>". Everything it made is removed, and its
// threads joined, when it goes out of scope.
//
// Header-only.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halcyra_test {

class FakeXSocket {
public:
    // relayTo: the real server's display number, or -1 for a silent one.
    explicit FakeXSocket(int relayTo = -1) : fTarget(relayTo) {
        if (pipe2(fStop, O_CLOEXEC) != 0) return;
        for (int n = 600 + (int)(getpid() % 300); n < 1200 && fNumber < 0; n++) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) continue;
            char pid[16];
            int len = std::snprintf(pid, sizeof pid, "%10d\n", (int)getpid());
            bool written = write(fd, pid, (size_t)len) == len;
            close(fd);
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (written && s >= 0 && bind(s, (sockaddr *)&addr, size) == 0 && listen(s, 16) == 0) {
                fListen = s;
                fNumber = n;
                fLock = lock;
            } else {
                if (s >= 0) close(s);
                unlink(lock.c_str());
            }
        }
        if (fNumber >= 0) fAcceptor = std::thread([this] { Accept(); });
    }
    ~FakeXSocket() {
        fStopping.store(true);
        if (fStop[1] >= 0) {
            char c = 'x';
            ssize_t n = write(fStop[1], &c, 1);
            (void)n;
        }
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fOpen = true;  // wakes the held connections, which see fStopping
        }
        fCv.notify_all();
        if (fAcceptor.joinable()) fAcceptor.join();
        for (std::thread &t : fRelays) t.join();
        for (int fd : fClients) close(fd);
        if (fListen >= 0) close(fListen);
        if (!fLock.empty()) unlink(fLock.c_str());
        for (int fd : fStop)
            if (fd >= 0) close(fd);
    }
    FakeXSocket(const FakeXSocket &) = delete;
    FakeXSocket &operator=(const FakeXSocket &) = delete;

    bool ok() const { return fNumber >= 0; }
    std::string display() const { return ":" + std::to_string(fNumber); }
    int Accepted() const { return fAccepted.load(); }

    // From now on the connections are relayed to the real server.
    void Open() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fOpen = true;
        }
        fCv.notify_all();
    }

private:
    void Accept() {
        for (;;) {
            pollfd p[2] = {{fListen, POLLIN, 0}, {fStop[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents || fStopping.load()) return;
            int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            fClients.push_back(c);
            fAccepted.fetch_add(1);
            if (fTarget >= 0) fRelays.emplace_back([this, c] { Relay(c); });
        }
    }

    void Relay(int client) {
        {
            std::unique_lock<std::mutex> lock(fMutex);
            fCv.wait(lock, [&] { return fOpen; });
        }
        if (fStopping.load()) return;
        int up = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", fTarget);
        if (up < 0 || connect(up, (sockaddr *)&addr, sizeof addr) != 0) {
            if (up >= 0) close(up);
            shutdown(client, SHUT_RDWR);
            return;
        }
        char buf[65536];
        for (bool open = true; open;) {
            pollfd p[3] = {{client, POLLIN, 0}, {up, POLLIN, 0}, {fStop[0], POLLIN, 0}};
            if (poll(p, 3, -1) < 0) continue;
            if (p[2].revents) break;
            for (int i = 0; i < 2 && open; i++) {
                if (!p[i].revents) continue;
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    open = false;
                    break;
                }
                for (ssize_t done = 0; done < n && open;) {
                    ssize_t w = send(p[1 - i].fd, buf + done, (size_t)(n - done), MSG_NOSIGNAL);
                    if (w <= 0)
                        open = false;
                    else
                        done += w;
                }
            }
        }
        shutdown(client, SHUT_RDWR);
        close(up);
    }

    int fTarget;
    int fNumber = -1;
    int fListen = -1;
    int fStop[2] = {-1, -1};
    std::string fLock;
    std::atomic<bool> fStopping{false};
    std::atomic<int> fAccepted{0};
    std::mutex fMutex;
    std::condition_variable fCv;
    bool fOpen = false;
    std::thread fAcceptor;
    std::vector<std::thread> fRelays;  // the acceptor's until it is joined
    std::vector<int> fClients;         // the acceptor's until it is joined
};

}  // namespace halcyra_test
