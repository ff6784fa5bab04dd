// The application's service on the session bus (Service.h): the object
// exported from its introspection XML on the application's connection
// (app/AppBus.h), method calls as messages to the target, the properties the
// application sets; and the client calls of another process.
#include "Service.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Looper.h"
#include "Report.h"
#include "app/AppBus.h"
#include "app/AppInternal.h"
#include "desktop/SessionBus.h"
#include "kernel/GLibWorker.h"

namespace {

// ---- values: GVariant <-> message fields --------------------------------

bool is_string_type(const GVariantType *t) {
    // Object paths and signatures travel in a message as plain strings. Which of the three D-Bus
    // types is meant is known again only from a declared type, as field_variant does on the way
    // back.
    return g_variant_type_equal(t, G_VARIANT_TYPE_STRING) || g_variant_type_equal(t, G_VARIANT_TYPE_OBJECT_PATH) ||
           g_variant_type_equal(t, G_VARIANT_TYPE_SIGNATURE);
}

const GVariantType *string_dictionary() { return G_VARIANT_TYPE("a{ss}"); }

// One value added to message under name; false for a type the service does
// not carry.
bool add_variant(BMessage *message, const char *name, GVariant *value) {
    // The value's own type picks the kind of field. A type not matched below, such as an array of
    // strings, falls through to false and adds nothing.
    const GVariantType *t = g_variant_get_type(value);
    if (is_string_type(t)) return message->AddString(name, g_variant_get_string(value, nullptr)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN))
        return message->AddBool(name, g_variant_get_boolean(value)) == B_OK;
    // Byte, the 16-bit and the 32-bit integers all land in an int32 field, so a handler reads them
    // alike. The exact width returns only when int_variant converts to a declared type.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTE)) return message->AddInt32(name, g_variant_get_byte(value)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT16))
        return message->AddInt32(name, g_variant_get_int16(value)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT16))
        return message->AddInt32(name, g_variant_get_uint16(value)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32))
        return message->AddInt32(name, g_variant_get_int32(value)) == B_OK;
    // The bits are kept, not the number: 4294967295 is added as -1. Values up to 2147483647 read
    // back unchanged.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT32))
        return message->AddInt32(name, (int32)g_variant_get_uint32(value)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT64))
        return message->AddInt64(name, g_variant_get_int64(value)) == B_OK;
    // As with the 32-bit case, a value above INT64_MAX shows up negative in the message.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT64))
        return message->AddInt64(name, (int64)g_variant_get_uint64(value)) == B_OK;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE))
        return message->AddDouble(name, g_variant_get_double(value)) == B_OK;
    if (g_variant_type_equal(t, string_dictionary())) {
        BMessage dict;
        GVariantIter iter;
        const char *k, *v;
        // The & in the format lends pointers into value instead of allocating copies, so the loop
        // has nothing to free.
        g_variant_iter_init(&iter, value);
        while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) dict.AddString(k, v);
        return message->AddMessage(name, &dict) == B_OK;
    }
    return false;
}

// An integer as a value of type t, NULL when out of its range.
GVariant *int_variant(const GVariantType *t, int64 v) {
    // The bounds are int64 so that both INT32_MIN and UINT32_MAX can be compared without wrapping.
    auto in = [v](int64 lo, int64 hi) { return v >= lo && v <= hi; };
    // Out of range gives NULL rather than a truncated number: 255 passes, while 256 or -1 is
    // refused instead of becoming 0 or 255.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTE)) return in(0, 255) ? g_variant_new_byte((guchar)v) : nullptr;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT16))
        return in(-32768, 32767) ? g_variant_new_int16((gint16)v) : nullptr;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT16))
        return in(0, 65535) ? g_variant_new_uint16((guint16)v) : nullptr;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32))
        return in(INT32_MIN, INT32_MAX) ? g_variant_new_int32((gint32)v) : nullptr;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT32))
        return in(0, UINT32_MAX) ? g_variant_new_uint32((guint32)v) : nullptr;
    if (g_variant_type_equal(t, G_VARIANT_TYPE_INT64)) return g_variant_new_int64(v);
    // The source is signed, so only the lower half of the unsigned range can be expressed, and a
    // negative number is refused rather than wrapped to a huge one.
    if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT64)) return in(0, INT64_MAX) ? g_variant_new_uint64(v) : nullptr;
    // Not an integer type at all. default_value relies on this NULL to reach its array case.
    return nullptr;
}

