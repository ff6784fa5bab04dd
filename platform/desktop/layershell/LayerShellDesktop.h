// The desktop colour of a Wayland compositor that offers the layer shell
// (zwlr_layer_shell_v1: sway, river, labwc, wayfire, Hyprland, niri).
//
// Such compositors have no desktop settings of their own: their background is
// whatever a client puts on the background layer. The back end does so
// itself: one layer surface per output (outputs that appear later get one
// too; a gone output's surface goes with it), anchored to all four edges,
// exclusive zone -1, no keyboard focus, no input region, filled with the
// colour. With wp_viewporter one pixel is scaled to the output (the middle
// pixel of a 3 x 3 buffer, so that renderers that sample a little past the
// source's edge still find the colour); without it the buffer has the
// surface's size.
//
// It has its own connection and thread. Write hands the colour to the thread
// (through an eventfd) and returns at once; Read answers with the colour the
// surfaces show, from memory. The thread sleeps in poll with no timeout: it
// wakes only for the compositor's events and for Write. Whatever changes
// what Read answers (a colour drawn, an output that comes or goes, a
// configure, the compositor's end) calls the change notifier. The surfaces
// end with the connection, that is with the process: Shutdown only makes
// sure that the last colour is on them.
//
// Open waits for the compositor's first answer (the globals it offers) at
// most Options::timeoutMs; a compositor that takes the connection and does
// not answer is given up on, saying so. The back end never reconnects: a
// compositor that goes away leaves Read and Write failing.
#pragma once
#include <memory>
#include <string>

#include "desktop/Desktop.h"

namespace platform {

class LayerShellDesktop : public DesktopBackend {
public:
    struct Options {
        const char *display = nullptr;  // as WAYLAND_DISPLAY; NULL: the environment's
        bool viewporter = true;         // false: full-size buffers even where wp_viewporter is offered
        int timeoutMs = 3000;           // how long the compositor may take to answer
    };
    // Fails, saying why, when there is no compositor to connect to, it does
    // not answer within options.timeoutMs, or it lacks wl_compositor, wl_shm
    // or zwlr_layer_shell_v1.
    static Result<std::unique_ptr<LayerShellDesktop>> Open(const Options &options);
    ~LayerShellDesktop() override;

    const char *Name() const override { return "layer-shell"; }
    bool NotifiesChanges() const override { return true; }
    // The colour last put on the surfaces; a failure while no surface shows
    // one (none configured yet, no outputs) or after the compositor went
    // away.
    Result<rgb_color> Read() override;
    // Hands the colour to the thread; a failure only once the compositor is
    // gone.
    Result<void> Write(rgb_color color) override;
    // Waits (at most half a second) until the colour last written is on
    // every configured surface; the surfaces stay up.
    void Shutdown() override;

    // For tests and benchmarks.
    // Waits up to ms until the colour last written is on every configured
    // surface and at least one surface shows it.
    bool WaitShown(int ms);
    // How many outputs now show a surface of ours.
    int ShownOutputs() const;
    // Whether the surfaces show one pixel scaled by wp_viewporter.
    bool Scaled() const;
    // False once the compositor closed the connection or reported an error.
    bool ConnectionAlive() const;

    struct Impl;

private:
    LayerShellDesktop();
    std::unique_ptr<Impl> fImpl;
};

// Whether WAYLAND_DISPLAY names a compositor to try.
bool layer_shell_present(const DesktopContext &context);
// Fails, saying why, when WAYLAND_DISPLAY is not set or the compositor
// cannot be used.
DesktopOpening make_layer_shell_desktop(const DesktopContext &context, DesktopFamily family = DesktopFamily::Other);

}  // namespace platform
