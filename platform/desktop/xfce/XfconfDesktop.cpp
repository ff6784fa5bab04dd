// The XFCE back end: its connection and thread, the copy of the channel,
// the end, and --restore-desktop.
#include "desktop/xfce/XfconfImpl.h"

namespace platform::xfconf {

Result<std::unique_ptr<XfconfDesktop>> XfconfDesktop::Open(const std::string &x11Display) {
    // g_bus_get would otherwise try to start a bus of its own (dbus-launch)
    // for this process.
    Result<std::string> address = session_bus_address();
    Result<GDBusConnection *> connected = address ? connect_session_bus(*address, std::chrono::milliseconds(kAnswerMs))
                                                  : Result<GDBusConnection *>(Failure{address.Reason()});
    if (!connected) return Failure{"XFCE: " + connected.Reason() + ": the desktop colour cannot be set through xfconf"};
    GDBusConnection *bus = connected.Take();

    std::unique_ptr<XfconfDesktop> desktop(new XfconfDesktop);
    desktop->fBus = bus;
    desktop->fWorkspaces.OpenDisplay(x11Display);
    XfconfDesktop *d = desktop.get();
    GLibWorker::Hooks hooks;
    hooks.setup = [d] { d->Setup(); };
    hooks.teardown = [d] { d->Teardown(); };
    // Everything queued went out before the connection closed; calls still
    // out then report back (answered or failed), briefly.
    hooks.busy = [d] { return d->fCallsOut > 0; };
    hooks.drainFor = kTeardown;
    hooks.drained = [d] {
        g_object_unref(d->fBus);
        d->fBus = nullptr;
    };
    if (!d->fWorker.Start(std::move(hooks))) {
        g_object_unref(bus);
        d->fBus = nullptr;
        return Failure{"XFCE: cannot start the xfconf thread: the desktop colour cannot be set through xfconf"};
    }
    {
        std::unique_lock<std::mutex> lock(d->fMutex);
        // Loaded or failed within kAnswerMs; the rest is slack.
        bool settled = d->fOpened.wait_for(lock, std::chrono::milliseconds(kAnswerMs + 1000),
                                           [d] { return d->fPhase != Phase::Opening; });
        if (d->fPhase != Phase::Ready) {
            std::string failure = settled ? d->fFailure : "XFCE: xfconfd does not answer on the session bus";
            lock.unlock();
            return Failure{failure + ": the desktop colour cannot be set through xfconf"};
        }
        report_debug("desktop: xfconf channel %s, %zu backdrop properties, workspace %d of %d", kChannel,
                     d->fProperties.size(), d->fWorkspaces.CurrentDesktop(), d->fWorkspaces.NumberOfDesktops());
    }
    return desktop;
}

XfconfDesktop::~XfconfDesktop() {
    {
        std::lock_guard<std::mutex> writing(fWriteMutex);
        if (!fStopped) IssueWaiting();
    }
    Stop();
}

// The thread's start: subscribes and asks for the channel once; then it
// takes signals, call replies and X events until Stop.
void XfconfDesktop::Setup() {
    // Subscribed before the channel is asked for: every change xfconfd makes
    // after it answered comes as a signal. One made before the answer but
    // signalled after it brings the copy where the answer had it already.
    fChangedId = g_dbus_connection_signal_subscribe(fBus, kService, kInterface, "PropertyChanged", kPath, kChannel,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    fRemovedId = g_dbus_connection_signal_subscribe(fBus, kService, kInterface, "PropertyRemoved", kPath, kChannel,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
    fCallsOut++;
    g_dbus_connection_call(
        fBus, kService, kPath, kInterface, "GetAllProperties", g_variant_new("(ss)", kChannel, "/backdrop"),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            auto *self = static_cast<XfconfDesktop *>(p);
            self->fCallsOut--;
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            self->Loaded(reply, error);
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
        },
        this);
    int fd = fWorkspaces.Fd();
    if (fd >= 0) {
        fXSource = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(fXSource, G_SOURCE_FUNC(OnX), this, nullptr);
        g_source_attach(fXSource, fWorker.Context());
        // What came while the connection was being made.
        if (fWorkspaces.TakeEvents()) Changed();
    }
}

// The thread's end, where everything was made.
void XfconfDesktop::Teardown() {
    if (fXSource) {
        g_source_destroy(fXSource);
        g_source_unref(fXSource);
        fXSource = nullptr;
    }
    fWorkspaces.CloseDisplay();
    g_dbus_connection_signal_unsubscribe(fBus, fChangedId);
    g_dbus_connection_signal_unsubscribe(fBus, fRemovedId);
    // Everything queued goes out before the connection closes.
    g_dbus_connection_close(fBus, nullptr, nullptr, nullptr);
}

void XfconfDesktop::Stop() {
    if (!fWorker.Running()) return;
    // A thread that does not end in time (stuck in the X connection of a
    // server that stopped answering) is left to the process's end.
    if (!fWorker.Stop(kStopWait))
        report_debug("desktop: the xfconf thread did not end within %lld s", (long long)kStopWait.count());
}

// The answer to GetAllProperties: the copy, and the opening settled.
void XfconfDesktop::Loaded(GVariant *reply, GError *error) {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (reply) {
            fProperties.clear();
            GVariantIter *iter = nullptr;
            g_variant_get(reply, "(a{sv})", &iter);
            const gchar *name = nullptr;
            GVariant *value = nullptr;
            // value_of takes the reference that iter_next gave.
            while (g_variant_iter_next(iter, "{&sv}", &name, &value))
                if (std::strncmp(name, kBackdrop, std::strlen(kBackdrop)) == 0)
                    fProperties[name] = value_of(value);
                else
                    g_variant_unref(value);
            g_variant_iter_free(iter);
            fPhase = Phase::Ready;
        } else if (is_xfconf_error(error)) {
            // A channel without a single backdrop property yet is an answer.
            fProperties.clear();
            fPhase = Phase::Ready;
        } else {
            fPhase = Phase::Failed;
            fFailure = "XFCE: xfconfd does not answer on the session bus (" + message_of(error) + ")";
        }
        fDirty = true;
    }
    fOpened.notify_all();
    NotifyChange();
}

void XfconfDesktop::OnSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *signal,
                             GVariant *parameters, gpointer p) {
    auto *self = static_cast<XfconfDesktop *>(p);
    const gchar *channel = nullptr, *property = nullptr;
    Value value;
    if (std::strcmp(signal, "PropertyChanged") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        GVariant *v = nullptr;
        g_variant_get(parameters, "(&s&sv)", &channel, &property, &v);
        value = value_of(v);
    } else if (std::strcmp(signal, "PropertyRemoved") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(parameters, "(&s&s)", &channel, &property);
    } else {
        return;
    }
    if (std::strcmp(channel, kChannel) != 0 || std::strncmp(property, kBackdrop, std::strlen(kBackdrop)) != 0) return;
    {
        std::lock_guard<std::mutex> lock(self->fMutex);
        if (value)
            self->fProperties[property] = value;
        else
            self->fProperties.erase(property);
        self->fDirty = true;
    }
    self->NotifyChange();
}

