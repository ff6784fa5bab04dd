#include "desktop/layershell/LayerShellDesktop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Report.h"
#include "kernel/EventThread.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A wl_shm buffer of one colour. The compositor may read it until it sends
// release, so a busy buffer is never written.
struct Buffer {
    wl_buffer *buffer = nullptr;
    uint32_t *pixels = nullptr;
    size_t bytes = 0;
    int width = 0, height = 0;
    bool busy = false;

    // Handles a partly built buffer too, so make_buffer can simply return nullptr after a failure.
    ~Buffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (pixels) munmap(pixels, bytes);
    }
};

// The listener's data is the Buffer itself, so its address must not change while the wl_buffer
// lives. That is why outputs hold buffers by unique_ptr: a growing vector moves only the pointers.
const wl_buffer_listener kBufferListener = {
    [](void *data, wl_buffer *) { static_cast<Buffer *>(data)->busy = false; },
};

// Returns nullptr with nothing left open or mapped when the memory cannot be had. The pixels are
// not coloured here; Draw fills them.
std::unique_ptr<Buffer> make_buffer(wl_shm *shm, int width, int height) {
    auto b = std::make_unique<Buffer>();
    b->width = width;
    b->height = height;
    b->bytes = (size_t)width * (size_t)height * 4;
    int fd = memfd_create("desktop-background", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    // A new memfd has length zero and must be given its size before the pages are touched through
    // the mapping.
    if (ftruncate(fd, (off_t)b->bytes) != 0) {
        close(fd);
        return nullptr;
    }
    // The mapping has to be shared, or the compositor would not see what Draw writes into the
    // pixels.
    void *map = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    b->pixels = static_cast<uint32_t *>(map);
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, (int32_t)b->bytes);
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory; the pool and the descriptor are
    // not needed any more.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    return b;
}

}  // namespace

struct LayerShellDesktop::Impl {
    // One output and our surface on it.
    struct Output {
        Impl *impl = nullptr;
        uint32_t name = 0;  // the registry's
        wl_output *output = nullptr;
        uint32_t outputVersion = 0;
        wl_surface *surface = nullptr;
        zwlr_layer_surface_v1 *layer = nullptr;
        wp_viewport *viewport = nullptr;
        int width = 0, height = 0;  // from the last configure
        bool configured = false;
        // Forces a draw even if the colour is unchanged, since a new size or a pending ack needs a
        // commit.
        bool resized = false;  // configured anew since the last draw
        bool showing = false;
        rgb_color shown{0, 0, 0, 255};
        // The size last given to the viewport, so that Draw sends it again only when it changes;
        // zero means never sent.
        int viewportWidth = 0, viewportHeight = 0;
        std::vector<std::unique_ptr<Buffer>> buffers;
    };

    LayerShellDesktop *owner = nullptr;  // whose notifier is called

    // Only the thread touches the Wayland objects once Open has returned.
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    uint32_t compositorVersion = 0;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *shell = nullptr;
    uint32_t shellVersion = 0;
    wp_viewporter *viewporter = nullptr;
    bool useViewporter = true;
    std::list<Output> outputs;
    bool started = false;  // surfaces are made as outputs are announced
    // Sleeps on the connection; woken by Write and the destructor.
    EventThread events{"layer-shell"};
    bool readPrepared = false;  // the event thread's: a read of the connection is prepared

    // Shared with the callers of Read, Write and Shutdown.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool haveWanted = false;
    rgb_color wanted{0, 0, 0, 255};
    bool haveShown = false;  // some surface shows `shown`
    bool complete = false;   // every configured surface shows `wanted`
    rgb_color shown{0, 0, 0, 255};
    int shownOutputs = 0;
    bool dead = false;
    std::string lostWhy;  // once dead: how the connection ended
    bool stop = false;

