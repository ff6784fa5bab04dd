#include "desktop/Desktop.h"

#include <cstdlib>
#include <string>

#include "Report.h"
#include "desktop/DesktopFamily.h"
#include "desktop/gsettings/GSettingsDesktop.h"
#include "desktop/layershell/LayerShellDesktop.h"
#include "desktop/plasma/PlasmaDesktop.h"
#include "desktop/x11root/X11RootDesktop.h"
#include "desktop/xfce/XfconfDesktop.h"
#include "x11/Connection.h"

namespace platform {

MemoryDesktop::MemoryDesktop(rgb_color initial) : fColor(initial) {}

bool MemoryDesktop::Read(rgb_color *color) {
    fReads++;
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFailing) return false;
    *color = fColor;
    return true;
}

bool MemoryDesktop::Write(rgb_color color) {
    fWrites++;
    std::lock_guard<std::mutex> lock(fMutex);
    fColor = color;
    fColor.alpha = 255;
    fFailing = false;
    return true;
}

void MemoryDesktop::Set(rgb_color color) {
    std::lock_guard<std::mutex> lock(fMutex);
    fColor = color;
}

rgb_color MemoryDesktop::Get() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fColor;
}

void MemoryDesktop::SetFailing(bool failReads) {
    std::lock_guard<std::mutex> lock(fMutex);
    fFailing = failReads;
}

namespace {
std::mutex gDesktopMutex;
std::unique_ptr<DesktopBackend> gDesktop;
bool gHaveLast = false;
rgb_color gLast = {0, 0, 0, 255};

bool gWriteFailing = false;  // under gDesktopMutex

// Says when writes start failing (once, not on every tick) and when they
// work again. Under gDesktopMutex.
void NoteWrite(DesktopBackend *backend, bool written) {
    if (!written && !gWriteFailing)
        report_trouble("cannot set the desktop colour through %s; trying again when it changes", backend->Name());
    else if (written && gWriteFailing)
        report_debug("desktop: %s takes the desktop colour again", backend->Name());
    gWriteFailing = !written;
}

// The one place that picks the desktop back end, once, at first use.
std::unique_ptr<DesktopBackend> choose() {
    const char *xdg = std::getenv("XDG_CURRENT_DESKTOP");
    DesktopFamily family = desktop_family(xdg);
    const char *familyName = desktop_family_name(family);
    report_debug("desktop: XDG_CURRENT_DESKTOP=%s names the %s family", xdg ? xdg : "(unset)", familyName);

    switch (family) {
        case DesktopFamily::Gnome:
        case DesktopFamily::Cinnamon:
        case DesktopFamily::Mate:
            if (auto gs = make_gsettings_desktop(family)) {
                report_debug("desktop: chose gsettings, the %s session's own settings", familyName);
                return gs;
            }
            break;  // make_gsettings_desktop said why
        case DesktopFamily::Xfce:
            if (auto xf = make_xfconf_desktop()) {
                report_debug("desktop: chose xfconf, xfdesktop's own backdrop settings");
                return xf;
            }
            break;  // make_xfconf_desktop said why
        case DesktopFamily::Kde:
            if (auto plasma = make_plasma_desktop()) {
                report_debug("desktop: chose plasma, plasmashell's own desktop settings");
                return plasma;
            }
            break;  // make_plasma_desktop said why
        case DesktopFamily::Other: break;
    }
    // A compositor with no desktop settings of its own: the background is
    // what a client puts on its background layer.
    if (family == DesktopFamily::Other && std::getenv("WAYLAND_DISPLAY")) {
        if (auto layers = make_layer_shell_desktop()) {
            report_debug("desktop: chose layer-shell, a background surface on each output of %s",
                         std::getenv("WAYLAND_DISPLAY"));
            return layers;
        }
    }

    std::string display = x11::windows_display();
    if (!display.empty()) {
        if (auto root = make_x11_root_desktop(display.c_str())) {
            report_debug("desktop: chose x11root, the root window of %s (%s)", display.c_str(),
                         family == DesktopFamily::Other ? "no known desktop environment"
                                                        : "the session's own back end is not usable here");
            return root;
        }
        report_trouble("cannot set the desktop colour on the root window of %s; it is kept in memory only",
                       display.c_str());
    }
    report_debug("desktop: chose memory (%s)", display.empty() ? "no X display" : "the X11 root is not usable");
    return std::make_unique<MemoryDesktop>();
}
}  // namespace

DesktopBackend *desktop() {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (!gDesktop) gDesktop = choose();
    return gDesktop.get();
}

void install_desktop(std::unique_ptr<DesktopBackend> backend) {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    gDesktop = std::move(backend);
    gHaveLast = false;
    gWriteFailing = false;
}

void shutdown_desktop() {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (gDesktop) gDesktop->Shutdown();
}

rgb_color desktop_color() {
    DesktopBackend *backend = desktop();
    rgb_color color = {0, 0, 0, 255};
    if (backend->Read(&color)) {
        color.alpha = 255;
        return color;
    }
    // Unknown or unparsable: put back the colour we set last, so the desktop
    // is in a known state, and report that; a caller holding another colour
    // then sees a difference and sets its own.
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (gHaveLast) {
        NoteWrite(backend, backend->Write(gLast));
        return gLast;
    }
    return rgb_color{0, 0, 0, 255};
}

void set_desktop_color(rgb_color color) {
    DesktopBackend *backend = desktop();
    color.alpha = 255;
    bool written = backend->Write(color);
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    NoteWrite(backend, written);
    if (written) {
        gLast = color;
        gHaveLast = true;
    }
}

}  // namespace platform
