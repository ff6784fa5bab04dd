// File watches on inotify: one descriptor and one event thread per watch,
// the file's directory watched for the events a save, a write in place, a
// creation or a removal of the file's name brings.
#include <FileWatch.h>

#include <Looper.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/EventThread.h"

namespace {

struct Watch {
    int fd = -1;
    std::string leaf;
    BLooper *target = nullptr;
    uint32 what = 0;
    platform::EventThread thread{"file watch"};
    ~Watch() {
        thread.Stop();
        if (fd >= 0) close(fd);
    }
};

std::mutex watchesLock;
std::map<int32, std::unique_ptr<Watch>> watches;
int32 nextWatch = 0;

// Reads what inotify has; true when one of the events names the file.
bool names_the_file(Watch &w) {
    alignas(inotify_event) char buf[4096];
    bool hit = false;
    for (;;) {
        const ssize_t got = read(w.fd, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            if (e->len > 0 && w.leaf == e->name) hit = true;
            // The directory itself went: nothing more will come.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) hit = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return hit;
}

}  // namespace

int32 watch_file(const char *path, BLooper *target, uint32 what) {
    if (path == nullptr || target == nullptr) return B_BAD_VALUE;
    const std::string p = path;
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    auto w = std::make_unique<Watch>();
    w->leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    w->target = target;
    w->what = what;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0) return errno == ENOMEM ? static_cast<int32>(B_NO_MEMORY) : static_cast<int32>(B_ERROR);
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                          IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(w->fd, dir.c_str(), mask) < 0)
        return errno == ENOENT ? static_cast<int32>(B_ENTRY_NOT_FOUND) : static_cast<int32>(B_ERROR);
    Watch *raw = w.get();
    const bool started =
        raw->thread.Start({.prepare =
                               [raw](platform::EventThread::Poll &poll) {
                                   poll.fds.push_back({raw->fd, POLLIN, 0});
                                   return true;
                               },
                           .dispatch =
                               [raw](const platform::EventThread::Poll &poll) {
                                   if (!poll.fds.empty() && (poll.fds[0].revents & POLLIN) && names_the_file(*raw))
                                       raw->target->PostMessage(raw->what);
                                   return true;
                               },
                           .ended = nullptr});
    if (!started) return B_ERROR;
    std::lock_guard<std::mutex> lock(watchesLock);
    const int32 id = nextWatch++;
    watches[id] = std::move(w);
    return id;
}

void stop_watching_file(int32 watch) {
    std::unique_ptr<Watch> w;
    {
        std::lock_guard<std::mutex> lock(watchesLock);
        auto it = watches.find(watch);
        if (it == watches.end()) return;
        w = std::move(it->second);
        watches.erase(it);
    }
    // Stops and joins the thread, so no message of it comes after this.
    w.reset();
}
