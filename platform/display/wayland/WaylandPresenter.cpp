// The Wayland presenter's public calls, each a request to the presenter
// thread, and the connection: the bounded first answer, the compositor's
// globals, the rounds of the event thread.
#include "display/wayland/WaylandPresenter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>

#include "Report.h"
#include "display/Scale.h"
#include "display/wayland/PresenterImpl.h"

namespace platform {

namespace {

// A compositor may take a client that leaves its pings unanswered for hung.
const xdg_wm_base_listener kWmBaseListener = {
    [](void *, xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_output_listener kOutputListener = {
    // geometry
    [](void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *, int32_t) {},
    // mode
    [](void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t) {
        auto *o = static_cast<WaylandPresenter::Impl::Output *>(data);
        // An output may list several modes; the one in use counts. The size is in the output's
        // physical pixels, which UpdateFrame divides by the scale.
        if (flags & WL_OUTPUT_MODE_CURRENT) o->width = width, o->height = height;
    },
    // done
    [](void *, wl_output *) {},
    // scale
    [](void *data, wl_output *, int32_t factor) {
        // Kept at 1 or more, as UpdateFrame divides by it.
        static_cast<WaylandPresenter::Impl::Output *>(data)->scale = std::clamp(factor, 1, kMaxScale);
    },
    nullptr,  // name and description, of a version not asked for
    nullptr,
};

// Done once the compositor has answered everything asked before it.
const wl_callback_listener kDoneListener = {
    [](void *data, wl_callback *callback, uint32_t) {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(callback);
    },
};

bool wait_for_done(wl_display *display, WaylandClock::time_point deadline, const bool &done);

// Waits until the compositor has answered every request so far, or until
// deadline; false when it did not answer in time or closed the connection.
// Before the event thread runs only.
bool bounded_round_trip(wl_display *display, WaylandClock::time_point deadline) {
    bool done = false;
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kDoneListener, &done);
    // A failing dispatch can return false here although the listener has run and destroyed the
    // callback. So the test below looks at done, not at answered, or the callback would be
    // destroyed twice.
    bool answered = wait_for_done(display, deadline, done);
    // Unanswered, the callback goes now: its listener's flag is ours only
    // for this call.
    if (!done) wl_callback_destroy(sync);
    return answered;
}

// Each turn flushes, polls and reads under libwayland's read protocol: a successful
// wl_display_prepare_read must be ended by either wl_display_read_events or
// wl_display_cancel_read, on the error paths too.
bool wait_for_done(wl_display *display, WaylandClock::time_point deadline, const bool &done) {
    int fd = wl_display_get_fd(display);
    while (!done) {
        // Fails while events are still queued. They are dispatched first, and done is tested
        // again, since the awaited answer may be among them.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return false;
            continue;
        }
        bool needWrite = false;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return false;
            }
            // The socket is full: poll for room as well, and flush the rest on the next turn.
            needWrite = true;
        }
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning on a timeout of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WaylandClock::now()).count();
        if (left <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd p = {fd, (short)(POLLIN | (needWrite ? POLLOUT : 0)), 0};
        int n = poll(&p, 1, (int)std::min<long long>(left, INT_MAX));
        // An error or a hang-up goes to the read as well, which is where libwayland notices that
        // the connection has ended.
        if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(display) < 0) return false;
        } else {
            // A timeout, a signal or mere room to write: nothing to read, so the prepared read is
            // given back. The next turn checks the deadline.
            wl_display_cancel_read(display);
            if (n < 0 && errno != EINTR) return false;
        }
        if (wl_display_dispatch_pending(display) < 0) return false;
    }
    return true;
}

