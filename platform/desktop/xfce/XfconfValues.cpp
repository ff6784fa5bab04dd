// The XFCE back end's helpers: the bus, the properties' names and values.
#include "desktop/xfce/XfconfImpl.h"

namespace platform::xfconf {

// Takes the reference given (a floating one too).
Value value_of(GVariant *variant) {
    if (!variant) return nullptr;
    variant = g_variant_take_ref(variant);
    // A value inside one more variant is the same value.
    while (g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT)) {
        GVariant *inner = g_variant_get_variant(variant);
        g_variant_unref(variant);
        variant = inner;
    }
    return Value(variant, g_variant_unref);
}

std::string message_of(const GError *error) { return error ? error->message : "unknown error"; }

// An error xfconfd itself gave (a missing channel or property) rather than
// one of the bus (no such service, no reply in time).
bool is_xfconf_error(const GError *error) {
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar *name = g_dbus_error_get_remote_error(error);
    bool ours = name && std::strncmp(name, "org.xfce.Xfconf.Error.", 22) == 0;
    g_free(name);
    return ours;
}

bool parse_place(const std::string &property, Place *place) {
    size_t base = std::strlen(kMonitorBase);
    if (property.compare(0, base, kMonitorBase) != 0) return false;
    size_t slash = property.find('/', base);
    if (slash == std::string::npos || slash == base) return false;
    static const char kWorkspace[] = "/workspace";
    if (property.compare(slash, sizeof kWorkspace - 1, kWorkspace) != 0) return false;
    size_t digits = slash + sizeof kWorkspace - 1;
    size_t end = digits;
    while (end < property.size() && std::isdigit((unsigned char)property[end])) end++;
    if (end == digits || end - digits > 4 || end >= property.size() || property[end] != '/') return false;
    long n = std::strtol(property.c_str() + digits, nullptr, 10);
    if (n > kMaxWorkspace) return false;
    place->monitor = property.substr(base, slash - base);
    place->workspace = (int)n;
    place->key = property.substr(end + 1);
    return true;
}

std::string property_of(const std::string &monitor, int workspace, const char *key) {
    return std::string(kMonitorBase) + monitor + "/workspace" + std::to_string(workspace) + "/" + key;
}

// The properties whose values are recorded before they are changed: the
// styles and the colour.
bool is_recorded(const std::string &property) {
    Place place;
    return parse_place(property, &place) &&
           (place.key == "image-style" || place.key == "color-style" || place.key == "rgba1");
}

// An integer (or a bool), as xfconf's own client converts one.
bool integer_of(GVariant *v, gint64 *out) {
    switch (g_variant_classify(v)) {
        case G_VARIANT_CLASS_BOOLEAN: *out = g_variant_get_boolean(v) ? 1 : 0; return true;
        case G_VARIANT_CLASS_BYTE: *out = g_variant_get_byte(v); return true;
        case G_VARIANT_CLASS_INT16: *out = g_variant_get_int16(v); return true;
        case G_VARIANT_CLASS_UINT16: *out = g_variant_get_uint16(v); return true;
        case G_VARIANT_CLASS_INT32: *out = g_variant_get_int32(v); return true;
        case G_VARIANT_CLASS_UINT32: *out = g_variant_get_uint32(v); return true;
        case G_VARIANT_CLASS_INT64: *out = g_variant_get_int64(v); return true;
        case G_VARIANT_CLASS_UINT64: {
            guint64 u = g_variant_get_uint64(v);
            if (u > (guint64)G_MAXINT64) return false;
            *out = (gint64)u;
            return true;
        }
        default: return false;
    }
}

// "i:5": the type, and the value in GVariant's text form.
std::string recorded_text(const Value &value) {
    if (!value) return kUnset;
    gchar *text = g_variant_print(value.get(), FALSE);
    std::string out = std::string(g_variant_get_type_string(value.get())) + ":" + text;
    g_free(text);
    return out;
}

uint8 channel_byte(double v) { return (uint8)std::lround(v * 255.0); }

}  // namespace platform::xfconf
