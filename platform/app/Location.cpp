// A client of GeoClue2: GetClient from the manager, the client's desktop id
// and accuracy level set, Start, and the first LocationUpdated's place; then
// Stop and DeleteClient. Everything runs on the calling thread, on a main
// context of its own, within one deadline.
#include <Location.h>

#include <cmath>

#include <gio/gio.h>

#include "desktop/SessionBus.h"

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.GeoClue2";
constexpr char kManagerPath[] = "/org/freedesktop/GeoClue2/Manager";
constexpr char kManager[] = "org.freedesktop.GeoClue2.Manager";
constexpr char kClient[] = "org.freedesktop.GeoClue2.Client";
constexpr char kLocation[] = "org.freedesktop.GeoClue2.Location";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
// GeoClue's GClueAccuracyLevel for a city.
constexpr guint32 kCityLevel = 4;

using Clock = std::chrono::steady_clock;

// Whole seconds read as seconds and the rest as milliseconds: 3000 gives "3 s", 1500 gives "1500
// ms".
std::string seconds_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// What the calls of one lookup share. The connection is borrowed: locate closes and releases it.
// The calls draw on one deadline, so a slow one leaves less for the next, while waitText keeps the
// full wait for the messages.
struct Service {
    GDBusConnection *bus;
    Clock::time_point deadline;
    std::string waitText;

    int remaining_ms() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1, because GDBus takes -1 as its own default timeout and rejects other negative
        // values. At 400 ms past the deadline left is -400 and the call gets 1 ms, so it fails
        // quickly.
        return left > 1 ? static_cast<int>(left) : 1;
    }
    // One method call of the service, bounded by what is left of the wait;
    // the reply, owned by the caller. args is consumed.
    Result<GVariant *> Call(const std::string &path, const char *iface, const char *method, GVariant *args,
                            const GVariantType *reply) const {
        GError *error = nullptr;
        GVariant *r = g_dbus_connection_call_sync(bus, kService, path.c_str(), iface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NONE, remaining_ms(), nullptr, &error);
        if (r) return r;
        std::string why;
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            why = "the location service (GeoClue) did not answer within " + waitText;
        else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            why = "there is no location service (GeoClue) on the system bus";
        else {
            // Takes off the D-Bus error name that GDBus puts before the text, so that the reason
            // reads as a plain sentence.
            g_dbus_error_strip_remote_error(error);
            why = std::string("the location service (GeoClue) refused ") + method + ": " + error->message;
        }
        g_error_free(error);
        return Failure{why};
    }
    // A call whose reply holds nothing the caller needs.
    Result<void> Do(const std::string &path, const char *iface, const char *method, GVariant *args) const {
        Result<GVariant *> r = Call(path, iface, method, args, nullptr);
        if (!r) return Failure{r.Reason()};
        // The reply is unused but still a reference this side owns; dropping it here keeps it from
        // leaking.
        g_variant_unref(r.Take());
        return {};
    }
    // A call whose answer is not waited for (the wait may be over): sent when
    // the connection is flushed at its close.
    void Send(const std::string &path, const char *iface, const char *method, GVariant *args) const {
        // With no callback GDBus marks the message as expecting no reply, so a refusal goes
        // unnoticed.
        g_dbus_connection_call(bus, kService, path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }
    // The interface is fixed to kClient, so path has to be a client object. The "v" wraps value
    // and takes over its floating reference.
    Result<void> SetProperty(const std::string &path, const char *name, GVariant *value) const {
        return Do(path, kProperties, "Set", g_variant_new("(ssv)", kClient, name, value));
    }
};

// Filled by the two callbacks and read by the loop in ask. They run only while that loop iterates
// the context on the same thread, so no lock is needed.
struct Waiting {
    std::string location;  // the path of the newest place
    bool timedOut = false;
};

void location_updated(GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *params,
                      gpointer data) {
    // g_variant_get requires the format to match the value, so a signal of another shape is
    // ignored first.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oo)"))) return;
    const char *newer = nullptr;
    // The first path is skipped. The second points into params, and the assignment below copies it
    // before params goes away.
    g_variant_get(params, "(&o&o)", nullptr, &newer);
    static_cast<Waiting *>(data)->location = newer;
}

gboolean time_is_up(gpointer data) {
    static_cast<Waiting *>(data)->timedOut = true;
    // Fires once. ask still holds its own reference to the source, so finish can destroy and unref
    // it after this.
    return G_SOURCE_REMOVE;
}