// The string fields of a message as an a{ss}.
GVariant *dictionary_variant(const BMessage &message) {
    GVariantBuilder b;
    g_variant_builder_init(&b, string_dictionary());
    const char *name;
    // Asking GetInfo for string fields alone skips fields of other types. FindString then takes
    // the first value, so a field holding several strings gives one entry.
    for (int32 i = 0; message.GetInfo(B_STRING_TYPE, i, &name, nullptr) == B_OK; i++) {
        std::string value;
        message.FindString(name, &value);
        g_variant_builder_add(&b, "{ss}", name, value.c_str());
    }
    // With no string fields this is still a valid, empty a{ss}, because the builder was given the
    // full type.
    return g_variant_builder_end(&b);
}

// The first value of field `name` of message as a value of type t; NULL when
// it is missing or of another kind.
GVariant *field_variant(const BMessage &message, const char *name, const GVariantType *t) {
    if (is_string_type(t)) {
        std::string s;
        if (message.FindString(name, &s) != B_OK) return nullptr;
        // The GLib constructors require well-formed input. Checking first turns a bad path or
        // signature into a NULL that the caller can answer with an error.
        if (g_variant_type_equal(t, G_VARIANT_TYPE_OBJECT_PATH) && !g_variant_is_object_path(s.c_str())) return nullptr;
        if (g_variant_type_equal(t, G_VARIANT_TYPE_SIGNATURE) && !g_variant_is_signature(s.c_str())) return nullptr;
        // D-Bus strings must be UTF-8, while a message field may hold any bytes.
        if (!g_utf8_validate(s.c_str(), -1, nullptr)) return nullptr;
        if (g_variant_type_equal(t, G_VARIANT_TYPE_OBJECT_PATH)) return g_variant_new_object_path(s.c_str());
        if (g_variant_type_equal(t, G_VARIANT_TYPE_SIGNATURE)) return g_variant_new_signature(s.c_str());
        return g_variant_new_string(s.c_str());
    }
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) {
        bool b;
        return message.FindBool(name, &b) == B_OK ? g_variant_new_boolean(b) : nullptr;
    }
    if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) {
        double d;
        return message.FindDouble(name, &d) == B_OK ? g_variant_new_double(d) : nullptr;
    }
    // What is left are the integer types and the dictionary. The field's width need not match the
    // declared one: an int32 field of 7 can fill a 64-bit property, and an int64 field of
    // 4000000000 fits a uint32 but not an int32.
    int32 i32;
    if (message.FindInt32(name, &i32) == B_OK) return int_variant(t, i32);
    int64 i64;
    if (message.FindInt64(name, &i64) == B_OK) return int_variant(t, i64);
    // Reached when the field holds no integer. Only the string fields of the nested message
    // survive the conversion.
    if (g_variant_type_equal(t, string_dictionary())) {
        BMessage dict;
        return message.FindMessage(name, &dict) == B_OK ? dictionary_variant(dict) : nullptr;
    }
    return nullptr;
}

// ---- the published object ----------------------------------------------

struct Published {
    // Guards everything below as well as gPending. It is taken on the worker and on the threads
    // that set properties, and it is not recursive, so helpers such as store expect it to be held
    // already.
    std::mutex mutex;
    // Switches set_property from collecting in gPending to storing typed values. start_service
    // sets it once the description is accepted, and a second start is refused.
    bool started = false;
    GDBusNodeInfo *node = nullptr;
    GDBusInterfaceInfo *interface = nullptr;  // owned by node
    std::string busName, path;
    // D-Bus method name to message code. A code of 0 counts as not handled in method_call.
    std::map<std::string, uint32> methods;
    // Receives each call as a message. It is a plain pointer that this struct does not own.
    BLooper *target = nullptr;
    std::map<std::string, GVariant *> values;  // every property, never NULL once started
    GDBusConnection *connection = nullptr;     // while exported
    // GDBus ids, where 0 means there is nothing to undo. unpublish relies on that.
    guint registration = 0;
    guint owner = 0;
};

// One service per process: the GDBus callbacks reach it directly and not through their user data.
Published gService;

