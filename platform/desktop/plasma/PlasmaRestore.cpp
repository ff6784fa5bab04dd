// --restore-desktop for Plasma: the recorded wallpaper plugins and pictures
// given back to plasmashell's desktops, through its scripting interface.
#include <gio/gio.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "desktop/SessionBus.h"
#include "desktop/plasma/PlasmaDesktop.h"

namespace platform {

namespace {

// The bus must accept us within this; each script must be answered within
// the other.
constexpr std::chrono::milliseconds kConnectWait{2000};
// Each script gets this limit for itself, so restoring both plugins and pictures can wait up to
// two times 5000 ms for answers, besides the time to connect.
constexpr int kCallTimeoutMs = 5000;

// Accepts one to nine decimal digits: "12" passes, while an empty id, "1a" or a ten-digit number
// does not. The script builders skip ids that fail this same test, so checking here turns a silent
// skip into an error.
bool is_desktop_id(const std::string &id) {
    return !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos;
}

// Runs script in plasmashell and reads the report it prints.
Result<PlasmaReport> evaluate(GDBusConnection *bus, const std::string &script) {
    GError *error = nullptr;
    // Blocks the calling thread until the answer or the limit. NO_AUTO_START keeps the bus from
    // launching plasmashell just to run the script; its absence comes back as an error instead.
    GVariant *reply =
        g_dbus_connection_call_sync(bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                                    g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        // Null for an error raised locally, such as a timeout, hence the test before strcmp.
        gchar *remote = g_dbus_error_get_remote_error(error);
        bool absent = remote && (std::strcmp(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                                 std::strcmp(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0);
        std::string why = absent ? "plasmashell is not running in this session"
                                 : std::string("plasmashell did not run the script: ") + error->message;
        g_free(remote);
        g_error_free(error);
        return Failure{why};
    }
    const gchar *text = nullptr;
    // The & makes text point into reply, so the report has to be parsed before reply is released.
    g_variant_get(reply, "(&s)", &text);
    PlasmaReport report = parse_plasma_report(text);
    g_variant_unref(reply);
    // A shell that has loaded no desktops passes here; the caller then finds each recorded desktop
    // missing.
    if (report.kind == PlasmaReport::Invalid) return Failure{"plasmashell gave an answer that is not a report"};
    return report;
}

// The pointer leads into report.each, so it holds as long as the report is kept unchanged; null
// when no desktop has the id.
const PlasmaReport::Desktop *find_desktop(const PlasmaReport &report, const std::string &id) {
    for (const PlasmaReport::Desktop &d : report.each)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

// Sorts the records first, so one unknown key fails the restore before the bus is touched. Success
// is then judged by comparing the last report with the records, value by value.
Result<std::vector<std::string>> restore_plasma_desktop_on(const std::string &busAddress,
                                                           std::span<const RecordedSetting> recorded) {
    std::vector<std::pair<std::string, std::string>> plugins, images;
    for (const RecordedSetting &r : recorded) {
        size_t space = r.key.find(' ');
        // For "12 wallpaperPlugin" the id is "12" and what is "wallpaperPlugin". A key without a
        // space becomes the id whole and leaves what empty, which matches neither setting.
        std::string id = r.key.substr(0, space);
        std::string what = space == std::string::npos ? "" : r.key.substr(space + 1);
        if (is_desktop_id(id) && what == "wallpaperPlugin")
            plugins.emplace_back(id, r.value);
        else if (is_desktop_id(id) && what == "Image")
            images.emplace_back(id, r.value);
        else
            return Failure{"the record holds a Plasma setting this version does not know ('" + r.key + "')"};
    }

    std::string why;
    GDBusConnection *bus = connect_session_bus(busAddress, kConnectWait, &why);
    if (!bus) return Failure{why};
    // The plugins first, in a script of their own: a plugin set by a script
    // takes effect when it ends, and a picture reaches the picture plugin
    // only once it shows.
    Result<PlasmaReport> now = evaluate(bus, plasma_restore_plugins_script(plugins));
    // This report replaces the first, so the checks below read plugins and pictures from the last
    // script run.
    if (now && !images.empty()) now = evaluate(bus, plasma_restore_images_script(images));
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!now) return Failure{now.Reason()};

    std::vector<std::string> lines;
    std::string missing, refused;
    auto note = [](std::string *list, const std::string &what) { *list += (list->empty() ? "" : ", ") + what; };
    for (const auto &[id, plugin] : plugins) {
        const PlasmaReport::Desktop *d = find_desktop(*now, id);
        if (!d)
            note(&missing, id);
        else if (d->plugin != plugin)
            note(&refused, "the plugin " + plugin + " of desktop " + id);
        else
            lines.push_back("wallpaper plugin of Plasma desktop " + id + ": " + plugin);
    }
    // The report carries a picture only for a desktop showing the picture plugin; under another
    // plugin it is empty, so a recorded path counts as refused.
    for (const auto &[id, image] : images) {
        const PlasmaReport::Desktop *d = find_desktop(*now, id);
        if (!d)
            note(&missing, id);
        else if (d->image != image)
            note(&refused, "the picture " + image + " of desktop " + id);
        else
            lines.push_back("picture of Plasma desktop " + id + ": " + image);
    }
    if (!missing.empty())
        return Failure{"plasmashell has no desktop " + missing + " now" +
                       (lines.empty() ? std::string() : " (the other desktops have their own wallpaper back)")};
    if (!refused.empty()) return Failure{"plasmashell did not take " + refused};
    return lines;
}

Result<std::vector<std::string>> restore_plasma_desktop(const DesktopContext &,
                                                        std::span<const RecordedSetting> recorded) {
    std::string why;
    std::string address = session_bus_address(&why);
    if (address.empty()) return Failure{why};
    return restore_plasma_desktop_on(address, recorded);
}

}  // namespace platform