// Runs for each global, at the start and when one appears later. The first of a kind is kept,
// except for outputs, which are all collected; Connect then checks for the three it cannot do
// without.
void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    auto *self = static_cast<WaylandPresenter::Impl *>(data);
    // Binding above the offered version is a protocol error, and binding above most would bring
    // events for which the listeners here have a null entry.
    auto bind = [&](const wl_interface *iface, uint32_t most) {
        return wl_registry_bind(registry, name, iface, std::min(version, most));
    };
    auto is = [interface](const wl_interface &iface) { return std::strcmp(interface, iface.name) == 0; };
    if (is(wl_compositor_interface) && !self->compositor) {
        // 4: damage in buffer coordinates.
        if (version >= 4) self->compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
    } else if (is(wl_shm_interface) && !self->shm) {
        self->shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    } else if (is(xdg_wm_base_interface) && !self->wmBase) {
        self->wmBase = static_cast<xdg_wm_base *>(bind(&xdg_wm_base_interface, 2));
        xdg_wm_base_add_listener(self->wmBase, &kWmBaseListener, self);
    } else if (is(zxdg_decoration_manager_v1_interface) && !self->decorations) {
        self->decorations = static_cast<zxdg_decoration_manager_v1 *>(bind(&zxdg_decoration_manager_v1_interface, 1));
    } else if (is(xdg_activation_v1_interface) && !self->activation) {
        self->activation = static_cast<xdg_activation_v1 *>(bind(&xdg_activation_v1_interface, 1));
    } else if (is(wl_seat_interface) && !self->seat) {
        // The version really bound: 5 when the compositor offers 8, 3 when it offers 3. Requests
        // newer than this must not be sent to the seat's objects.
        self->seatVersion = std::min(version, 5u);
        self->seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 5));
        static const wl_seat_listener kSeatListener = {
            [](void *data, wl_seat *, uint32_t caps) {
                static_cast<WaylandPresenter::Impl *>(data)->SeatCapabilities(caps);
            },
            [](void *, wl_seat *, const char *) {},
        };
        wl_seat_add_listener(self->seat, &kSeatListener, self);
    } else if (is(wl_output_interface)) {
        WaylandPresenter::Impl::Output &o = self->outputs.emplace_back();
        o.name = name;
        o.output = static_cast<wl_output *>(bind(&wl_output_interface, 2));
        // The listener keeps the address of o, so outputs must be a container that leaves its
        // elements in place when others are added or erased.
        wl_output_add_listener(o.output, &kOutputListener, &o);
        // Its scale and mode come in the next round; the thread looks again.
        if (self->thread.Running()) self->Post([self] { self->UpdateFrame(); });
    }
}

// Names match outputs only; the removal of another global changes nothing here.
void global_remove(void *data, wl_registry *, uint32_t name) {
    auto *self = static_cast<WaylandPresenter::Impl *>(data);
    for (auto it = self->outputs.begin(); it != self->outputs.end(); ++it) {
        if (it->name != name) continue;
        wl_output_destroy(it->output);
        self->outputs.erase(it);
        self->UpdateFrame();
        // The erase has invalidated the iterator, so the loop must not go on.
        return;
    }
}

const wl_registry_listener kRegistryListener = {global, global_remove};

}  // namespace