// Gives each declared property a value before the application sets one, so that a read can be
// answered from the moment of export.
GVariant *default_value(const GVariantType *t) {
    if (is_string_type(t)) return g_variant_new_string("");
    if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) return g_variant_new_boolean(FALSE);
    if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) return g_variant_new_double(0);
    // Zero lies in the range of every integer type, so NULL here means the type is no integer.
    if (GVariant *zero = int_variant(t, 0)) return zero;
    // The remaining case is taken to be an array, a{ss} included, since g_variant_type_element
    // needs a container with one element type.
    return g_variant_new_array(g_variant_type_element(t), nullptr, 0);
}

void method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                 GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
    // Turns one incoming call into a message whose fields carry the names of the introspected
    // arguments, and posts it to the target. The caller is not answered here but in the reply
    // callback, so a slow handler does not hold up the thread that dispatches bus calls.
    uint32 what = 0;
    BLooper *target = nullptr;
    {
        // Held only for the lookup. Posting and answering happen without it, so a handler that
        // sets a property on another thread does not wait for this call.
        std::lock_guard<std::mutex> lock(gService.mutex);
        auto it = gService.methods.find(method);
        if (it != gService.methods.end()) what = it->second;
        target = gService.target;
    }
    // The introspection XML may declare methods that the description gives no code for. Those end
    // here, with the standard D-Bus error.
    if (!what || !target) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "%s is not handled here", method);
        return;
    }
    const GDBusMethodInfo *info = g_dbus_method_invocation_get_method_info(invocation);
    BMessage message(what);
    // in_args may be NULL and otherwise ends in NULL. GDBus has already compared the call's
    // signature with the interface description, so child i exists for each declared argument.
    for (guint i = 0; info->in_args && info->in_args[i]; i++) {
        GVariant *arg = g_variant_get_child_value(parameters, i);
        const bool added = add_variant(&message, info->in_args[i]->name, arg);
        g_variant_unref(arg);
        if (!added) {
            // The return functions take over a reference to the invocation, so nothing is released
            // here. The message has no callback yet and is simply dropped.
            g_dbus_method_invocation_return_dbus_error(invocation, B_SERVICE_INVALID_ARGS,
                                                       "an argument of a type this service does not take");
            return;
        }
    }
    // The invocation is answered by the reply, from whichever thread sends it
    // (GDBus sends from any thread).
    g_object_ref(invocation);
    platform_wait_for_reply(&message, [invocation](const BMessage &reply) {
        // A reply with this code is an error with optional "error" and "message" strings. With any
        // other code, the fields are read as the method's results.
        if (reply.what == B_SERVICE_ERROR) {
            std::string name = B_SERVICE_FAILED, text = "failed";
            reply.FindString("error", &name);
            reply.FindString("message", &text);
            // GDBus requires a well-formed error name and UTF-8 text. If either is bad, both are
            // replaced, so the caller still gets an answer and the name and text stay consistent.
            if (!g_dbus_is_name(name.c_str()) || !g_utf8_validate(text.c_str(), -1, nullptr)) {
                name = B_SERVICE_FAILED;
                text = "failed";
            }
            g_dbus_method_invocation_return_dbus_error(invocation, name.c_str(), text.c_str());
        } else {
            const GDBusMethodInfo *info = g_dbus_method_invocation_get_method_info(invocation);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE_TUPLE);
            bool complete = true;
            // Results are found by their introspected names, so the handler may add them in any
            // order. The tuple follows the declared order.
            for (guint i = 0; info->out_args && info->out_args[i]; i++) {
                const GDBusArgInfo *arg = info->out_args[i];
                GVariant *v = field_variant(reply, arg->name, G_VARIANT_TYPE(arg->signature));
                // A missing result, or one that does not fit its type, fails the whole call. A
                // method declared to return (si) cannot be answered with the string alone.
                if (!v) {
                    complete = false;
                    break;
                }
                g_variant_builder_add_value(&out, v);
            }
            if (complete) {
                // Ending the builder hands its content to the returned value. The other branch has
                // to clear it instead, or the values added so far would leak.
                g_dbus_method_invocation_return_value(invocation, g_variant_builder_end(&out));
            } else {
                g_variant_builder_clear(&out);
                g_dbus_method_invocation_return_dbus_error(invocation, B_SERVICE_FAILED, "the answer is incomplete");
            }
        }
        g_object_unref(invocation);
    });
    if (target->PostMessage(&message) != B_OK) {
        // The copy that would have answered is gone: this one answers when
        // it goes, with no reply, unless said here.
        BMessage gone(B_SERVICE_ERROR);
        gone.AddString("error", B_SERVICE_FAILED);
        gone.AddString("message", "the application is quitting");
        // This runs the same callback as an ordinary answer, so the waiting caller receives
        // B_SERVICE_FAILED with this text instead of running into its own timeout.
        message.SendReply(&gone);
    }
}

