// One instance per compositor and user. The instance holds a lock on a file
// in $XDG_RUNTIME_DIR named after the application's signature and the
// Wayland display, and listens on a Unix socket beside it; the kernel gives
// the lock up the moment the process ends, however it ended. A second start
// of the same user finds the lock held and sends a line on the socket,
// "activate" and the launcher's XDG_ACTIVATION_TOKEN if it was given one, on
// which the instance brings its front window forward through
// xdg_activation_v1 (a token of the launcher's is what compositors raise a
// window for). Another user cannot reach this compositor's socket, nor this
// runtime directory; the socket answers only peers of our own user id.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Report.h"
#include "display/wayland/PresenterImpl.h"
#include "x11/Names.h"

namespace platform {

namespace {

constexpr char kActivate[] = "activate";

// FNV-1a: the same name from every build of the program.
uint64_t name_hash(const std::string &text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A token as compositors make them: printable, no blanks, not too long.
bool plausible_token(const std::string &token) {
    if (token.empty() || token.size() > 256) return false;
    for (unsigned char c : token)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

sockaddr_un socket_address(const std::string &path, socklen_t *length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

}  // namespace

Result<Presenter::InstanceClaim> WaylandPresenter::Impl::ClaimInstance(const std::string &signature, bool activate) {
    using Held = InstanceClaim::Held;
    const std::string name = instance_name(signature, (unsigned long)getuid(), 0);
    if (name.empty()) return Failure{"the application has no signature to name its instance by"};
    if (instanceLock >= 0) return InstanceClaim{};  // asked twice
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return Failure{"XDG_RUNTIME_DIR is not set to a directory"};
    const char *socketName = options.display ? options.display : std::getenv("WAYLAND_DISPLAY");
    std::string displayName = socketName && *socketName ? socketName : "wayland-0";
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, "%016llx", (unsigned long long)name_hash(name + "\n" + displayName));
    const std::string base = std::string(runtime) + "/halcyra-instance-" + hashed;
    const std::string lockPath = base + ".lock", socketPath = base + ".socket";
    if (socketPath.size() >= sizeof(sockaddr_un::sun_path))
        return Failure{"the runtime directory's path is too long for the instance's socket"};

    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return Failure{"cannot open " + lockPath + ": " + std::strerror(errno)};
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        // Ours: a socket left by an instance that crashed is replaced.
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        socklen_t length;
        sockaddr_un address = socket_address(socketPath, &length);
        unlink(socketPath.c_str());
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            listen(listener, 4) != 0) {
            std::string why = std::strerror(errno);
            if (listener >= 0) close(listener);
            close(lock);
            return Failure{"cannot listen on " + socketPath + ": " + why};
        }
        instanceLock = lock;
        instanceSocket = listener;
        instanceSocketPath = socketPath;
        thread.Wake();  // the listener joins the next poll
        report_debug("holding %s: one instance on %s", lockPath.c_str(), displayName.c_str());
        return InstanceClaim{};
    }
    int error = errno;
    close(lock);
    if (error != EWOULDBLOCK) return Failure{"cannot lock " + lockPath + ": " + std::strerror(error)};
    if (!activate) return InstanceClaim{Held::ByThisUser, {}};
    // The holder may be starting still: its socket comes a moment after its
    // lock.
    std::string line = kActivate;
    if (const char *token = std::getenv("XDG_ACTIVATION_TOKEN"); token && plausible_token(token))
        line += std::string(" ") + token;
    line += "\n";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        sockaddr_un address = socket_address(socketPath, &length);
        bool sent = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                    send(fd, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t)line.size();
        if (fd >= 0) close(fd);
        if (sent) return InstanceClaim{Held::ByThisUser, {}};
        if (std::chrono::steady_clock::now() >= end)
            return Failure{"the running instance holds " + lockPath + " but does not answer on its socket"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WaylandPresenter::Impl::TakeInstanceRequest() {
    int fd = accept4(instanceSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);
        return;
    }
    // The line is sent at once after the connection; a peer that sends
    // nothing is given 200 ms.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (line.find('\n') == std::string::npos && line.size() < 512) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, (size_t)n);
    }
    close(fd);
    line = line.substr(0, line.find('\n'));
    if (line.rfind(kActivate, 0) != 0) return;
    std::string token = line.size() > sizeof kActivate ? line.substr(sizeof kActivate) : "";
    if (!token.empty() && !plausible_token(token)) token.clear();
    report_debug("another start asked this instance to come to the front%s", token.empty() ? "" : ", with a token");
    ActivateFront(token);
}

void WaylandPresenter::Impl::DropInstance() {
    if (instanceSocket >= 0) {
        close(instanceSocket);
        unlink(instanceSocketPath.c_str());
    }
    if (instanceLock >= 0) close(instanceLock);
    instanceSocket = instanceLock = -1;
}

}  // namespace platform
