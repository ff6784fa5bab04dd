// Desktop colour back ends.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include "GraphicsDefs.h"

namespace platform {

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;
    virtual const char *Name() const = 0;
    // false when the colour cannot be read or does not parse.
    virtual bool Read(rgb_color *color) = 0;
    // Sets the desktop colour (for now, not as a lasting default beyond what
    // the desktop itself keeps); false on failure.
    virtual bool Write(rgb_color color) = 0;
    // At exit: leave the last colour on the desktop.
    virtual void Shutdown() {}
};

// The headless desktop: a colour in memory, with counters and a failure
// switch for tests.
class MemoryDesktop : public DesktopBackend {
public:
    explicit MemoryDesktop(rgb_color initial = {51, 102, 152, 255});
    const char *Name() const override { return "memory"; }
    bool Read(rgb_color *color) override;
    bool Write(rgb_color color) override;

    void Set(rgb_color color);  // as another program would
    rgb_color Get() const;
    void SetFailing(bool failReads);
    int32 Writes() const { return fWrites.load(); }
    int32 Reads() const { return fReads.load(); }

private:
    mutable std::mutex fMutex;
    rgb_color fColor;
    bool fFailing = false;
    std::atomic<int32> fWrites{0};
    std::atomic<int32> fReads{0};
};

// The back end in use, chosen once on first use from the desktop family that
// $XDG_CURRENT_DESKTOP names (DesktopFamily.h): GSettings for the GNOME
// family when its schema is installed; on a Wayland compositor offering the
// layer shell, when no desktop's own settings apply, a background surface of
// our own; else the root window of the display the X11 presenter shows
// windows on; else memory.
DesktopBackend *desktop();
// Tests replace the choice.
void install_desktop(std::unique_ptr<DesktopBackend> backend);
void shutdown_desktop();

// What BScreen uses. A read that fails is answered with the colour last set
// through set_desktop_color, which is written again first, so that the
// desktop goes back to a known colour and any other colour is seen to differ.
rgb_color desktop_color();
void set_desktop_color(rgb_color color);

}  // namespace platform
