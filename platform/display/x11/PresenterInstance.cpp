// One instance per display. The instance owns two X selections through an
// unmapped window of its own: one named after the application's signature,
// the user and the screen, and one named after the signature and the screen
// alone, which says to every user that the display is held; the window
// carries the user id of its process. The server gives the selections up the
// moment the owner's connection closes, however the process ended. A second
// start of the same user finds the owner and sends its window a client
// message, on which the owner brings its front window forward; another
// user's start finds the display held and learns by whom.
#include <X11/Xatom.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Report.h"
#include "display/x11/PresenterImpl.h"
#include "x11/ErrorTrap.h"
#include "x11/Names.h"
#include "x11/Properties.h"

namespace platform {

namespace {

// The message a second start sends to the owner's window; data.l[0] is a
// server time of the request, for the window manager's focus rules.
constexpr char kActivateRequest[] = "_BE_APP_ACTIVATE";

// A server timestamp for now: the time of a property change on our own
// window. CurrentTime when the server does not answer soon.
Time server_time(Display *dpy, Window window) {
    Atom stamp = XInternAtom(dpy, kActivateRequest, False);
    XChangeProperty(dpy, window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    XEvent event;
    while (std::chrono::steady_clock::now() < end) {
        if (XCheckTypedWindowEvent(dpy, window, PropertyNotify, &event)) return event.xproperty.time;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        XSync(dpy, False);
    }
    return CurrentTime;
}

}  // namespace

Result<Presenter::InstanceClaim> X11Presenter::Impl::ClaimInstance(const std::string &signature, bool activate) {
    using Held = InstanceClaim::Held;
    const unsigned long uid = (unsigned long)getuid();
    const std::string name = instance_name(signature, uid, screen);
    if (name.empty()) return Failure{"the application has no signature to name its instance by"};
    if (thread.Lost()) return Failure{"the connection to the display is lost"};
    if (instanceWindow) return InstanceClaim{};  // asked twice
    instanceSelection = XInternAtom(dpy, name.c_str(), False);
    displaySelection = XInternAtom(dpy, display_instance_name(signature, screen).c_str(), False);
    activateRequest = XInternAtom(dpy, kActivateRequest, False);
    const Atom userProperty = XInternAtom(dpy, kInstanceUserProperty, False);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = PropertyChangeMask;
    Window window = XCreateWindow(dpy, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                  CWOverrideRedirect | CWEventMask, &attrs);
    // Whoever finds the window owning a name can tell whose it is.
    const long item = (long)uid;
    XChangeProperty(dpy, window, userProperty, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&item), 1);
    auto give_up = [&](InstanceClaim claim) -> Result<InstanceClaim> {
        XDestroyWindow(dpy, window);
        XSync(dpy, False);
        return claim;
    };

    // The owner may end between our look and our message: then the
    // selections are free, and the next round claims them.
    for (int round = 0; round < 3 && !thread.Lost(); round++) {
        // Looking and taking under a grab, so that of two starts at the same
        // moment exactly one takes both. A name our own window holds from an
        // earlier round counts as free.
        XGrabServer(dpy);
        Window owner = XGetSelectionOwner(dpy, instanceSelection);
        Window displayOwner = XGetSelectionOwner(dpy, displaySelection);
        if (owner == window) owner = None;
        if (displayOwner == window) displayOwner = None;
        if (owner == None && displayOwner == None) {
            XSetSelectionOwner(dpy, instanceSelection, window, CurrentTime);
            XSetSelectionOwner(dpy, displaySelection, window, CurrentTime);
        }
        XUngrabServer(dpy);
        XSync(dpy, False);
        if (owner == None && displayOwner == None) {
            if (XGetSelectionOwner(dpy, instanceSelection) != window ||
                XGetSelectionOwner(dpy, displaySelection) != window)
                continue;
            instanceWindow = window;
            report_debug("holding %s: one instance on this display", name.c_str());
            return InstanceClaim{};
        }
        if (owner == None) {
            // The display is held, not by one of ours: by whom its window
            // says. A window that is gone has given the name up, and the
            // next round claims it.
            x11::ErrorTrap trap(dpy);
            std::optional<unsigned long> holder = x11::read_cardinal_property(dpy, displayOwner, userProperty);
            if (trap.Sync() != 0) continue;
            if (holder != uid) return give_up({Held::ByAnotherUser, holder});
            // Ours after all (its user's name taken from it): it is the one
            // to bring forward.
            owner = displayOwner;
        }
        if (!activate) {
            // Only whether the owner is still there: a window that is gone
            // has given the selection up, and the next round claims it.
            x11::ErrorTrap trap(dpy);
            XWindowAttributes attrs;
            XGetWindowAttributes(dpy, owner, &attrs);
            if (trap.Sync() != 0) continue;
            return give_up({Held::ByThisUser, {}});
        }
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = owner;
        e.xclient.message_type = activateRequest;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)server_time(dpy, window);
        x11::ErrorTrap trap(dpy);
        XSendEvent(dpy, owner, False, NoEventMask, &e);
        if (trap.Sync() == 0) return give_up({Held::ByThisUser, {}});
    }
    if (thread.Lost()) return Failure{"the connection to the display was lost"};
    XDestroyWindow(dpy, window);
    return Failure{"the instance's names changed hands three times while they were looked at"};
}

bool X11Presenter::Impl::HandleInstanceEvent(XEvent &event) {
    if (!instanceWindow || event.xany.window != instanceWindow) return false;
    switch (event.type) {
        case ClientMessage:
            if (event.xclient.message_type == activateRequest && event.xclient.format == 32) {
                ActivateFront((Time)event.xclient.data.l[0]);
                // The application may have windows hidden that it shows then.
                std::function<void()> relaunched;
                {
                    std::lock_guard<std::mutex> lock(hooksMutex);
                    relaunched = relaunchHandler;
                }
                if (relaunched) relaunched();
            }
            break;
        case SelectionRequest: {
            // The selection names the instance; it holds no data to convert.
            const XSelectionRequestEvent &r = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.property = None;
            reply.xselection.time = r.time;
            x11::ErrorTrap trap(dpy);
            XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
            trap.Sync();
            break;
        }
        case SelectionClear:
            if (event.xselectionclear.selection == displaySelection)
                report_trouble(
                    "another client took this display's instance name for every user; another user's "
                    "start will not find this one");
            else
                report_trouble("another client took this display's instance name; a new start will not find this one");
            break;
        default: break;
    }
    return true;
}

void X11Presenter::Impl::ActivateFront(Time time) {
    // A hidden launch ends here: what the kit has shown goes on screen.
    if (holding) {
        holding = false;
        std::vector<BWindow *> held;
        for (auto &[key, win] : windows)
            if (win->held) held.push_back(key);
        for (BWindow *key : held) {
            Find(key)->held = false;
            Show(key);
        }
    }
    // The top-level window that had the focus last, else the first shown.
    PresentedWindow *front = nullptr;
    for (auto &[key, win] : windows) {
        if (!win->shown || !win->xid || win->spec.kind == WindowKind::Popup) continue;
        if (!front || win->focusSerial > front->focusSerial) front = win.get();
    }
    if (!front) return;
    // A minimised window comes back with the activation (the window manager
    // maps it); without a window manager it is mapped here.
    if (!WindowManagerRunning()) XMapRaised(dpy, front->xid);
    Activate(front->key, time);
    XFlush(dpy);
}

}  // namespace platform