    ~Impl() {
        for (Output &o : outputs) DropSurface(o), DropOutput(o);
        outputs.clear();
        if (viewporter) wp_viewporter_destroy(viewporter);
        if (shell) {
            if (shellVersion >= 3)
                zwlr_layer_shell_v1_destroy(shell);
            else
                wl_proxy_destroy(reinterpret_cast<wl_proxy *>(shell));
        }
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    // --- the registry -----------------------------------------------------

    static void Global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        Impl *self = static_cast<Impl *>(data);
        // Binding above the advertised version is a protocol error, and binding above what this
        // code handles could bring unknown events, so the lower one is taken: a wl_compositor
        // offered at 6 is bound at 4.
        auto bind = [&](const wl_interface *iface, uint32_t most) {
            return wl_registry_bind(registry, name, iface, std::min(version, most));
        };
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor) {
            self->compositorVersion = std::min(version, 4u);
            self->compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm) {
            self->shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->shell) {
            self->shellVersion = std::min(version, 3u);
            self->shell = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 3));
        } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !self->viewporter) {
            self->viewporter = static_cast<wp_viewporter *>(bind(&wp_viewporter_interface, 1));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            Output &o = self->outputs.emplace_back();
            o.impl = self;
            o.name = name;
            o.outputVersion = std::min(version, 3u);
            o.output = static_cast<wl_output *>(bind(&wl_output_interface, 3));
            // Outputs announced during Open's round trip may come before the shell or the
            // viewporter, so they wait for Open to make their surfaces. Later ones get theirs at
            // once.
            if (self->started) self->MakeSurface(o);
        }
    }

    // Names of globals other than outputs match nothing here and are ignored. The loop must end
    // after the erase, which invalidates the iterator.
    static void GlobalRemove(void *data, wl_registry *, uint32_t name) {
        Impl *self = static_cast<Impl *>(data);
        for (auto it = self->outputs.begin(); it != self->outputs.end(); ++it) {
            if (it->name != name) continue;
            self->DropSurface(*it);
            self->DropOutput(*it);
            self->outputs.erase(it);
            self->Publish();
            return;
        }
    }

    static constexpr wl_registry_listener kRegistryListener = {Global, GlobalRemove};

    // --- the surfaces -----------------------------------------------------

    static void Configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width, uint32_t height) {
        Output *o = static_cast<Output *>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        // The cap keeps the conversion to int and the row length, width * 4, within range.
        o->width = (int)std::min(width, (uint32_t)INT_MAX / 8);
        o->height = (int)std::min(height, (uint32_t)INT_MAX / 8);
        // The ack takes effect with the next commit, which the draw makes
        // even when the colour did not change.
        o->resized = true;
        // A zero size leaves the surface unconfigured, so DrawAll and Publish pass over it.
        // Drawing waits for DrawAll, after the pending events are dispatched; of several
        // configures in one batch only the last size is drawn.
        o->configured = o->width > 0 && o->height > 0;
    }

    // The compositor will not show the surface again (its output is going,
    // or the user asked for it to go): destroy it. A new output brings a
    // new surface.
    static void Closed(void *data, zwlr_layer_surface_v1 *) {
        // The Output stays in the list without a surface, and its null layer makes DrawAll and
        // Publish skip it until GlobalRemove erases it.
        Output *o = static_cast<Output *>(data);
        o->impl->DropSurface(*o);
        o->impl->Publish();
    }

    static constexpr zwlr_layer_surface_v1_listener kLayerListener = {Configure, Closed};

    void MakeSurface(Output &o) {
        o.surface = wl_compositor_create_surface(compositor);
        // No input: clicks on the desktop go to the compositor, as if there
        // were no surface.
        wl_region *empty = wl_compositor_create_region(compositor);
        // The region is copied into the surface's pending state, so it can be destroyed right
        // away.
        wl_surface_set_input_region(o.surface, empty);
        wl_region_destroy(empty);
        if (viewporter && useViewporter) o.viewport = wp_viewporter_get_viewport(viewporter, o.surface);
        o.layer = zwlr_layer_shell_v1_get_layer_surface(shell, o.surface, o.output,
                                                        ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wallpaper");
        zwlr_layer_surface_v1_add_listener(o.layer, &kLayerListener, &o);
        // Zero by zero leaves the size to the compositor, which the protocol allows only with
        // opposite edges anchored, as the next call does.
        zwlr_layer_surface_v1_set_size(o.layer, 0, 0);
        zwlr_layer_surface_v1_set_anchor(o.layer,
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // With -1 the surface reaches the output's edges, also beneath panels that reserve space
        // for themselves.
        zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        // The first commit carries no buffer; the compositor answers it
        // with configure.
        wl_surface_commit(o.surface);
    }

    // The viewport and the layer surface are extensions of the wl_surface and go before it.
    // Everything is reset to null or zero, so a second call does nothing, and Publish no longer
    // counts the output.
    void DropSurface(Output &o) {
        o.buffers.clear();
        if (o.viewport) wp_viewport_destroy(o.viewport);
        if (o.layer) zwlr_layer_surface_v1_destroy(o.layer);
        if (o.surface) wl_surface_destroy(o.surface);
        o.viewport = nullptr;
        o.layer = nullptr;
        o.surface = nullptr;
        o.configured = o.showing = false;
        o.width = o.height = o.viewportWidth = o.viewportHeight = 0;
    }

    void DropOutput(Output &o) {
        if (!o.output) return;
        // wl_output has a release request from version 3 on; before that only the client's proxy
        // can be freed.
        if (o.outputVersion >= 3)
            wl_output_release(o.output);
        else
            wl_output_destroy(o.output);
        o.output = nullptr;
    }

    // Puts colour on the surface; false when no buffer could be made.
    bool Draw(Output &o, rgb_color colour) {
        // With a viewport nine pixels (36 bytes) serve any output; without one a 1920 x 1080
        // output needs 1920 * 1080 * 4 = 8294400 bytes per buffer.
        int bw = o.viewport ? 3 : o.width, bh = o.viewport ? 3 : o.height;
        // Buffers of another size (the output changed) go once released.
        std::erase_if(o.buffers, [&](const auto &b) { return !b->busy && (b->width != bw || b->height != bh); });
        Buffer *free = nullptr;
        // After the erase above, a buffer that is not busy has the right size, so busy is the only
        // test needed. If the compositor still holds them all, another is made.
        for (auto &b : o.buffers)
            if (!b->busy) free = b.get();
        if (!free) {
            auto b = make_buffer(shm, bw, bh);
            if (!b) return false;
            free = b.get();
            o.buffers.push_back(std::move(b));
        }
        // The layout is 0xXXRRGGBB with the unused byte set to ff: red 0x12, green 0x34, blue 0x56
        // gives 0xff123456.
        uint32_t pixel = 0xff000000u | (uint32_t)colour.red << 16 | (uint32_t)colour.green << 8 | colour.blue;
        size_t count = (size_t)bw * (size_t)bh;
        for (size_t i = 0; i < count; i++) free->pixels[i] = pixel;
        // Source and destination persist on the surface and take effect with the commit below, so
        // they are sent only after a size change.
        if (o.viewport && (o.viewportWidth != o.width || o.viewportHeight != o.height)) {
            // The source is the middle pixel of a 3 x 3 buffer: a renderer
            // whose scaled sampling runs a little past the source's edge
            // (wlroots' pixman renderer on a 1080-line output) lands on
            // pixels of the same colour. A fractional source would do with
            // one pixel, but its damage rounds to nothing.
            wp_viewport_set_source(o.viewport, wl_fixed_from_int(1), wl_fixed_from_int(1), wl_fixed_from_int(1),
                                   wl_fixed_from_int(1));
            wp_viewport_set_destination(o.viewport, o.width, o.height);
            o.viewportWidth = o.width;
            o.viewportHeight = o.height;
        }
        wl_surface_attach(o.surface, free->buffer, 0, 0);
        // damage_buffer, available from version 4, counts in buffer pixels; the older request
        // counts in surface units, hence the output's size in the other branch.
        if (compositorVersion >= 4)
            wl_surface_damage_buffer(o.surface, 0, 0, bw, bh);
        else
            wl_surface_damage(o.surface, 0, 0, o.width, o.height);
        wl_surface_commit(o.surface);
        // Set until the release event arrives. From here on the pixels must not be written.
        free->busy = true;
        o.showing = true;
        o.shown = colour;
        o.resized = false;
        return true;
    }

    // Draws the wanted colour where it is not shown yet.
    void DrawAll() {
        rgb_color colour;
        {
            // The colour is copied so that drawing happens without the lock and Write never waits
            // for it. If Write changes wanted meanwhile, Publish sees the difference and leaves
            // complete false, and the wake-up still pending brings another pass.
            std::lock_guard<std::mutex> lock(mutex);
            if (!haveWanted) return;
            colour = wanted;
        }
        for (Output &o : outputs) {
            if (!o.layer || !o.configured) continue;
            if (o.showing && same_rgb(o.shown, colour) && !o.resized) continue;
            if (!Draw(o, colour)) {
                // After one failure the remaining outputs are not tried in this pass, but what was
                // drawn is still published.
                report_trouble("cannot make a buffer for the desktop colour: %s", std::strerror(errno));
                break;
            }
        }
        Publish();
    }

    // What the surfaces show, for Read: the colour drawn last (every
    // configured surface is drawn in the same pass, so they agree but for a
    // moment after a new output was configured).
    // Calls the notifier when Read now answers otherwise, or the outputs
    // shown changed.
    void Publish() {
        int count = 0;
        bool all = true;
        rgb_color colour{0, 0, 0, 255};
        bool news;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const Output &o : outputs) {
                if (!o.layer || !o.configured) continue;
                // A configured surface that shows nothing yet, or another colour, makes the whole
                // incomplete; one not configured is not counted.
                if (!o.showing || !haveWanted || !same_rgb(o.shown, wanted)) all = false;
                if (!o.showing) continue;
                // The wanted colour wins if a surface has it, otherwise the first one found. With
                // red on the first output and the wanted blue on the second, colour starts as red
                // and ends as blue; in the opposite order blue stays.
                if (count == 0 || same_rgb(o.shown, wanted)) colour = o.shown;
                count++;
            }
            // Compared with the values of the last call, so this must come before they are
            // overwritten below.
            news = (count > 0) != haveShown || count != shownOutputs || (count > 0 && !same_rgb(colour, shown));
            shownOutputs = count;
            haveShown = count > 0;
            complete = count > 0 && all;
            if (count > 0) shown = colour;
            changed.notify_all();
        }
        // Called with the lock released: Read takes the same mutex, so a notifier calling it from
        // here would otherwise deadlock.
        if (news) owner->NotifyChange();
    }

    // --- the first answer ---------------------------------------------------

    enum class Answer { Given, None, Closed };

    // Waits until the compositor has answered every request sent so far, or
    // the deadline passed. Only before the thread starts.
    Answer RoundTrip(Clock::time_point deadline) {
        bool done = false;
        wl_callback *sync = wl_display_sync(display);
        static constexpr wl_callback_listener kDone = {
            [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }};
        wl_callback_add_listener(sync, &kDone, &done);
        int fd = wl_display_get_fd(display);
        Answer answer = Answer::Given;
        while (!done && answer == Answer::Given) {
            // A nonzero result means that events are already queued. They must be dispatched
            // before a read can be prepared, and done may be among them, so the loop condition is
            // tested again.
            if (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) answer = Answer::Closed;
                continue;
            }
            bool needWrite = false;
            if (wl_display_flush(display) < 0) {
                if (errno != EAGAIN) {
                    wl_display_cancel_read(display);
                    answer = Answer::Closed;
                    break;
                }
                // The socket is full. Polling for POLLOUT as well wakes the loop when the rest of
                // the requests can be sent.
                needWrite = true;
            }
            // Rounded up, so that 0.4 ms left polls for 1 ms; rounded down it would be 0 and end
            // the wait early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                wl_display_cancel_read(display);
                answer = Answer::None;
                break;
            }
            pollfd p = {fd, (short)(POLLIN | (needWrite ? POLLOUT : 0)), 0};
            int n = poll(&p, 1, (int)std::min<long long>(left, INT_MAX));
            // A prepared read must end in either read_events or cancel_read. A timeout, a signal
            // or mere room to write cancels it, and the next turn flushes again or finds the
            // deadline passed.
            if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
                if (wl_display_read_events(display) < 0) answer = Answer::Closed;
            } else {
                wl_display_cancel_read(display);
                if (n < 0 && errno != EINTR) answer = Answer::Closed;
            }
            if (answer == Answer::Given && wl_display_dispatch_pending(display) < 0) answer = Answer::Closed;
        }
        // Destroyed even when unanswered, since its listener points at the local variable done,
        // which must not be written after the return.
        wl_callback_destroy(sync);
        return answer;
    }

    // --- the thread -------------------------------------------------------

    // Before the event thread's poll: what is queued is dispatched, a read
    // of the connection prepared and what we sent flushed.
    bool Prepare(EventThread::Poll &round) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return Gone();
        }
        bool needWrite = false;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return Gone();
            }
            needWrite = true;
        }
        readPrepared = true;
        round.fds.push_back({wl_display_get_fd(display), (short)(POLLIN | (needWrite ? POLLOUT : 0)), 0});
        return true;
    }

    // After it: the compositor's events read and dispatched, then the
    // surfaces drawn (a Write woke the thread, or a configure came).
    bool Dispatch(const EventThread::Poll &round) {
        readPrepared = false;
        if (round.fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display) < 0) return Gone();
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return Gone();
        if (round.woken) {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return false;
        }
        DrawAll();
        return true;
    }

    // Lost, and the event thread ends.
    bool Gone() {
        Lost();
        return false;
    }

    // The poll itself failed: the connection cannot be waited on.
    void Ended() {
        if (!readPrepared) return;
        readPrepared = false;
        wl_display_cancel_read(display);
        Lost();
    }

    void Lost() {
        int error = wl_display_get_error(display);
        const char *why = error ? std::strerror(error) : "connection closed";
        report_trouble("lost the Wayland compositor (%s): the desktop colour is no longer shown", why);
        {
            std::lock_guard<std::mutex> lock(mutex);
            dead = true;
            lostWhy = why;
            haveShown = complete = false;
            shownOutputs = 0;
            changed.notify_all();
        }
        owner->NotifyChange();
    }

    void Wake() { events.Wake(); }

    // True when the wanted colour is on every configured surface and on one
    // at least; with the mutex held.
    bool ShownLocked() const { return complete && !dead; }
};