GVariant *get_property(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name,
                       GError **error, gpointer) {
    // Answers reads from the stored values without involving the target, so properties can be read
    // even while the application is busy.
    std::lock_guard<std::mutex> lock(gService.mutex);
    auto it = gService.values.find(name);
    if (it == gService.values.end()) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }
    // GDBus releases what a getter returns, so it gets a reference of its own. The value also
    // stays valid if store replaces it right afterwards.
    return g_variant_ref(it->second);
}

// There is no setter: the values change through set_service_property in this process, not from the
// bus.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

// Stores value (floating or not) as the property; emits PropertiesChanged
// when it differs and the object is exported. Called with the mutex held,
// so that the signals go out in the order of the changes.
status_t store(const char *name, GVariant *value) {
    // Takes the reference up front, so that each path below either keeps it in the map or drops
    // it. Callers pass a new value and never free it, whatever the result.
    g_variant_ref_sink(value);
    auto it = gService.values.find(name);
    if (it == gService.values.end()) {
        g_variant_unref(value);
        return B_NAME_NOT_FOUND;
    }
    // Setting the same value again is a success without a signal, so the application may set a
    // property as often as it likes.
    if (g_variant_equal(it->second, value)) {
        g_variant_unref(value);
        return B_OK;
    }
    g_variant_unref(it->second);
    // The map takes over the reference taken above. The builder below adds one of its own for the
    // signal.
    it->second = value;
    if (gService.connection) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", name, value);
        // No destination means a broadcast. The new value travels in the signal, and the NULL
        // builder for "as" leaves the list of invalidated names empty.
        g_dbus_connection_emit_signal(
            gService.connection, nullptr, gService.path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", gService.interface->name, &changed, nullptr), nullptr);
    }
    return B_OK;
}

// The declared type of a property, NULL when there is none of that name.
const GVariantType *property_type(const char *name) {
    // interface stays NULL until the service has started. The returned type points into the
    // description, which is kept to the end of the process.
    if (!gService.interface || !name) return nullptr;
    GDBusPropertyInfo *p = g_dbus_interface_info_lookup_property(gService.interface, name);
    return p ? G_VARIANT_TYPE(p->signature) : nullptr;
}

// Values set before the service started, by property name, typed when it
// starts.
BMessage gPending;

template <typename Make, typename Keep>
status_t set_property(const char *name, Make make, Keep keep) {
    // Common part of the setters. make builds the value for a declared type, or NULL when it does
    // not fit; keep adds the raw value to gPending. Both run before the function returns, so they
    // may hold the caller's pointers and references.
    std::lock_guard<std::mutex> lock(gService.mutex);
    if (!name) return B_BAD_VALUE;
    if (!gService.started) {
        // Adding to a message appends to a field. Removing the name first leaves a single value,
        // and the last one set wins.
        gPending.RemoveName(name);
        return keep(&gPending);
    }
    const GVariantType *t = property_type(name);
    if (!t) return B_NAME_NOT_FOUND;
    GVariant *v = make(t);
    // Covers both a wrong kind and a number out of range, such as 300 for a byte property.
    if (!v) return B_BAD_TYPE;
    return store(name, v);
}

void unpublish() {
    // Runs when the application's bus closes. Clearing connection under the mutex makes later
    // stores update their value without emitting on a connection that is going away.
    std::lock_guard<std::mutex> lock(gService.mutex);
    // The name goes before the object, so clients stop finding the service by name before its path
    // stops answering.
    if (gService.owner) g_bus_unown_name(gService.owner);
    if (gService.registration) g_dbus_connection_unregister_object(gService.connection, gService.registration);
    gService.owner = gService.registration = 0;
    gService.connection = nullptr;
}

}  // namespace

