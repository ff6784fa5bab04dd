// The desktop colour of GNOME-family desktops, through GSettings.
//
// GNOME, Ubuntu, Budgie, Unity and Pantheon keep it in
// org.gnome.desktop.background, Cinnamon in org.cinnamon.desktop.background,
// MATE in org.mate.background (which shows the colour when picture-filename
// is empty and draw-background is true). Reads go through the in-process
// dconf engine and see other writers at once; writes change only the keys
// that differ, together, between g_settings_delay and g_settings_apply.
#include "desktop/gsettings/GSettingsDesktop.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "Report.h"
#include "desktop/SessionBus.h"

namespace platform {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// How long the session bus may take to answer before dconf is used.
constexpr auto kBusWait = std::chrono::seconds(2);

// dconf writes through the session bus; other back ends (memory, keyfile)
// need none. The bus GIO would use must answer before dconf is used:
// otherwise dconf warns on every write, and with no address at all GIO
// would start a bus of its own that outlives us.
bool session_bus_reachable(std::string *why) {
    GSettingsBackend *backend = g_settings_backend_get_default();
    bool dconf = backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "DConfSettingsBackend") == 0;
    if (backend) g_object_unref(backend);
    if (!dconf) return true;
    std::string trouble;
    std::string address = session_bus_address(&trouble);
    if (address.empty()) {
        *why = "dconf needs the session bus and none is started for it: " + trouble;
        return false;
    }
    if (!session_bus_answers(address, kBusWait, &trouble)) {
        *why = "dconf needs the session bus: " + trouble;
        return false;
    }
    return true;
}

class GSettingsDesktop : public DesktopBackend {
public:
    GSettingsDesktop(GSettings *settings, DesktopFamily family) : fSettings(settings), fFamily(family) {
        g_settings_delay(fSettings);
    }
    ~GSettingsDesktop() override {
        std::lock_guard<std::mutex> lock(fMutex);
        g_settings_sync();
        g_object_unref(fSettings);
        Drain();
    }

    const char *Name() const override { return "gsettings"; }

    bool Read(rgb_color *color) override {
        std::lock_guard<std::mutex> lock(fMutex);
        Drain();
        // Anything but a solid colour (a picture, a gradient) is not a
        // colour we set: report it as unreadable, so it is replaced.
        if (!ShowsSolidColor()) return false;
        gchar *value = g_settings_get_string(fSettings, "primary-color");
        bool ok = parse_desktop_color(value, color);
        g_free(value);
        return ok;
    }

    bool Write(rgb_color color) override {
        std::lock_guard<std::mutex> lock(fMutex);
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", color.red, color.green, color.blue);
        bool ok = true;
        if (fFamily == DesktopFamily::Mate) {
            ok &= SetStringIfDiffers("picture-filename", "");
            if (!g_settings_get_boolean(fSettings, "draw-background"))
                ok &= g_settings_set_boolean(fSettings, "draw-background", TRUE);
        } else {
            ok &= SetStringIfDiffers("picture-options", "none");
        }
        ok &= SetStringIfDiffers("color-shading-type", "solid");
        ok &= SetStringIfDiffers("primary-color", hex);
        g_settings_apply(fSettings);
        Drain();
        return ok;
    }

    void Shutdown() override {
        // Whatever is still queued reaches dconf before the program ends.
        std::lock_guard<std::mutex> lock(fMutex);
        g_settings_sync();
        Drain();
    }

private:
    GSettings *fSettings;
    DesktopFamily fFamily;  // MATE's keys, or the others'
    std::mutex fMutex;

    // Change notifications are dispatched on the default main context; no
    // main loop runs it, so they would pile up.
    static void Drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    bool StringIs(const char *key, const char *expected) {
        gchar *value = g_settings_get_string(fSettings, key);
        bool same = value && std::strcmp(value, expected) == 0;
        g_free(value);
        return same;
    }

    bool SetStringIfDiffers(const char *key, const char *value) {
        if (StringIs(key, value)) return true;
        return g_settings_set_string(fSettings, key, value);
    }

    bool ShowsSolidColor() {
        if (!StringIs("color-shading-type", "solid")) return false;
        if (fFamily == DesktopFamily::Mate)
            return StringIs("picture-filename", "") && g_settings_get_boolean(fSettings, "draw-background");
        return StringIs("picture-options", "none");
    }
};

}  // namespace

bool parse_desktop_color(const char *text, rgb_color *color) {
    if (!text || text[0] != '#') return false;
    size_t n = std::strlen(text + 1);
    if (n != 3 && n != 6 && n != 9 && n != 12) return false;
    for (size_t i = 1; i <= n; i++)
        if (hex_digit(text[i]) < 0) return false;
    size_t per = n / 3;
    uint8 channels[3];
    for (int c = 0; c < 3; c++) {
        const char *p = text + 1 + c * per;
        unsigned value = 0;
        for (size_t i = 0; i < per; i++) value = value * 16 + (unsigned)hex_digit(p[i]);
        // Scale to 8 bits: #rgb doubles the digit, longer forms keep the top
        // byte.
        if (per == 1)
            value = value * 17;
        else if (per == 3)
            value >>= 4;
        else if (per == 4)
            value >>= 8;
        channels[c] = (uint8)value;
    }
    color->red = channels[0];
    color->green = channels[1];
    color->blue = channels[2];
    color->alpha = 255;
    return true;
}

const char *gsettings_schema_for(DesktopFamily family) {
    switch (family) {
        case DesktopFamily::Cinnamon: return "org.cinnamon.desktop.background";
        case DesktopFamily::Mate: return "org.mate.background";
        default: break;
    }
    return "org.gnome.desktop.background";
}

DesktopOpening make_gsettings_desktop_for(DesktopFamily family) {
    const char *schemaName = gsettings_schema_for(family);
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) return Failure{"no GSettings schemas are installed"};
    // g_settings_new aborts on a schema that is not installed: look first.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaName, TRUE);
    if (!schema) return Failure{std::string("the schema ") + schemaName + " is not installed"};
    const char *gnomeKeys[] = {"primary-color", "color-shading-type", "picture-options", nullptr};
    const char *mateKeys[] = {"primary-color", "color-shading-type", "picture-filename", "draw-background", nullptr};
    const char **keys = family == DesktopFamily::Mate ? mateKeys : gnomeKeys;
    for (const char **key = keys; *key; key++) {
        if (!g_settings_schema_has_key(schema, *key)) {
            g_settings_schema_unref(schema);
            return Failure{std::string("the schema ") + schemaName + " has no key " + *key};
        }
    }
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    if (!settings) return Failure{std::string("cannot open ") + schemaName};
    return std::unique_ptr<DesktopBackend>(
        std::make_unique<GSettingsDesktop>(settings, family == DesktopFamily::Mate ? family : DesktopFamily::Gnome));
}

DesktopOpening make_gsettings_desktop(const DesktopContext &, DesktopFamily family) {
    std::string why;
    // The bus first: opening the settings already subscribes to their
    // changes through it.
    if (session_bus_reachable(&why)) {
        DesktopOpening opened = make_gsettings_desktop_for(family);
        if (opened) return opened;
        why = opened.Reason();
    }
    return Failure{std::string("cannot set the ") + desktop_family_name(family) +
                   " desktop colour through GSettings: " + why};
}

}  // namespace platform