// Runs on the opening thread before the event thread starts, which is what allows
// bounded_round_trip here. A failure returns with things half made; Open then drops the presenter,
// whose destructor runs Teardown.
Result<void> WaylandPresenter::Impl::Connect() {
    display = wl_display_connect(options.display);
    if (!display) {
        const char *name = options.display ? options.display : std::getenv("WAYLAND_DISPLAY");
        return Failure{std::string("no Wayland compositor at ") + (name && *name ? name : "wayland-0")};
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    // One deadline for both round trips: of 1000 ms, a first answer after 700 leaves 300 for the
    // second. A timeout of 0 or less counts as 1 ms.
    auto deadline = WaylandClock::now() + std::chrono::milliseconds(std::max(options.timeoutMs, 1));
    // The globals, then what the bound ones say at once (outputs, the seat).
    if (!bounded_round_trip(display, deadline) || !bounded_round_trip(display, deadline))
        return Failure{wl_display_get_error(display) ? "the Wayland compositor closed the connection"
                                                     : "the Wayland compositor did not answer within " +
                                                           std::to_string(options.timeoutMs) + " ms"};
    if (!compositor) return Failure{"the Wayland compositor offers no wl_compositor of version 4"};
    if (!shm) return Failure{"the Wayland compositor offers no wl_shm"};
    if (!wmBase) return Failure{"the Wayland compositor offers no xdg_wm_base (xdg-shell)"};
    if (const char *token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
        startToken = token;
        // Spent on our first window; no child of ours should reuse it.
        unsetenv("XDG_ACTIVATION_TOKEN");
    }
    UpdateFrame();
    StartDecorations();
    report_debug("Wayland presenter: scale %d, %s frames, %s", scale.load(),
                 decorations ? "the compositor's" : "libdecor's (the compositor draws none)",
                 activation ? "xdg_activation_v1" : "no activation");
    return {};
}

// Windows share one scale, the largest of the outputs, while the frame comes from the first output
// with a known mode, divided by that output's own scale. With 1920 x 1080 at scale 1 listed before
// 3840 x 2160 at scale 2, the scale is 2 and the frame (0, 0, 1919, 1079).
void WaylandPresenter::Impl::UpdateFrame() {
    int most = 1;
    int width = 0, height = 0, at = 1;
    for (const Output &o : outputs) {
        most = std::max(most, o.scale);
        if (!width && o.width > 0 && o.height > 0) width = o.width, height = o.height, at = o.scale;
    }
    // HALCYRA_SCALE wins over the compositor's scale, as on X11.
    if (const char *forced = std::getenv("HALCYRA_SCALE"); forced && *forced)
        most = scale_factor(forced, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        // BRect's edges are inclusive, hence the - 1. A forced scale leaves the frame alone: it
        // changes how finely windows are drawn, not the compositor's logical size. With no mode
        // known, 1024 x 768 is assumed.
        frame = width ? BRect(0, 0, width / at - 1, height / at - 1) : BRect(0, 0, 1023, 767);
    }
    // Before the thread runs no window has been opened, and Open takes the scale stored here.
    // Later, the open windows are redrawn only if the scale has changed.
    if (most != scale.exchange(most) && thread.Running()) ApplyScale();
}

void WaylandPresenter::Impl::Lose(const char *why) {
    // The first loss is the one reported; later calls return here, so the original cause is not
    // overwritten.
    if (lost.exchange(true)) return;
    int error = display ? wl_display_get_error(display) : 0;
    std::string said;
    // EPROTO means the compositor rejected a request. The text names the error code, the interface
    // and the object's id, as in "protocol error 3 on xdg_surface@17".
    if (error == EPROTO) {
        const wl_interface *iface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(display, &iface, &id);
        said = std::string("protocol error ") + std::to_string(code) + " on " + (iface ? iface->name : "?") + "@" +
               std::to_string(id);
    } else if (error) {
        said = std::strerror(error);
    }
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
        protocolError = said;
    }
    report_trouble("lost the Wayland compositor (%s%s%s)", why, said.empty() ? "" : ": ", said.c_str());
}

// The first half of a round. Returning true leaves a read prepared, which Dispatch must end;
// returning false leaves none.
bool WaylandPresenter::Impl::Prepare(EventThread::Poll &p) {
    if (lost.load()) return false;
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            Lose("while reading its events");
            return false;
        }
    }
    bool needWrite = false;
    // Sends what the last round asked for. Without it the requests would sit in the buffer while
    // the thread sleeps in poll.
    if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display);
            Lose("while writing to it");
            return false;
        }
        needWrite = true;
    }
    // Dispatch expects the display at index 0 and the instance's socket at index 1, so this order
    // must stay.
    p.fds.push_back({wl_display_get_fd(display), (short)(POLLIN | (needWrite ? POLLOUT : 0)), 0});
    if (instanceSocket >= 0) p.fds.push_back({instanceSocket, POLLIN, 0});
    p.timeoutMs = RepeatTimeout();
    return true;
}

// The second half of a round. The compositor's events are handled before the queued requests, so a
// request sees the state they leave, such as a configure or a released buffer.
bool WaylandPresenter::Impl::Dispatch(const EventThread::Poll &p) {
    if (!p.fds.empty() && (p.fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display) < 0) {
            Lose("while reading its events");
            return false;
        }
    } else {
        // Woken for something else: the read made ready in Prepare must still be given back, or
        // the next prepared read would be out of step.
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) {
        Lose("while handling its events");
        return false;
    }
    if (p.fds.size() > 1 && p.fds[1].fd == instanceSocket && (p.fds[1].revents & POLLIN)) TakeInstanceRequest();
    RunQueue();
    // Damage that found both buffers on the compositor's side goes out once
    // one is released.
    for (auto &[key, win] : windows)
        if (win->damage.IsValid()) Commit(win.get());
    KeyRepeat();
    // A request made in this round may have put the display in error, which libwayland keeps from
    // then on. It is caught here rather than at the next poll.
    if (wl_display_get_error(display)) {
        Lose("at a request");
        return false;
    }
    return !lost.load();
}