status_t start_service(const service_description &d, BLooper *target) {
    // The description is checked completely before any shared state changes, so a refused start
    // leaves gService as it was and can be tried again with a corrected description.
    GError *error = nullptr;
    GDBusNodeInfo *node = d.xml ? g_dbus_node_info_new_for_xml(d.xml, &error) : nullptr;
    if (!node) {
        report_trouble("the service's description does not parse: %s", error ? error->message : "none given");
        if (error) g_error_free(error);
        return B_BAD_VALUE;
    }
    GDBusInterfaceInfo *interface =
        d.interfaceName ? g_dbus_node_info_lookup_interface(node, d.interfaceName) : nullptr;
    // A single unknown method sets interface to NULL. That ends the loop and leads into the error
    // below, so a misspelt method name is reported at start rather than at the first call.
    for (int32 i = 0; interface && i < d.methodCount; i++)
        if (!g_dbus_interface_info_lookup_method(interface, d.methods[i].name)) interface = nullptr;
    if (!interface || !d.busName || !g_dbus_is_name(d.busName) || !d.objectPath ||
        !g_variant_is_object_path(d.objectPath)) {
        report_trouble("the service's description does not describe its interface and methods");
        g_dbus_node_info_unref(node);
        return B_BAD_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(gService.mutex);
        // Checked under the same lock that sets it, so of two concurrent starts one gets
        // B_NOT_ALLOWED and frees the node it parsed.
        if (gService.started) {
            g_dbus_node_info_unref(node);
            return B_NOT_ALLOWED;
        }
        gService.started = true;
        gService.node = node;  // kept to the end of the process, as the values are
        gService.interface = interface;
        gService.busName = d.busName;
        gService.path = d.objectPath;
        gService.target = target;
        for (int32 i = 0; i < d.methodCount; i++) gService.methods[d.methods[i].name] = d.methods[i].what;
        for (guint i = 0; interface->properties && interface->properties[i]; i++) {
            GDBusPropertyInfo *p = interface->properties[i];
            // The default goes in first, because store accepts only names that are already in the
            // map.
            gService.values[p->name] = g_variant_ref_sink(default_value(G_VARIANT_TYPE(p->signature)));
            // Values collected before the start get their types now. One that does not convert
            // leaves the default in place. No signal goes out, as connection is still NULL.
            if (GVariant *v = field_variant(gPending, p->name, G_VARIANT_TYPE(p->signature))) store(p->name, v);
        }
        // From here on the setters go to the typed values. Names in gPending that the interface
        // does not declare are dropped.
        gPending.MakeEmpty();
    }
    platform::AppBus bus = platform::application_bus();
    if (!bus) return B_NO_INIT;
    // Shared with the job: a start that gave up waiting leaves it to the job.
    struct Export {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        status_t status = B_ERROR;
    };
    auto exported = std::make_shared<Export>();
    // The export runs on the worker because GDBus delivers an object's calls in the main context
    // of the thread that registered it.
    bus.worker->Post([exported, connection = bus.connection] {
        GError *error = nullptr;
        // Held across registration and the change of connection, so a property set meanwhile
        // either is in the map before the first read or is signalled after the export.
        std::unique_lock<std::mutex> lock(gService.mutex);
        gService.registration = g_dbus_connection_register_object(connection, gService.path.c_str(), gService.interface,
                                                                  &kVTable, nullptr, nullptr, &error);
        status_t status = B_ERROR;
        if (gService.registration) {
            gService.connection = connection;
            // Name ownership is settled asynchronously. Success below means that the object is
            // exported, even if the name later turns out to belong to another process, and
            // DO_NOT_QUEUE means this process will not wait to inherit it.
            gService.owner = g_bus_own_name_on_connection(
                connection, gService.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                [](GDBusConnection *, const gchar *name, gpointer) {
                    report_debug("owning %s on the session bus", name);
                },
                [](GDBusConnection *, const gchar *name, gpointer) {
                    report_debug("%s is another's on the session bus: this instance is not reached by it", name);
                },
                nullptr, nullptr);
            status = B_OK;
        } else {
            report_trouble("cannot publish %s on the session bus: %s", gService.path.c_str(),
                           error ? error->message : "no reason given");
            if (error) g_error_free(error);
        }
        // Released before exported->m is taken, so the two mutexes are never held together here.
        lock.unlock();
        std::lock_guard<std::mutex> l(exported->m);
        exported->status = status;
        exported->done = true;
        exported->cv.notify_all();
    });
    // Registered before the wait, so that an export finished by a late job is taken down too when
    // this function has already returned B_TIMED_OUT.
    platform::on_application_bus_close(unpublish);
    std::unique_lock<std::mutex> lock(exported->m);
    // The predicate covers a job that finished before the wait began. Its notification would
    // otherwise be missed and the full two seconds spent.
    if (!exported->cv.wait_for(lock, std::chrono::seconds(2), [&] { return exported->done; })) return B_TIMED_OUT;
    return exported->status;
}

