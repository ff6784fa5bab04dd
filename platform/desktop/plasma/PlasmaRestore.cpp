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
// Applies to each script separately: a restore that sends all three can block its caller for 15
// seconds on the calls alone.
constexpr int kCallTimeoutMs = 5000;

// Accepts one to nine digits, so the largest id is 999999999, which fits a 32-bit int. "12"
// passes; an empty id, "12a" and a ten-digit number do not, and their records are never put into a
// script.
bool is_desktop_id(const std::string &id) {
    return !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos;
}

// Runs script in plasmashell and reads the report it prints.
Result<PlasmaReport> evaluate(GDBusConnection *bus, const std::string &script) {
    // Blocks the calling thread until the answer or the timeout. NO_AUTO_START keeps the bus from
    // launching plasmashell for this call, so an absent shell comes back as an error.
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                                    g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        // Null when the error did not come from the other side of the bus, as with a local
        // timeout, so it is tested before the comparisons.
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
    // "&s" lends a pointer into reply instead of copying, so the text must be parsed before reply
    // is released.
    g_variant_get(reply, "(&s)", &text);
    PlasmaReport report = parse_plasma_report(text);
    g_variant_unref(reply);
    // Only Invalid is an error here. A report of NoDesktops passes, and the caller's lookup by id
    // then decides each outcome.
    if (report.kind == PlasmaReport::Invalid) return Failure{"plasmashell gave an answer that is not a report"};
    return report;
}

// The pointer leads into report.each and is good only as long as that report is neither changed
// nor destroyed.
const PlasmaReport::Desktop *find_desktop(const PlasmaReport &report, const std::string &id) {
    for (const PlasmaReport::Desktop &d : report.each)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

// Sorts the records into three lists, sends the scripts, then judges every value by the last
// report alone. The outcomes keep the order of the records, and a failed connection or script
// fails the whole call instead of returning partial outcomes.
Result<std::vector<RestoredSetting>> restore_plasma_desktop_on(const std::string &busAddress,
                                                               std::span<const RecordedSetting> recorded) {
    // Each line's outcome; the plugins and pictures to give back, by the
    // outcome they belong to.
    std::vector<RestoredSetting> outcomes;
    std::vector<std::pair<std::string, std::string>> plugins, images, colors;
    std::vector<size_t> pluginAt, imageAt, colorAt;
    for (const RecordedSetting &r : recorded) {
        // "12 Image" gives id "12" and what "Image". Without a space, substr takes the whole key
        // as the id and what stays empty, so the record ends in the last branch.
        size_t space = r.key.find(' ');
        std::string id = r.key.substr(0, space);
        std::string what = space == std::string::npos ? "" : r.key.substr(space + 1);
        // Starts as not restored; only the check at the end can change that.
        outcomes.push_back({r, false, ""});
        if (is_desktop_id(id) && what == "wallpaperPlugin") {
            plugins.emplace_back(id, r.value);
            // An index and not a pointer, because outcomes may move its elements as it grows.
            // Entry i here belongs to entry i of plugins; the other two pairs of lists work the
            // same way.
            pluginAt.push_back(outcomes.size() - 1);
            outcomes.back().line = "wallpaper plugin of Plasma desktop " + id;
        } else if (is_desktop_id(id) && what == "Image") {
            images.emplace_back(id, r.value);
            imageAt.push_back(outcomes.size() - 1);
            outcomes.back().line = "picture of Plasma desktop " + id;
        } else if (is_desktop_id(id) && what == "Color") {
            colors.emplace_back(id, r.value);
            colorAt.push_back(outcomes.size() - 1);
            outcomes.back().line = "colour of Plasma desktop " + id;
        } else {
            outcomes.back().line = "Plasma setting '" + r.key + "': not written, Halcyra never records it";
        }
    }
    // Returns before connecting, so records with nothing to give back get their outcomes even
    // where there is no session bus.
    if (plugins.empty() && images.empty() && colors.empty()) return outcomes;

    Result<GDBusConnection *> connected = connect_session_bus(busAddress, kConnectWait);
    if (!connected) return Failure{connected.Reason()};
    GDBusConnection *bus = connected.Take();
    // The plugins first, in a script of their own: a plugin set by a script
    // takes effect when it ends, and a picture reaches the picture plugin
    // only once it shows.
    Result<PlasmaReport> now = evaluate(bus, plasma_restore_plugins_script(plugins));
    // The plugins script runs even with an empty list, so now holds a report or a failure by this
    // point. A failure skips the remaining scripts and is kept; otherwise each report replaces the
    // one before.
    if (now && !images.empty()) now = evaluate(bus, plasma_restore_images_script(images));
    if (now && !colors.empty()) now = evaluate(bus, plasma_restore_colors_script(colors));
    // Closed before now is examined, so success and failure release the connection alike.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!now) return Failure{now.Reason()};

    // Restored only as plasmashell now reports it.
    auto check = [&](size_t at, const std::string &id, const std::string &want,
                     std::string PlasmaReport::Desktop::*field) {
        // Dereferencing now is valid because a failure has already returned above.
        RestoredSetting &o = outcomes[at];
        const PlasmaReport::Desktop *d = find_desktop(*now, id);
        if (!d) {
            o.line += ": plasmashell has no desktop " + id + " now";
        } else if (d->*field != want) {
            o.line += ": plasmashell did not take " + want;
        } else {
            o.restored = true;
            o.line += ": " + want;
        }
    };
    for (size_t i = 0; i < plugins.size(); i++)
        check(pluginAt[i], plugins[i].first, plugins[i].second, &PlasmaReport::Desktop::plugin);
    // A report carries a picture only for a desktop that shows the picture plugin, so a picture
    // given to a desktop with another plugin counts as not taken.
    for (size_t i = 0; i < images.size(); i++)
        check(imageAt[i], images[i].first, images[i].second, &PlasmaReport::Desktop::image);
    for (size_t i = 0; i < colors.size(); i++)
        check(colorAt[i], colors[i].first, colors[i].second, &PlasmaReport::Desktop::color);
    return outcomes;
}

Result<std::vector<RestoredSetting>> restore_plasma_desktop(const DesktopContext &,
                                                            std::span<const RecordedSetting> recorded) {
    Result<std::string> address = session_bus_address();
    if (!address) return Failure{address.Reason()};
    return restore_plasma_desktop_on(*address, recorded);
}

}  // namespace platform