gboolean XfconfDesktop::OnX(gint, GIOCondition, gpointer p) {
    auto *self = static_cast<XfconfDesktop *>(p);
    if (self->fWorkspaces.TakeEvents()) self->Changed();
    if (self->fWorkspaces.Fd() >= 0) return G_SOURCE_CONTINUE;
    // The X server went away: the workspace last seen stays.
    g_source_unref(self->fXSource);
    self->fXSource = nullptr;
    return G_SOURCE_REMOVE;
}

void XfconfDesktop::Changed() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fDirty = true;
    }
    NotifyChange();
}

void XfconfDesktop::Shutdown() {
    std::lock_guard<std::mutex> writing(fWriteMutex);
    if (fStopped) return;
    IssueWaiting();
    fStopped = true;
    // What is queued reaches the bus before the program ends (xfconfd reads
    // it from there), within our time.
    struct Flushed {
        std::mutex mutex;
        std::condition_variable done;
        bool flushed = false;
    };
    auto flushed = std::make_shared<Flushed>();
    Post([this, flushed] {
        g_dbus_connection_flush(
            fBus, nullptr,
            [](GObject *, GAsyncResult *, gpointer p) {
                auto *f = static_cast<std::shared_ptr<Flushed> *>(p);
                {
                    std::lock_guard<std::mutex> lock((*f)->mutex);
                    (*f)->flushed = true;
                }
                (*f)->done.notify_all();
                delete f;
            },
            new std::shared_ptr<Flushed>(flushed));
    });
    {
        std::unique_lock<std::mutex> lock(flushed->mutex);
        flushed->done.wait_for(lock, std::chrono::milliseconds(kAnswerMs), [&] { return flushed->flushed; });
    }
    Stop();
}

}  // namespace platform::xfconf

