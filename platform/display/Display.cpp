/*
 * Chooses the display back end at startup and holds the one presenter the process uses.
 * open_display() tries Wayland or X11 according to the environment and stores the result in
 * gPresenter, which the other functions read. Until an open succeeds or a presenter is installed,
 * presenter() returns null and screen_frame() a default.
 */
#include <cstdlib>
#include <string>

#include "Report.h"
#include "display/Presenter.h"
#include "display/x11/X11Presenter.h"
#ifdef HALCYRA_HAVE_WAYLAND
#include "display/wayland/WaylandPresenter.h"
#endif

namespace platform {

namespace {
std::unique_ptr<Presenter> gPresenter;

// The X11 presenter on $DISPLAY; why is said under HALCYRA_DEBUG=1.
Result<void> open_x11(PresenterHooks hooks, const char *why) {
    const char *name = std::getenv("DISPLAY");
    Result<std::unique_ptr<X11Presenter>> opened = X11Presenter::Open(name, std::move(hooks));
    // On failure gPresenter stays empty, so open_display() can be tried again.
    if (!opened)
        return Failure{std::string("cannot open display ") +
                       (name && *name ? printable(name) : "(DISPLAY is not set)") + ": " + opened.Reason()};
    gPresenter = opened.Take();
    report_debug("presenter: x11 on %s (%s)", gPresenter->X11DisplayName().c_str(), why);
    return {};
}

}  // namespace

Presenter *presenter() { return gPresenter.get(); }

// BRect edges are inclusive, so the default is 1024 by 768 pixels.
BRect screen_frame() { return gPresenter ? gPresenter->Frame() : BRect(0, 0, 1023, 767); }

// Takes ownership; a later open_display() then keeps this presenter and returns success.
void install_presenter(std::unique_ptr<Presenter> p) { gPresenter = std::move(p); }

Result<void> open_display(PresenterHooks hooks) {
    if (gPresenter) return {};
    // HALCYRA_PRESENTER=x11|wayland forces one; otherwise a Wayland
    // compositor that answers in time, else X11.
    const char *forcedValue = std::getenv("HALCYRA_PRESENTER");
    std::string forced = forcedValue ? forcedValue : "";
    if (!forced.empty() && forced != "x11" && forced != "wayland") {
        report_trouble("HALCYRA_PRESENTER=%s is neither x11 nor wayland; choosing as without it", forced.c_str());
        forced.clear();
    }
    if (forced == "x11") return open_x11(std::move(hooks), "HALCYRA_PRESENTER=x11");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    const bool tryWayland = forced == "wayland" || (wayland && *wayland);
#ifdef HALCYRA_HAVE_WAYLAND
    if (tryWayland) {
        // The hooks are not moved here, since the X11 fallback below may still need them.
        Result<std::unique_ptr<WaylandPresenter>> opened = WaylandPresenter::Open({}, hooks);
        if (opened) {
            gPresenter = opened.Take();
            report_debug("presenter: wayland on %s (%s)", wayland && *wayland ? wayland : "wayland-0",
                         forced.empty() ? "WAYLAND_DISPLAY answers" : "HALCYRA_PRESENTER=wayland");
            return {};
        }
        // Only "wayland" can be forced at this point, and a forced choice fails rather than
        // falling back to X11.
        if (!forced.empty()) return Failure{"cannot open the Wayland display: " + opened.Reason()};
        const std::string why = "no Wayland presenter: " + opened.Reason();
        return open_x11(std::move(hooks), why.c_str());
    }
    return open_x11(std::move(hooks), "WAYLAND_DISPLAY is not set");
#else
    if (!forced.empty()) return Failure{"HALCYRA_PRESENTER=wayland, but this build has no Wayland presenter"};
    return open_x11(std::move(hooks),
                    tryWayland ? "this build has no Wayland presenter" : "WAYLAND_DISPLAY is not set");
#endif
}

void close_display() {
    // The object is shut down but not destroyed, so pointers from presenter() stay valid and
    // open_display() will not open another.
    if (gPresenter) gPresenter->Shutdown();
}

}  // namespace platform