// Latitude and Longitude of the place at path.
Result<Position> read_place(const Service &service, const std::string &path) {
    Result<GVariant *> got =
        service.Call(path, kProperties, "GetAll", g_variant_new("(s)", kLocation), G_VARIANT_TYPE("(a{sv})"));
    if (!got) return Failure{got.Reason()};
    GVariant *all = got.Take();
    // The child is a reference of its own, so both it and the reply are released below.
    GVariant *dict = g_variant_get_child_value(all, 0);
    double latitude = NAN;
    double longitude = NAN;
    const bool both =
        g_variant_lookup(dict, "Latitude", "d", &latitude) && g_variant_lookup(dict, "Longitude", "d", &longitude);
    g_variant_unref(dict);
    g_variant_unref(all);
    if (!both) return Failure{"the location service (GeoClue) gave a place without a latitude and longitude"};
    // The finite test is needed beside the range test, since comparing NaN with 90 is false and
    // would let it pass. The limits themselves are accepted: 90 passes, 90.5 does not.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        return Failure{"the location service (GeoClue) gave a place out of range"};
    return Position{latitude, longitude};
}

// Needs context to be the thread's default already, since the signal subscription binds to that
// one and the loop runs this one. Once GetClient has succeeded, each return goes through finish,
// so that the client is given back.
Result<Position> ask(const Service &service, GMainContext *context, const std::string &desktopId) {
    Result<GVariant *> got = service.Call(kManagerPath, kManager, "GetClient", nullptr, G_VARIANT_TYPE("(o)"));
    if (!got) return Failure{got.Reason()};
    const char *p = nullptr;
    g_variant_get(*got, "(&o)", &p);
    // Copied because p points into the reply, which the next line releases.
    const std::string client = p;
    g_variant_unref(got.Take());

    // Only the service's own signals, for our own client.
    Waiting waiting;
    // Subscribed before Start, so that a place announced at once is not missed: it stays queued on
    // the context until the loop below runs.
    const guint subscription =
        g_dbus_connection_signal_subscribe(service.bus, kService, kClient, "LocationUpdated", client.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, location_updated, &waiting, nullptr);
    GSource *timer = nullptr;
    auto finish = [&](Result<Position> result) {
        if (timer) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        // The subscription holds the address of waiting, so it has to end before ask returns.
        g_dbus_connection_signal_unsubscribe(service.bus, subscription);
        service.Send(client, kClient, "Stop", nullptr);
        service.Send(kManagerPath, kManager, "DeleteClient", g_variant_new("(o)", client.c_str()));
        return result;
    };

    if (Result<void> set = service.SetProperty(client, "DesktopId", g_variant_new_string(desktopId.c_str())); !set)
        return finish(Failure{set.Reason()});
    if (Result<void> set = service.SetProperty(client, "DesiredAccuracyLevel", g_variant_new_uint32(kCityLevel)); !set)
        return finish(Failure{set.Reason()});
    if (Result<void> started = service.Do(client, kClient, "Start", nullptr); !started)
        return finish(Failure{started.Reason()});

    // Made only now, so it gets what the calls left: of a 5 s wait with 1.2 s spent, 3800 ms. It
    // also guarantees that the blocking loop below wakes up.
    timer = g_timeout_source_new(static_cast<guint>(service.remaining_ms()));
    g_source_set_callback(timer, time_is_up, &waiting, nullptr);
    // Attached to the private context by hand, as g_timeout_add would use the global default one,
    // which this loop does not run.
    g_source_attach(timer, context);
    while (waiting.location.empty() && !waiting.timedOut) g_main_context_iteration(context, TRUE);
    // Tests the place and not timedOut, so a place that arrives together with the timeout still
    // counts.
    if (waiting.location.empty())
        return finish(Failure{"the location service (GeoClue) gave no place within " + service.waitText});
    // The argument is evaluated first, so the place is read before finish sends Stop and
    // DeleteClient.
    return finish(read_place(service, waiting.location));
}

}  // namespace

Result<Position> locate(std::chrono::milliseconds wait, const std::string &desktopId) {
    // Fixed before connecting, so the time spent on reaching the bus is taken from the same wait.
    const Clock::time_point deadline = Clock::now() + wait;
    GError *error = nullptr;
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        std::string why = std::string("no system bus for the location service: ") + error->message;
        g_error_free(error);
        return Failure{why};
    }
    Result<GDBusConnection *> connected = connect_session_bus(address, wait);
    g_free(address);
    if (!connected) return Failure{"the system bus does not answer, so there is no location service"};
    GDBusConnection *bus = connected.Take();

    GMainContext *context = g_main_context_new();
    // Pushed before ask subscribes; otherwise its signals would go to the context that was the
    // default before, and the loop would see only the timer.
    g_main_context_push_thread_default(context);
    Result<Position> result = ask(Service{bus, deadline, seconds_text(wait)}, context, desktopId);
    // What was sent without waiting goes out before the connection closes.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // What the connection still had queued for this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    // The pop has to match the push on this same thread, and comes before the last reference is
    // dropped.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

}  // namespace platform