namespace platform {

DesktopOpening make_xfconf_desktop(const DesktopContext &context, DesktopFamily) {
    using namespace xfconf;
    auto opened = XfconfDesktop::Open(context.x11Display);
    if (!opened) return Failure{opened.Reason()};
    return std::unique_ptr<DesktopBackend>(opened.Take());
}

Result<std::vector<RestoredSetting>> restore_xfconf_settings(const DesktopContext &,
                                                             std::span<const RecordedSetting> recorded) {
    using namespace xfconf;
    // Every line is understood before anything is written; a line that is
    // not is an outcome of its own.
    struct Restore {
        size_t outcome;
        Value value;  // NULL: the property was not set
        std::string text;
    };
    std::vector<RestoredSetting> outcomes;
    std::vector<Restore> restores;
    for (const RecordedSetting &r : recorded) {
        RestoredSetting &o = outcomes.emplace_back(RestoredSetting{r, false, r.key + " of " + kChannel});
        if (!is_recorded(r.key)) {
            o.line += ": not written, Halcyra never records it (the record held " + r.value + ")";
            continue;
        }
        if (r.value == kUnset) {
            restores.push_back({outcomes.size() - 1, nullptr, kUnset});
            continue;
        }
        size_t colon = r.value.find(':');
        std::string type = r.value.substr(0, colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || !g_variant_type_string_is_valid(type.c_str())) {
            o.line += ": not written, the recorded value (" + r.value + ") has no type";
            continue;
        }
        GError *error = nullptr;
        GVariant *parsed =
            g_variant_parse(G_VARIANT_TYPE(type.c_str()), r.value.c_str() + colon + 1, nullptr, nullptr, &error);
        if (!parsed) {
            o.line += ": not written, the recorded value (" + r.value + ") does not parse: " + message_of(error);
            g_clear_error(&error);
            continue;
        }
        restores.push_back({outcomes.size() - 1, value_of(parsed), r.value.substr(colon + 1)});
    }
    if (restores.empty()) return outcomes;

    Result<std::string> address = session_bus_address();
    if (!address) return Failure{address.Reason()};
    Result<GDBusConnection *> connected = connect_session_bus(*address, std::chrono::milliseconds(kAnswerMs));
    if (!connected) return Failure{connected.Reason()};
    GDBusConnection *bus = connected.Take();
    for (const Restore &r : restores) {
        RestoredSetting &o = outcomes[r.outcome];
        const std::string &property = o.setting.key;
        GError *error = nullptr;
        GVariant *reply =
            r.value ? g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "SetProperty",
                                                  g_variant_new("(ssv)", kChannel, property.c_str(), r.value.get()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kRestoreMs, nullptr, &error)
                    : g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "ResetProperty",
                                                  g_variant_new("(ssb)", kChannel, property.c_str(), FALSE), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kRestoreMs, nullptr, &error);
        if (!reply) {
            o.line += ": xfconfd did not take it (" + message_of(error) + ")";
            g_clear_error(&error);
            continue;
        }
        g_variant_unref(reply);
        o.restored = true;
        o.line += ": " + (r.value ? r.text : std::string("unset again (it was not set before)"));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return outcomes;
}

}  // namespace platform