// Queues fn for the event thread. True means only that it was queued: a shutdown or a lost
// connection can still drop it unrun.
bool WaylandPresenter::Impl::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Tested under the lock Teardown holds to set stopping and clear the queue, so no request
        // slips in after the clearing and waits forever.
        if (stopping || lost.load()) return false;
        queue.push_back(std::move(fn));
    }
    thread.Wake();
    return true;
}

// Runs fn on the event thread and waits; true only if fn ran. As the wait ends after fn has run or
// been dropped, callers may let it capture their locals by reference.
bool WaylandPresenter::Impl::Call(std::function<void()> fn) {
    // Already on the event thread, waiting for the queue would be waiting for itself.
    if (thread.OnThread()) {
        if (lost.load()) return false;
        fn();
        return true;
    }
    // Dropped unrun (a shutdown, the connection lost), the request breaks
    // the promise, which ends the wait too.
    auto done = std::make_shared<std::promise<void>>();
    // Shared, because std::function needs a copyable callable and a promise can only be moved. The
    // flag is set before the promise is fulfilled, so the waiter reads its final value.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::future<void> future = done->get_future();
    if (!Post([fn = std::move(fn), done, ran] {
            fn();
            ran->store(true);
            done->set_value();
        }))
        return false;
    // The queued request must hold the last reference. With one kept here, dropping the request
    // would not break the promise, and the wait below would never end.
    done.reset();
    // wait, not get: a broken promise makes get throw, while here ran tells the two endings apart.
    future.wait();
    return ran->load();
}

void WaylandPresenter::Impl::RunQueue() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Taken out under the lock and run without it, since a request may itself call Post. What
        // it posts lands in queue and waits for the next round.
        batch.swap(queue);
    }
    for (auto &fn : batch) {
        // The requests left over are destroyed with batch, which releases the callers waiting in
        // Call.
        if (lost.load()) break;
        fn();
    }
}

// Reached from Shutdown and again from the destructor; the second run finds display null and stops
// there. The order matters: refuse new requests, release the waiting callers, stop the thread, and
// only then touch the windows and the connection from this thread.
void WaylandPresenter::Impl::Teardown() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
        queue.clear();
    }
    thread.Stop();
    DropInstance();
    if (!display) return;
    for (auto &[key, win] : windows) {
        // Also drops the pop-ups opened from this window, topmost first. When the loop reaches one
        // of those, its role is gone already and nothing is destroyed twice.
        DropRole(win.get());
        if (win->surface) wl_surface_destroy(win->surface);
        win->surface = nullptr;
    }
    // The windows' buffers destroy their wl_buffers as they go, which needs the connection still
    // open.
    windows.clear();
    // libdecor's plugin tears down its seat as its events have made it: the
    // events still on their way are taken first (a quick end, such as a
    // second start's, comes before them).
    if (!lost.load()) bounded_round_trip(display, WaylandClock::now() + std::chrono::milliseconds(500));
    StopDecorations();
    DropSeat();
    for (Output &o : outputs) wl_output_destroy(o.output);
    outputs.clear();
    // Every object made from the connection goes before wl_display_disconnect, which frees the
    // display they refer to.
    if (activation) xdg_activation_v1_destroy(activation);
    if (decorations) zxdg_decoration_manager_v1_destroy(decorations);
    if (wmBase) xdg_wm_base_destroy(wmBase);
    if (seat) wl_seat_destroy(seat);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    activation = nullptr;
    decorations = nullptr;
    wmBase = nullptr;
    seat = nullptr;
    shm = nullptr;
    compositor = nullptr;
    registry = nullptr;
    // Disconnecting does not send what is still buffered, so the destroy requests above are
    // flushed first.
    if (!lost.load()) wl_display_flush(display);
    wl_display_disconnect(display);
    display = nullptr;
    if (keyState) xkb_state_unref(keyState);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    keyState = nullptr;
    keymap = nullptr;
    xkb = nullptr;
}

