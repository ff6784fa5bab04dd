/*
 * Tells whether an X display is Xwayland's and which Wayland compositor is running, and words the
 * message for a session where the desktop colour cannot be seen. A connection opened to answer a
 * question is closed again before the answer is returned. The message itself asks no server: it
 * relies on the names its caller passes in, and on WAYLAND_DISPLAY when the compositor's is
 * unknown.
 */
#include "desktop/UnseenDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#ifdef HALCYRA_HAVE_WAYLAND
#include <poll.h>
#include <wayland-client.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "x11/Connection.h"

namespace platform {

namespace {

constexpr auto kAskWait = std::chrono::milliseconds(1000);

// True only when there is at least one output and each name starts with XWAYLAND; the first other
// name, or an output without info, ends the loop with false.
bool randr_names_xwayland(Display *display) {
    int event, error;
    if (!XRRQueryExtension(display, &event, &error)) return false;
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources) return false;
    bool xwayland = resources->noutput > 0;
    for (int i = 0; i < resources->noutput && xwayland; i++) {
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        xwayland = info && std::strncmp(info->name, "XWAYLAND", 8) == 0;
        if (info) XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return xwayland;
}

// The compositor's globals, or none when it does not answer in time (or
// this build has no Wayland client: HALCYRA_WAYLAND off).
std::set<std::string> wayland_globals() {
    std::set<std::string> names;
#ifdef HALCYRA_HAVE_WAYLAND
    wl_display *display = wl_display_connect(nullptr);
    if (!display) return names;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            static_cast<std::set<std::string> *>(data)->insert(interface);
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &names);
    bool done = false;
    static const wl_callback_listener synced = {
        [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
    };
    // The compositor handles requests in order, so once this callback fires, the globals that
    // existed when the registry was asked for have been announced.
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &synced, &done);
    // One deadline serves all rounds of the loop: after 300 ms of waiting, the next poll gets
    // about 700.
    auto end = std::chrono::steady_clock::now() + kAskWait;
    while (!done) {
        // A read can be prepared only while the queue is empty, so events already queued are
        // dispatched first.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0) break;
        // Requests sit in a client-side buffer; without the flush, poll could wait for answers to
        // requests never sent.
        wl_display_flush(display);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        // The time left is checked first because poll takes a negative timeout as no limit. A
        // prepared read that is not carried out must be cancelled.
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
    }
    // A list cut off part way counts as no answer.
    if (!done) names.clear();
    wl_callback_destroy(callback);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
#endif
    return names;
}

}  // namespace

bool x11_display_is_xwayland(const std::string &name) {
    if (name.empty()) return false;
    Display *display = x11::connect_display(name.c_str()).Take();
    if (!display) return false;
    int opcode, event, error;
    bool xwayland = XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) || randr_names_xwayland(display);
    x11::close_connection(display);
    return xwayland;
}

std::string wayland_compositor_name() {
    const char *xdg = std::getenv("XDG_CURRENT_DESKTOP");
    // "KDE:Other" gives "KDE", and a value without a colon is taken whole, since find then returns
    // npos. A value that starts with a colon has an empty first entry, so the globals are asked
    // instead.
    if (xdg && *xdg && *xdg != ':') return std::string(xdg).substr(0, std::string_view(xdg).find(':'));
    struct Mark {
        const char *prefix;
        const char *name;
    };
    static const Mark kMarks[] = {{"weston_", "weston"}, {"org_kde_kwin_", "KWin"}, {"gtk_shell1", "GNOME Shell"}};
    // The set is sorted, so if globals match several marks, the alphabetically first global
    // decides, not the order of kMarks: gtk_shell1 comes before org_kde_kwin_ names.
    for (const std::string &global : wayland_globals())
        for (const Mark &m : kMarks)
            if (global.rfind(m.prefix, 0) == 0) return m.name;
    return "";
}

std::string unseen_desktop_line(const std::string &name, const std::string &display) {
    const char *socket = std::getenv("WAYLAND_DISPLAY");
    std::string compositor =
        name.empty() ? std::string("this Wayland compositor (") + (socket ? socket : "") + ")" : name;
    if (display.empty())
        return "the desktop colour cannot be seen on " + compositor +
               ": it offers no layer shell (zwlr_layer_shell_v1) for a background surface of Halcyra's, and there is "
               "no X display whose root Halcyra could set instead; Halcyra keeps running, and its window still edits "
               "the colours";
    return "the desktop colour cannot be seen on " + compositor +
           ": it offers no layer shell (zwlr_layer_shell_v1) for a background surface of Halcyra's, and the root "
           "window of its Xwayland (" +
           display +
           "), which Halcyra sets instead, is never on screen; Halcyra keeps running, and its window still "
           "edits the colours";
}

}  // namespace platform
