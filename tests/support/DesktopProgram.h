// The real program on a display of the test's choosing (a server of
// tests/support/Xvfb.h, or a proxy in front of one), with the environment
// the test gives and its standard error kept in a file, for the tests and
// benchmarks of how it holds the desktop: reading the root's properties and
// the program's own CPU time.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/HalcyraSession.h"
#include "support/Processes.h"
#include "support/Xvfb.h"

namespace halcyra_test {

// The pixmap a root property names, 0 for none.
inline Pixmap root_pixmap_property(Display *dpy, const char *name) {
    Atom prop = XInternAtom(dpy, name, False), type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    Pixmap pm = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_PIXMAP && data)
        pm = (Pixmap) * reinterpret_cast<unsigned long *>(data);
    if (data) XFree(data);
    return pm;
}

class DesktopProgram {
public:
    // display: where the program shows itself; env: more variables (NAME to
    // unset, NAME=VALUE to set). The clock is fixed by faketime as in
    // HalcyraSession.
    DesktopProgram(XvfbServer &server, const std::string &display, std::vector<std::string> env,
                   const char *clock = "2026-06-21 12:00:00") {
        char tmpl[] = "/tmp/halcyra-desktop-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        fDir = tmpl;
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        std::vector<std::string> all = {
            "DISPLAY=" + display,
            "XDG_CONFIG_HOME=" + fDir,
            "TZ=UTC",
            "XDG_CURRENT_DESKTOP",
            "LD_PRELOAD=" + faketime_library(),
            std::string("FAKETIME=") + clock,
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "HALCYRA_STDERR=" + StderrPath(),
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
        all.insert(all.end(), env.begin(), env.end());
        // The shell only redirects and becomes the program (same pid); the
        // path comes in through the environment, never through the command.
        fPid = server.Spawn({"sh", "-c", "exec \"$0\" 2>\"$HALCYRA_STDERR\"", HALCYRA_BINARY}, all);
        fServer = &server;
    }
    ~DesktopProgram() {
        Stop();
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }
    DesktopProgram(const DesktopProgram &) = delete;
    DesktopProgram &operator=(const DesktopProgram &) = delete;

    bool ok() const { return fPid > 0; }
    pid_t pid() const { return fPid; }
    const std::string &dir() const { return fDir; }
    std::string StderrPath() const { return fDir + "/stderr"; }
    std::string Stderr() const {
        std::ifstream in(StderrPath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Lines of standard error that hold text.
    int CountLines(const std::string &text) const {
        std::istringstream in(Stderr());
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
        return n;
    }
    bool Running() const { return fPid > 0 && waitpid(fPid, nullptr, WNOHANG) == 0; }
    void Stop() {
        if (fPid <= 0) return;
        stop_process(fPid);
        if (fServer) fServer->Forget(fPid);
        fPid = -1;
    }

private:
    XvfbServer *fServer = nullptr;
    std::string fDir;
    pid_t fPid = -1;
};

}  // namespace halcyra_test