WaylandPresenter::WaylandPresenter() : fImpl(std::make_unique<Impl>()) {}

WaylandPresenter::~WaylandPresenter() { fImpl->Teardown(); }

// Any failure return destroys p, and its destructor undoes what was set up so far. The sink and
// the handler are in place before the thread starts, so its first events find them.
Result<std::unique_ptr<WaylandPresenter>> WaylandPresenter::Open(const Options &options, PresenterHooks hooks) {
    std::unique_ptr<WaylandPresenter> p(new WaylandPresenter());
    Impl *impl = p->fImpl.get();
    impl->options = options;
    impl->sink = std::move(hooks.input);
    impl->lostHandler = std::move(hooks.connectionLost);
    impl->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!impl->xkb) return Failure{"cannot make an xkbcommon context"};
    if (Result<void> connected = impl->Connect(); !connected) return Failure{connected.Reason()};
    // The callbacks hold a bare pointer to the Impl. The destructor's Teardown stops the thread
    // before the Impl is freed.
    bool started = impl->thread.Start({
        .prepare = [impl](EventThread::Poll &poll) { return impl->Prepare(poll); },
        .dispatch = [impl](const EventThread::Poll &poll) { return impl->Dispatch(poll); },
        .ended =
            [impl] {
                {
                    std::lock_guard<std::mutex> lock(impl->queueMutex);
                    impl->stopping = true;
                    // Clearing the queue ends the wait of callers blocked in Call; with stopping
                    // set, nobody can queue behind it.
                    impl->queue.clear();
                }
                std::function<void()> handler;
                {
                    std::lock_guard<std::mutex> lock(impl->hooksMutex);
                    // The mark and the copy are made under one lock. A handler set before this is
                    // called below; one set after it finds lostEnded and is called by
                    // SetConnectionLostHandler.
                    impl->lostEnded = true;
                    handler = impl->lostHandler;
                }
                // Called with no lock held, so the handler may call back into the presenter,
                // ProtocolError included, which takes hooksMutex.
                if (handler) handler();
            },
    });
    if (!started) return Failure{std::string("cannot start the presenter thread: ") + std::strerror(errno)};
    return p;
}

BRect WaylandPresenter::Frame() {
    std::lock_guard<std::mutex> lock(fImpl->frameMutex);
    return fImpl->frame;
}

// The surface is kept as a pointer and read at each commit, so it must live until the window is
// closed.
void WaylandPresenter::OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) {
    Impl *impl = fImpl.get();
    WindowSpec copy = spec;
    impl->Call([impl, window, copy, surface] { impl->Open(window, copy, surface); });
}

// Waits, so that once the close has run no commit reads the window's Surface and its owner may
// free it.
void WaylandPresenter::CloseWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Close(window); });
}

// Returns when the role has been asked for, not when pixels are on screen: the first commit
// follows the compositor's configure, which Configured reports.
void WaylandPresenter::ShowWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Show(window); });
}

void WaylandPresenter::HideWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Hide(window); });
}

// Posted without waiting, with its own copy of the title. The queue keeps it in order with the
// caller's other requests.
void WaylandPresenter::SetTitle(BWindow *window, const std::string &title) {
    Impl *impl = fImpl.get();
    impl->Post([impl, window, title] { impl->SetTitle(window, title); });
}

void WaylandPresenter::MoveWindow(BWindow *window, BPoint where) {
    // A client cannot move its windows; the presenter's screen follows the
    // kit, so that pop-ups and input stay where the kit thinks they are.
    Impl *impl = fImpl.get();
    impl->Post([impl, window, where] {
        if (WaylandWindow *win = impl->Find(window)) win->spec.frame.OffsetTo(where);
    });
}

void WaylandPresenter::ResizeWindow(BWindow *window, int32 width, int32 height) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window, width, height] { impl->Resize(window, width, height); });
}

void WaylandPresenter::ActivateWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Post([impl, window] { impl->Activate(window, {}); });
}