LayerShellDesktop::LayerShellDesktop() : fImpl(std::make_unique<Impl>()) { fImpl->owner = this; }

Result<std::unique_ptr<LayerShellDesktop>> LayerShellDesktop::Open(const Options &options) {
    std::unique_ptr<LayerShellDesktop> desktop(new LayerShellDesktop());
    Impl &d = *desktop->fImpl;
    d.useViewporter = options.viewporter;
    auto fail = [](std::string reason) -> Result<std::unique_ptr<LayerShellDesktop>> {
        return Failure{std::move(reason)};
    };
    d.display = wl_display_connect(options.display);
    if (!d.display) {
        const char *name = options.display ? options.display : std::getenv("WAYLAND_DISPLAY");
        return fail(std::string("cannot connect to the Wayland compositor ") +
                    (name ? name : "(WAYLAND_DISPLAY is not set)") + ": " + std::strerror(errno));
    }
    const char *name = options.display ? options.display : std::getenv("WAYLAND_DISPLAY");
    d.registry = wl_display_get_registry(d.display);
    wl_registry_add_listener(d.registry, &Impl::kRegistryListener, &d);
    // Bounded: a compositor may take the connection and never answer.
    Impl::Answer answer = d.RoundTrip(Clock::now() + std::chrono::milliseconds(std::max(options.timeoutMs, 1)));
    if (answer == Impl::Answer::None)
        return fail(std::string("the Wayland compositor at ") + (name ? name : "(WAYLAND_DISPLAY)") +
                    " does not answer; not using the layer shell");
    if (answer == Impl::Answer::Closed) return fail("the Wayland compositor closed the connection");
    if (!d.shell) return fail("the Wayland compositor offers no layer shell (zwlr_layer_shell_v1)");
    if (!d.compositor || !d.shm) return fail("the Wayland compositor offers no wl_compositor or wl_shm");
    for (Impl::Output &o : d.outputs) d.MakeSurface(o);
    d.started = true;
    // The configure events of the first surfaces arrive on the thread.
    if (wl_display_flush(d.display) < 0 && errno != EAGAIN) return fail("the Wayland compositor closed the connection");
    if (!d.events.Start({.prepare = [&d](EventThread::Poll &round) { return d.Prepare(round); },
                         .dispatch = [&d](const EventThread::Poll &round) { return d.Dispatch(round); },
                         .ended = [&d] { d.Ended(); }}))
        return fail(std::string("cannot start the layer shell's thread: ") + std::strerror(errno));
    return desktop;
}

