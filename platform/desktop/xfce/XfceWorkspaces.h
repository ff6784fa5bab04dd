// What the XFCE back end needs of the X server: the window manager's
// workspaces (_NET_CURRENT_DESKTOP, _NET_NUMBER_OF_DESKTOPS on the root,
// watched on a connection of our own) and the RandR names xfdesktop gives
// the monitors.
//
// Threads: OpenDisplay on any thread before the watching starts; Fd,
// TakeEvents and CloseDisplay on the one thread that watches the
// connection (or once it has stopped); CurrentDesktop, NumberOfDesktops and
// MonitorNames on any thread.
#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <vector>

namespace platform {

// Workspace numbers beyond this are not xfdesktop's.
constexpr long kMaxWorkspace = 1024;

class XfceWorkspaces {
public:
    XfceWorkspaces() = default;
    ~XfceWorkspaces() { CloseDisplay(); }
    XfceWorkspaces(const XfceWorkspaces &) = delete;
    XfceWorkspaces &operator=(const XfceWorkspaces &) = delete;

    // Connects to the X display of that name (nothing for an empty one) and
    // reads the workspaces.
    void OpenDisplay(const std::string &name);
    void CloseDisplay();
    // The connection's file descriptor, to wait on; -1 without one.
    int Fd() const;
    // Reads what the server sent and takes every event (requests go out
    // only when a workspace property changed); true when one did. A lost
    // connection is closed (Fd() is -1 then).
    bool TakeEvents();
    // xfdesktop's names of the monitors: their RandR names, else "0". Asked
    // on a short connection of its own, so that no reply of it leaves an
    // event behind on the watched one.
    std::vector<std::string> MonitorNames() const;

    // As last seen (0 and 1 without a window manager or a connection).
    int CurrentDesktop() const { return fCurrentDesktop.load(); }
    int NumberOfDesktops() const { return fNumberOfDesktops.load(); }

private:
    void ReadDesktops();

    std::string fName;
    Display *fDisplay = nullptr;
    Window fRoot = 0;
    Atom fCurrentAtom = 0, fNumberAtom = 0;
    std::atomic<int> fCurrentDesktop{0};
    std::atomic<int> fNumberOfDesktops{1};
};

}  // namespace platform