status_t set_service_property(const char *name, const char *value) {
    // Checked here because a string set before the start would otherwise be accepted and found
    // unusable only later.
    if (!value || !g_utf8_validate(value, -1, nullptr)) return B_BAD_VALUE;
    return set_property(
        name,
        [value](const GVariantType *t) -> GVariant * {
            // Once the service runs, only a property declared as a plain string takes this value.
            return g_variant_type_equal(t, G_VARIANT_TYPE_STRING) ? g_variant_new_string(value) : nullptr;
        },
        [name, value](BMessage *m) { return m->AddString(name, value); });
}

status_t set_service_property(const char *name, bool value) {
    return set_property(
        name,
        [value](const GVariantType *t) -> GVariant * {
            return g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN) ? g_variant_new_boolean(value) : nullptr;
        },
        [name, value](BMessage *m) { return m->AddBool(name, value); });
}

status_t set_service_property(const char *name, int32 value) {
    return set_property(
        name, [value](const GVariantType *t) { return int_variant(t, value); },
        [name, value](BMessage *m) { return m->AddInt32(name, value); });
}

status_t set_service_property(const char *name, const BMessage &value) {
    return set_property(
        name,
        [&value](const GVariantType *t) -> GVariant * {
            // Only the string fields of value are published. Fields of other types are left out
            // without an error.
            return g_variant_type_equal(t, string_dictionary()) ? dictionary_variant(value) : nullptr;
        },
        [name, &value](BMessage *m) { return m->AddMessage(name, &value); });
}

// ---- the client ----------------------------------------------------------

namespace {

// A call on a connection of its own, bounded as a whole; the reply, owned
// by the caller, or the failure call_service says. parameters is consumed.
platform::Result<GVariant *> call(const char *busName, const char *objectPath, const char *interfaceName,
                                  const char *method, GVariant *parameters, const GVariantType *replyType,
                                  bigtime_t timeout) {
    // For the exits before the call is made. parameters may still be floating, so it is sunk first
    // and then released; later exits must not do this, as GDBus has consumed it by then.
    auto fail = [&](status_t status, std::string text) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return platform::Failure{std::move(text), status};
    };
    // Taken before the address is looked up, so that finding the bus and connecting count against
    // the caller's timeout.
    const auto start = std::chrono::steady_clock::now();
    platform::Result<std::string> address = platform::session_bus_address();
    if (!address) return fail(B_NAME_NOT_FOUND, address.Reason());
    // timeout is in microseconds: 2500000 becomes 2500 ms, and 500 would round down to 0 and is
    // raised to 1 ms.
    const auto wait = std::chrono::milliseconds(std::max<bigtime_t>(timeout / 1000, 1));
    platform::Result<GDBusConnection *> connected = platform::connect_session_bus(*address, wait);
    if (!connected) return fail(B_NAME_NOT_FOUND, connected.Reason());
    GDBusConnection *bus = connected.Take();
    // With 2500 ms in all and 400 ms spent on connecting, the call gets 2100 ms.
    const auto left =
        wait - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    GError *error = nullptr;
    // NO_AUTO_START keeps the bus from launching a service that is not running. The remaining time
    // is raised to at least 1, because GDBus reads -1 as its default timeout.
    GVariant *result = g_dbus_connection_call_sync(bus, busName, objectPath, interfaceName, method, parameters,
                                                   replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                   (int)std::max<int64>(left.count(), 1), nullptr, &error);
    // The connection was opened for this one call, so it is closed whatever the outcome. The
    // result does not depend on it.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (result) return result;
    status_t status = B_ERROR;
    // No owner for the name is reported like a missing bus: in both cases there is no service to
    // talk to. Timeouts are kept apart, since the service may have received the call.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        status = B_NAME_NOT_FOUND;
    else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        status = B_TIMED_OUT;
    // Removes the prefix GDBus puts before a remote error, leaving the text that the service sent.
    g_dbus_error_strip_remote_error(error);
    platform::Failure failure{error->message, status};
    g_error_free(error);
    return failure;
}

}  // namespace