LayerShellDesktop::~LayerShellDesktop() {
    {
        std::lock_guard<std::mutex> lock(fImpl->mutex);
        fImpl->stop = true;
    }
    fImpl->events.Stop();
}

Result<rgb_color> LayerShellDesktop::Read() {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    if (fImpl->dead) return Failure{"the Wayland compositor is gone (" + fImpl->lostWhy + ")"};
    if (!fImpl->haveShown) return Failure{"no output shows a surface of the colour yet"};
    rgb_color color = fImpl->shown;
    color.alpha = 255;
    return color;
}

Result<void> LayerShellDesktop::Write(rgb_color color) {
    color.alpha = 255;
    {
        std::lock_guard<std::mutex> lock(fImpl->mutex);
        if (fImpl->dead) return Failure{"the Wayland compositor is gone (" + fImpl->lostWhy + ")"};
        if (fImpl->haveWanted && same_rgb(fImpl->wanted, color)) return {};
        fImpl->wanted = color;
        fImpl->haveWanted = true;
        fImpl->complete = false;
    }
    fImpl->Wake();
    return {};
}

// Gives the last colour up to half a second to appear. The thread itself is stopped by the
// destructor.
void LayerShellDesktop::Shutdown() { WaitShown(500); }

bool LayerShellDesktop::WaitShown(int ms) {
    std::unique_lock<std::mutex> lock(fImpl->mutex);
    // A lost connection ends the wait as well, so dead is tested again for the result. With no
    // output configured nothing can be complete, and the wait runs its full time.
    return fImpl->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return fImpl->dead || fImpl->ShownLocked();
    }) && !fImpl->dead;
}

int LayerShellDesktop::ShownOutputs() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->shownOutputs;
}

bool LayerShellDesktop::Scaled() const { return fImpl->viewporter && fImpl->useViewporter; }

bool LayerShellDesktop::ConnectionAlive() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return !fImpl->dead;
}

bool layer_shell_present(const DesktopContext &) {
    // An empty value counts as unset. The check comes before connecting because wl_display_connect
    // would otherwise fall back to a default socket name.
    const char *name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
}

DesktopOpening make_layer_shell_desktop(const DesktopContext &context, DesktopFamily) {
    if (!layer_shell_present(context))
        return Failure{"WAYLAND_DISPLAY is not set: no compositor to show the desktop colour on"};
    Result<std::unique_ptr<LayerShellDesktop>> opened = LayerShellDesktop::Open({});
    if (!opened) return Failure{opened.Reason()};
    std::unique_ptr<LayerShellDesktop> desktop = opened.Take();
    report_debug("desktop: layer shell on %s (%s)", std::getenv("WAYLAND_DISPLAY"),
                 desktop->Scaled() ? "one pixel scaled by wp_viewporter" : "buffers of the outputs' size");
    return std::unique_ptr<DesktopBackend>(std::move(desktop));
}

}  // namespace platform
