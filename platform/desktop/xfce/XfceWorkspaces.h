// What the XFCE back end needs of the X server: the window manager's
// workspaces (_NET_CURRENT_DESKTOP, _NET_NUMBER_OF_DESKTOPS on the root,
// watched on a connection of our own) and the RandR names xfdesktop gives
// the monitors.
#pragma once
#include <X11/Xlib.h>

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
    // Takes the events queued on our connection (no request: nothing goes to
    // the server unless a workspace property changed); true when one did.
    bool PollDisplay();
    // xfdesktop's names of the monitors: their RandR names, else "0".
    std::vector<std::string> MonitorNames();

    // As last seen (0 and 1 without a window manager or a connection).
    int CurrentDesktop() const { return fCurrentDesktop; }
    int NumberOfDesktops() const { return fNumberOfDesktops; }

private:
    void ReadDesktops();

    Display *fDisplay = nullptr;
    Window fRoot = 0;
    Atom fCurrentAtom = 0, fNumberAtom = 0;
    int fCurrentDesktop = 0;
    int fNumberOfDesktops = 1;
};

}  // namespace platform
