#include "desktop/Desktop.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "desktop/PlasmaDesktop.h"
#include "display/Presenter.h"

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

bool names_gnome_family(const char *value) {
    if (!value) return false;
    static const char *const kNames[] = {"gnome", "ubuntu", "budgie", "unity", "pantheon", "cinnamon", "mate"};
    std::string all(value);
    for (char &c : all) c = (char)std::tolower((unsigned char)c);
    // XDG_CURRENT_DESKTOP is a colon-separated list.
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        for (const char *name : kNames) {
            if (item == name || item.rfind(std::string(name) + "-", 0) == 0 ||
                (std::string(name) == "budgie" && item.rfind("budgie", 0) == 0))
                return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether the colon-separated XDG_CURRENT_DESKTOP names KDE.
bool names_kde(const char *value) {
    std::string all = value ? value : "";
    for (char &c : all) c = (char)std::tolower((unsigned char)c);
    return (":" + all + ":").find(":kde:") != std::string::npos;
}

std::unique_ptr<DesktopBackend> choose() {
    if (names_kde(std::getenv("XDG_CURRENT_DESKTOP"))) {
        if (auto plasma = make_plasma_desktop()) return plasma;
    }
    if (names_gnome_family(std::getenv("XDG_CURRENT_DESKTOP"))) {
        if (auto gs = make_gsettings_desktop()) return gs;
    }
    if (Presenter *p = presenter()) {
        if (auto own = p->MakeDesktopBackend()) return own;
    }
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
        backend->Write(gLast);
        return gLast;
    }
    return rgb_color{0, 0, 0, 255};
}

void set_desktop_color(rgb_color color) {
    DesktopBackend *backend = desktop();
    color.alpha = 255;
    if (backend->Write(color)) {
        std::lock_guard<std::mutex> lock(gDesktopMutex);
        gLast = color;
        gHaveLast = true;
    }
}

}  // namespace platform