void WaylandPresenter::Present(BWindow *window, BRect rect) {
    Impl *impl = fImpl.get();
    if (!rect.IsValid()) return;
    impl->Post([impl, window, rect] {
        WaylandWindow *win = impl->Find(window);
        if (!win) return;
        // damage is what the compositor has not been told of; stale is what each buffer lacks. If
        // A is committed in one buffer and B then in the other, the second must copy A as well as
        // B, though only B is damage. The union is the enclosing rectangle: (0, 0, 9, 9) with (20,
        // 20, 29, 29) gives (0, 0, 29, 29).
        win->damage = win->damage.IsValid() ? (win->damage | rect) : rect;
        for (ShmBuffer &b : win->buffers) b.stale = b.stale.IsValid() ? (b.stale | rect) : rect;
        // With no buffer free this returns with the damage kept, and Dispatch tries again in later
        // rounds.
        impl->Commit(win);
    });
}

// The window is not looked at: the sync covers the commits of all windows. It is not for the event
// thread, which has to dispatch the answer being waited for.
void WaylandPresenter::Flush(BWindow *) {
    Impl *impl = fImpl.get();
    // Every commit so far has been handled once the compositor answers a
    // sync sent after them; a compositor that never answers is waited for
    // a second at most.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> future = answered->get_future();
    bool posted = impl->Post([impl, answered] {
        static const wl_callback_listener kListener = {
            [](void *data, wl_callback *callback, uint32_t) {
                auto *promise = static_cast<std::promise<void> *>(data);
                promise->set_value();
                delete promise;
                wl_callback_destroy(callback);
            },
        };
        wl_callback *sync = wl_display_sync(impl->display);
        // Moved to the heap and owned by the listener, as the answer may come after the caller has
        // given up waiting.
        wl_callback_add_listener(sync, &kListener, new std::promise<void>(std::move(*answered)));
    });
    if (posted) future.wait_for(std::chrono::seconds(1));
}

PointerState WaylandPresenter::Pointer() {
    std::lock_guard<std::mutex> lock(fImpl->pointerMutex);
    PointerState state = fImpl->pointerState;
    // The compositor is gone: no button will ever be released there.
    if (fImpl->lost.load()) state.buttons = 0;
    return state;
}

Result<Presenter::InstanceClaim> WaylandPresenter::ClaimInstance(const std::string &signature, bool activate) {
    Impl *impl = fImpl.get();
    // Stands when Call drops the request unrun.
    Result<InstanceClaim> claim = Failure{"the compositor's connection is lost"};
    // With activate set and another instance holding the lock, this can keep the event thread from
    // its events for about two seconds.
    impl->Call([impl, &signature, activate, &claim] { claim = impl->ClaimInstance(signature, activate); });
    return claim;
}

// Affects later calls of ShowWindow, and not pop-ups. The windows held back are shown by
// ActivateFront, which also ends the holding.
void WaylandPresenter::HoldWindows() {
    Impl *impl = fImpl.get();
    impl->Call([impl] { impl->holding = true; });
}

void WaylandPresenter::ActivateFront(const std::string &token) {
    Impl *impl = fImpl.get();
    impl->Post([impl, token] { impl->ActivateFront(token); });
}

void WaylandPresenter::Shutdown() { fImpl->Teardown(); }

void WaylandPresenter::SetInputSink(InputSink sink) {
    std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
    fImpl->sink = std::move(sink);
}

void WaylandPresenter::SetConnectionLostHandler(std::function<void()> handler) {
    std::function<void()> now;
    {
        std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
        fImpl->lostHandler = std::move(handler);
        // The connection's end has been announced already, so the new handler is called at once,
        // on the caller's thread and after the lock is released.
        if (fImpl->lostEnded) now = fImpl->lostHandler;
    }
    if (now) now();
}

bool WaylandPresenter::ConnectionLost() const { return fImpl->lost.load(); }

int WaylandPresenter::Scale() { return fImpl->scale.load(); }

bool WaylandPresenter::ServerSideDecorations() { return fImpl->decorations != nullptr; }

// False also for a window that is not open, or when the request could not run.
bool WaylandPresenter::Configured(BWindow *window) {
    Impl *impl = fImpl.get();
    bool configured = false;
    impl->Call([impl, window, &configured] {
        if (WaylandWindow *win = impl->Find(window)) configured = win->configured;
    });
    return configured;
}

// Holds the system's error text if the loss was no protocol error, and stays empty if the display
// had no error to give.
std::string WaylandPresenter::ProtocolError() {
    std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
    return fImpl->protocolError;
}

}  // namespace platform
