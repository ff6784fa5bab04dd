// The Plasma back end's watch on what other programs do: their calls to
// plasmashell's scripting interface, and plasmashell's desktops file.
#include "desktop/plasma/PlasmaImpl.h"

namespace platform::plasma {

// Opens a bus connection of the back end's own, not the one g_bus_get shares, because
// BecomeMonitor leaves a connection unable to send ordinary calls. The result comes to
// OnMonitorConnected; fMonitorConnecting stays true until then.
void PlasmaDesktop::StartMonitor() {
    fMonitorConnecting = true;
    g_dbus_connection_new_for_address(fAddress.c_str(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, fCancel, OnMonitorConnected, this);
}

// Runs when cancelled too, and writes to the back end before it looks at the result, so the object
// must outlive the pending connect. On success it goes on to ask the bus for monitoring, which
// OnMonitoring answers.
void PlasmaDesktop::OnMonitorConnected(GObject *, GAsyncResult *result, gpointer p) {
    auto *self = static_cast<PlasmaDesktop *>(p);
    self->fMonitorConnecting = false;
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (!bus) {
        // Cancelling fCancel is an ordinary end of the wait, so it is not reported as a failure.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->NoMonitor(error->message);
        g_error_free(error);
        return;
    }
    self->fMonitor = bus;
    // Losing this connection must not end the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // A monitor must never send: every message that comes is taken by
    // the filter, so that GDBus answers none of the calls it sees.
    self->fFilter = g_dbus_connection_add_filter(bus, OnMonitored, GUINT_TO_POINTER(self->fMonitoredId), nullptr);
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&rules, "s", "type='method_call',interface='org.kde.PlasmaShell'");
    // Counts the call as under way; OnMonitoring takes it off again whatever the outcome,
    // cancelling included.
    self->fCallsOut++;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                           "BecomeMonitor", g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, self->fCancel, OnMonitoring, self);
}

void PlasmaDesktop::OnMonitoring(GObject *source, GAsyncResult *result, gpointer p) {
    auto *self = static_cast<PlasmaDesktop *>(p);
    self->fCallsOut--;
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        report_debug("plasma: watching other programs' calls of plasmashell's scripting interface");
        return;
    }
    // The message belongs to error, so it is reported before the error is freed. A refused monitor
    // is then dropped, as the connection has no other use.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->NoMonitor(error->message);
    g_error_free(error);
    self->DropMonitor();
}

void PlasmaDesktop::NoMonitor(const char *why) {
    report_debug(
        "plasma: cannot watch other programs' calls of plasmashell (%s): a wallpaper plugin they set is seen "
        "when plasmashell saves its desktops",
        why);
}

// Takes the filter off before closing, and clears both fields so that a second call does nothing.
// The close is started and not waited for; the unref gives up only our own reference.
void PlasmaDesktop::DropMonitor() {
    if (!fMonitor) return;
    if (fFilter) g_dbus_connection_remove_filter(fMonitor, fFilter);
    fFilter = 0;
    g_dbus_connection_close(fMonitor, nullptr, nullptr, nullptr);
    g_object_unref(fMonitor);
    fMonitor = nullptr;
}

// GDBus calls filters on its worker thread, so this one does not use the back end directly: it
// carries the id as its user data, looks it up in gMonitored under the mutex, and leaves the read
// to an idle source on the back end's context.
GDBusMessage *PlasmaDesktop::OnMonitored(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer p) {
    if (!incoming) return message;
    GDBusMessageType type = g_dbus_message_get_message_type(message);
    // The answer to BecomeMonitor; the match rule lets no other answer
    // through.
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
    guint id = GPOINTER_TO_UINT(p);
    const char *sender = g_dbus_message_get_sender(message);
    const char *interface = g_dbus_message_get_interface(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface && std::strcmp(interface, kInterface) == 0) {
        std::lock_guard<std::mutex> lock(gMonitoredMutex);
        auto it = gMonitored.find(id);
        // Our own calls would otherwise set off a read each. A message without a sender counts as
        // someone else's.
        if (it != gMonitored.end() && !(sender && it->second.ours == sender)) {
            GSource *source = g_idle_source_new();
            g_source_set_callback(
                source,
                +[](gpointer q) -> gboolean {
                    PlasmaDesktop *backend = nullptr;
                    {
                        // Looked up again because the entry may have gone between queueing and
                        // running. The lock ends with this block, so StartRead runs without it.
                        std::lock_guard<std::mutex> lock(gMonitoredMutex);
                        auto found = gMonitored.find(GPOINTER_TO_UINT(q));
                        if (found != gMonitored.end()) backend = found->second.backend;
                    }
                    // On the back end's own thread, as it runs.
                    if (backend) backend->StartRead();
                    return G_SOURCE_REMOVE;
                },
                GUINT_TO_POINTER(id), nullptr);
            g_source_attach(source, it->second.context);
            // The context holds its own reference to the source from here on.
            g_source_unref(source);
        }
    }
    // A filter owns the message it is given, so one that is swallowed by returning null has to be
    // released here.
    g_object_unref(message);
    return nullptr;
}

bool PlasmaDesktop::IsDesktopsFile(GFile *file) {
    if (!file) return false;
    gchar *name = g_file_get_basename(file);
    bool is = name && std::strcmp(name, kPlasmaDesktopsFile) == 0;
    g_free(name);
    return is;
}

void PlasmaDesktop::OnFileEvent(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event, gpointer p) {
    auto *self = static_cast<PlasmaDesktop *>(p);
    // CHANGED comes many times while the file is written; the end of the
    // write (CHANGES_DONE_HINT) or the rename that replaces it counts.
    if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
    // A rename carries two names, and the desktops file may be either of them.
    if (!IsDesktopsFile(file) && !IsDesktopsFile(other)) return;
    // One timer serves a burst of events: those that come before it fires add nothing and do not
    // put it off.
    if (self->fReadScheduled) return;
    self->fReadScheduled = true;
    self->AddTimeout(
        kSettleMs, +[](gpointer q) -> gboolean {
            auto *s = static_cast<PlasmaDesktop *>(q);
            // Cleared before the read starts, so that a change arriving during the read schedules
            // another.
            s->fReadScheduled = false;
            s->StartRead();
            return G_SOURCE_REMOVE;
        });
}

}  // namespace platform::plasma