platform::Result<BMessage> call_service(const char *busName, const char *objectPath, const char *interfaceName,
                                        const char *method, const BMessage *arguments, bigtime_t timeout) {
    // The fields become positional arguments in the order GetInfo lists them. Their names are not
    // sent, and of a field with several values only the first goes out.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    const char *name;
    type_code type;
    for (int32 i = 0; arguments && arguments->GetInfo(B_ANY_TYPE, i, &name, &type) == B_OK; i++) {
        GVariant *v = nullptr;
        switch (type) {
            case B_STRING_TYPE: {
                std::string s;
                arguments->FindString(name, &s);
                if (g_utf8_validate(s.c_str(), -1, nullptr)) v = g_variant_new_string(s.c_str());
                break;
            }
            case B_BOOL_TYPE: v = g_variant_new_boolean(arguments->GetBool(name, false)); break;
            case B_INT8_TYPE: {
                int8 b = 0;
                arguments->FindInt8(name, &b);
                // An int8 field is the way to send a D-Bus byte. The bits are kept, so -1 arrives
                // as 255.
                v = g_variant_new_byte((guchar)b);
                break;
            }
            case B_INT32_TYPE: v = g_variant_new_int32(arguments->GetInt32(name, 0)); break;
            case B_INT64_TYPE: {
                int64 x = 0;
                arguments->FindInt64(name, &x);
                v = g_variant_new_int64(x);
                break;
            }
            case B_DOUBLE_TYPE: {
                double d = 0;
                arguments->FindDouble(name, &d);
                v = g_variant_new_double(d);
                break;
            }
            // Other field types have no D-Bus form here. v stays NULL, as it does for a string
            // that is not UTF-8, and the call is refused before any connection is made.
            default: break;
        }
        if (!v) {
            g_variant_builder_clear(&args);
            return platform::Failure{std::string("the argument ") + name + " cannot be sent", B_BAD_VALUE};
        }
        g_variant_builder_add_value(&args, v);
    }
    // Ending the builder gives a floating tuple that call consumes on every path. No reply type is
    // given, so any reply signature is accepted.
    platform::Result<GVariant *> called =
        call(busName, objectPath, interfaceName, method, g_variant_builder_end(&args), nullptr, timeout);
    if (!called) return platform::Failure{called.Reason(), called.Code()};
    GVariant *result = called.Take();
    BMessage reply(B_REPLY);
    for (gsize i = 0; i < g_variant_n_children(result); i++) {
        GVariant *v = g_variant_get_child_value(result, i);
        // Results are named by position: "0", "1" and so on. A value of a type add_variant does
        // not carry is left out without renumbering, so a reply (s, as, i) yields "0" and "2".
        add_variant(&reply, std::to_string(i).c_str(), v);
        g_variant_unref(v);
    }
    g_variant_unref(result);
    return reply;
}

platform::Result<BMessage> get_service_properties(const char *busName, const char *objectPath,
                                                  const char *interfaceName, bigtime_t timeout) {
    // Asks the standard Properties interface, so it works with any service that implements it. The
    // reply type is checked by GDBus, which lets the unpacking below rely on it.
    platform::Result<GVariant *> called = call(busName, objectPath, "org.freedesktop.DBus.Properties", "GetAll",
                                               g_variant_new("(s)", interfaceName), G_VARIANT_TYPE("(a{sv})"), timeout);
    if (!called) return platform::Failure{called.Reason(), called.Code()};
    GVariant *result = called.Take();
    BMessage properties(B_REPLY);
    GVariantIter *iter;
    const char *name;
    GVariant *value;
    g_variant_get(result, "(a{sv})", &iter);
    // name is lent by result, which therefore has to outlive the loop. value is a new reference in
    // each round, already taken out of its variant wrapper.
    while (g_variant_iter_next(iter, "{&sv}", &name, &value)) {
        // A property of a type not carried here is left out of the answer without failing the
        // whole query.
        add_variant(&properties, name, value);
        g_variant_unref(value);
    }
    g_variant_iter_free(iter);
    g_variant_unref(result);
    return properties;
}
