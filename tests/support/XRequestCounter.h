// Counting the X requests a client makes, from the server's side of the
// wire: a proxy on a display number of its own forwards every connection to
// the real server's socket and parses the client's byte stream (the setup
// block, then each request's length field, BIG-REQUESTS included), so the
// count is what the server receives, whatever library the client uses and
// whatever it batches.
//
// Header-only; Linux unix sockets.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halcyra_test {

class XRequestCounter {
public:
    // serverDisplay: ":N" of a local server.
    explicit XRequestCounter(const std::string &serverDisplay) {
        if (serverDisplay.size() < 2 || serverDisplay[0] != ':') return;
        fServerPath = "/tmp/.X11-unix/X" + serverDisplay.substr(1);
        // A display number no server uses: claimed with its lock file, as
        // X servers claim theirs.
        for (int n = 600; n < 700 && fListen < 0; n++) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) continue;
            std::string pid = std::to_string(getpid()) + "\n";
            if (write(fd, pid.data(), pid.size()) < 0) {
            }
            close(fd);
            std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(s, 16) == 0) {
                fListen = s;
                fLock = lock;
                fPath = path;
                fDisplay = ":" + std::to_string(n);
            } else {
                if (s >= 0) close(s);
                unlink(lock.c_str());
            }
        }
        if (fListen < 0) return;
        if (pipe2(fWake, O_CLOEXEC) != 0) return;
        fThread = std::thread([this] { Run(); });
    }
    ~XRequestCounter() {
        if (fThread.joinable()) {
            char c = 0;
            if (write(fWake[1], &c, 1) < 0) {
            }
            fThread.join();
        }
        for (Link &l : fLinks) {
            close(l.client);
            close(l.server);
        }
        if (fWake[0] >= 0) close(fWake[0]);
        if (fWake[1] >= 0) close(fWake[1]);
        if (fListen >= 0) {
            close(fListen);
            unlink(fPath.c_str());
            unlink(fLock.c_str());
        }
    }
    XRequestCounter(const XRequestCounter &) = delete;
    XRequestCounter &operator=(const XRequestCounter &) = delete;

    bool ok() const { return fThread.joinable(); }
    // The display name clients use to go through the proxy.
    const std::string &display() const { return fDisplay; }
    // Requests received so far, over every connection.
    uint64_t Requests() const { return fRequests.load(); }
    // Per connection, in the order they were opened.
    std::vector<uint64_t> PerConnection() const {
        std::lock_guard<std::mutex> lock(fMutex);
        return fPerConnection;
    }

private:
    struct Parser {
        // Bytes of the current unit (setup block or request) still to skip,
        // and the header bytes gathered while its length is unknown.
        bool setupDone = false;
        bool big = false;  // byte order of the client: 'B' most significant first
        size_t skip = 0;
        std::vector<uint8_t> head;
    };
    struct Link {
        int client, server;
        size_t index;
        Parser parser;
    };

    std::string fServerPath, fPath, fLock, fDisplay;
    int fListen = -1;
    int fWake[2] = {-1, -1};
    std::thread fThread;
    std::vector<Link> fLinks;
    std::atomic<uint64_t> fRequests{0};
    mutable std::mutex fMutex;
    std::vector<uint64_t> fPerConnection;

    uint32_t Get16(const Parser &p, size_t at) const {
        return p.big ? (uint32_t)(p.head[at] << 8 | p.head[at + 1]) : (uint32_t)(p.head[at + 1] << 8 | p.head[at]);
    }
    uint32_t Get32(const Parser &p, size_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            uint32_t b = p.head[at + (p.big ? (size_t)i : (size_t)(3 - i))];
            v = v << 8 | b;
        }
        return v;
    }

    void Count(Link &l) {
        fRequests++;
        std::lock_guard<std::mutex> lock(fMutex);
        fPerConnection[l.index]++;
    }

    // Feeds the client's bytes to the parser.
    void Parse(Link &l, const uint8_t *data, size_t n) {
        Parser &p = l.parser;
        while (n > 0) {
            if (p.skip > 0) {
                size_t k = std::min(p.skip, n);
                p.skip -= k;
                data += k;
                n -= k;
                continue;
            }
            p.head.push_back(*data++);
            n--;
            if (!p.setupDone) {
                if (p.head.size() < 12) continue;
                p.big = p.head[0] == 'B';
                uint32_t name = Get16(p, 6), auth = Get16(p, 8);
                p.skip = ((name + 3) & ~3u) + ((auth + 3) & ~3u);
                p.setupDone = true;
                p.head.clear();
                continue;
            }
            if (p.head.size() < 4) continue;
            uint32_t length = Get16(p, 2);
            size_t headerSize = 4;
            if (length == 0) {  // BIG-REQUESTS: the length follows
                if (p.head.size() < 8) continue;
                length = Get32(p, 4);
                headerSize = 8;
            }
            size_t total = (size_t)length * 4;
            p.skip = total > headerSize ? total - headerSize : 0;
            p.head.clear();
            Count(l);
        }
    }

    void Accept() {
        int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", fServerPath.c_str());
        if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (s >= 0) close(s);
            close(c);
            return;
        }
        std::lock_guard<std::mutex> lock(fMutex);
        fLinks.push_back(Link{c, s, fPerConnection.size(), {}});
        fPerConnection.push_back(0);
    }

    static bool SendAll(int fd, const uint8_t *data, size_t n) {
        while (n > 0) {
            ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            n -= (size_t)w;
        }
        return true;
    }

    void Run() {
        std::vector<uint8_t> buf(1 << 16);
        for (;;) {
            std::vector<pollfd> fds = {{fWake[0], POLLIN, 0}, {fListen, POLLIN, 0}};
            for (const Link &l : fLinks) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) Accept();
            std::vector<size_t> closed;
            for (size_t i = 0; i < fLinks.size() && 2 + 2 * i + 1 < fds.size(); i++) {
                Link &l = fLinks[i];
                bool ok = true;
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t r = recv(l.client, buf.data(), buf.size(), 0);
                    if (r <= 0)
                        ok = false;
                    else {
                        Parse(l, buf.data(), (size_t)r);
                        ok = SendAll(l.server, buf.data(), (size_t)r);
                    }
                }
                if (ok && (fds[2 + 2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t r = recv(l.server, buf.data(), buf.size(), 0);
                    ok = r > 0 && SendAll(l.client, buf.data(), (size_t)r);
                }
                if (!ok) closed.push_back(i);
            }
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
                close(fLinks[*it].client);
                close(fLinks[*it].server);
                fLinks.erase(fLinks.begin() + (long)*it);
            }
        }
    }
};

}  // namespace halcyra_test
