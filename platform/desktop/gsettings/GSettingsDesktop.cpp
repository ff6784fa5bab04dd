// The desktop colour of GNOME-family desktops, through GSettings.
//
// GNOME, Ubuntu, Unity and Pantheon keep it in org.gnome.desktop.background,
// Cinnamon in org.cinnamon.desktop.background, MATE in org.mate.background.
// Each shows a solid colour its own way:
// - GNOME and Cinnamon: picture-options 'none' (the picture's path is kept);
// - MATE: picture-filename '' with draw-background true, since its
//   picture-options has no 'none' and caja ignores picture-opacity;
// - Budgie (GNOME's keys): its window manager never shows a colour alone, so
//   picture-uri names a one-colour picture of ours (SolidPicture.h) with a
//   picture-options that fills the screen.
// Every key changed is first recorded as the user's own (DesktopRecord.h): a
// value other than the one Halcyra sets there is the user's and replaces
// what is recorded; the colour found before this process first wrote one may
// be an earlier run's, and is recorded only when none is. A picture's path
// (Budgie's picture-uri, MATE's picture-filename) that cannot be recorded is
// left as it is: nothing else could give it back. restore_gsettings_desktop
// puts the record back.
//
// The GSettings object lives on a main context of our own, iterated by a
// small thread of ours, so its "changed" signals arrive there: they mark the
// cached colour stale and call the change notifier. At rest that thread sleeps
// in poll and the process wakes for nothing. Read answers from the cache and
// looks again (in-process, through dconf's own files, no round trip) only
// after a change. Writes change only the keys that differ, together, between
// g_settings_delay and g_settings_apply. Waiting for dconf to confirm the
// writes (g_settings_sync) is bounded: a dconf service that does not answer
// holds no quit.
//
// dconf talks to its service through GIO's shared session bus connection,
// which would raise SIGTERM in the whole process when the bus goes away: the
// back end takes that connection when it opens and keeps it from doing so.
// Once it is closed nothing written reaches dconf: writes fail (reads go on
// answering what dconf's database holds).
//
// dconf rewrites its database file (and syncs it) for every write, so writes
// of a new colour are paced (WritePacer.h): one that comes within 100 ms of
// the last waits, replaced by any that follows, and the signal thread makes
// it in its turn. The colour that waits is what Read answers meanwhile;
// Shutdown makes it at once.
#include "desktop/gsettings/GSettingsDesktop.h"

#include <gio/gio.h>
#include <pthread.h>
#include <signal.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Report.h"
#include "desktop/SessionBus.h"
#include "desktop/WritePacer.h"
#include "desktop/gsettings/SolidPicture.h"
#include "kernel/GLibWorker.h"

namespace platform {

namespace {

const char kRecordName[] = "gsettings";
const char kGnomeSchema[] = "org.gnome.desktop.background";

// How long the session bus may take to answer before dconf is used.
constexpr auto kBusWait = std::chrono::seconds(2);
// How long a restore waits for dconf to confirm what was written.
constexpr auto kSyncWait = std::chrono::seconds(2);
// How long Shutdown waits for it: well inside the bound the application
// keeps on its own end once it has agreed to quit.
constexpr auto kShutdownSyncWait = std::chrono::seconds(1);
// How long Shutdown waits for the signal thread to end.
constexpr auto kStopWait = std::chrono::seconds(1);

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether GSettings keeps its values in dconf, which writes through the
// session bus; other back ends (memory, keyfile) need none.
bool uses_dconf() {
    GSettingsBackend *backend = g_settings_backend_get_default();
    bool dconf = backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "DConfSettingsBackend") == 0;
    if (backend) g_object_unref(backend);
    return dconf;
}

// The bus GIO would use must answer before dconf is used: otherwise dconf
// warns on every write, and with no address at all GIO would start a bus of
// its own that outlives us.
Result<void> session_bus_reachable() {
    if (!uses_dconf()) return {};
    Result<std::string> address = session_bus_address();
    if (!address) return Failure{"dconf needs the session bus and none is started for it: " + address.Reason()};
    if (Result<void> answers = session_bus_answers(*address, kBusWait); !answers)
        return Failure{"dconf needs the session bus: " + answers.Reason()};
    return {};
}

// A thread for GLib's own waiting, with every signal blocked: signals are
// for the program's threads.
template <class F>
std::thread quiet_thread(F body) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

// g_settings_sync waits until dconf has confirmed every write, with no
// bound; it runs on a helper thread, waited for at most WAIT. A sync that
// never returns is left to the process's end, and later calls wait for that
// one instead of starting another. False when it did not return in time.
bool bounded_sync(std::chrono::milliseconds wait) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool running = false;
    };
    static State *state = new State;  // outlives a sync left running at exit
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->running) {
        state->running = true;
        quiet_thread([] {
            g_settings_sync();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
            state->done.notify_all();
        }).detach();
    }
    return state->done.wait_for(lock, wait, [] { return !state->running; });
}

std::string printed(GVariant *value) {
    gchar *text = g_variant_print(value, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

// How a family's desktop is made to show a solid colour.
enum class Way {
    NoPicture,     // picture-options 'none'
    EmptyPicture,  // MATE: picture-filename '' and draw-background true
    OwnPicture,    // Budgie: picture-uri names a one-colour picture of ours
};

Way way_of(DesktopFamily family) {
    switch (family) {
        case DesktopFamily::Mate: return Way::EmptyPicture;
        case DesktopFamily::Budgie: return Way::OwnPicture;
        default: break;
    }
    return Way::NoPicture;
}

// The keys each way reads and writes; a change of any of them is reported.
const std::vector<const char *> &keys_of(Way way) {
    static const std::vector<const char *> none = {"primary-color", "color-shading-type", "picture-options"};
    static const std::vector<const char *> empty = {"primary-color", "color-shading-type", "picture-filename",
                                                    "draw-background"};
    static const std::vector<const char *> own = {"primary-color", "color-shading-type", "picture-options",
                                                  "picture-uri"};
    switch (way) {
        case Way::EmptyPicture: return empty;
        case Way::OwnPicture: return own;
        case Way::NoPicture: break;
    }
    return none;
}

// The options under which one small picture covers the whole screen, and
// the one set when the user's does not.
bool fills_screen(const char *option) {
    for (const char *fill : {"zoom", "stretched", "spanned", "wallpaper"})
        if (std::strcmp(option, fill) == 0) return true;
    return false;
}
constexpr const char *kFillOption = "zoom";

class GSettingsDesktop;

// What the signal handler and the timer of a waiting write reach the back
// end through: cleared when the back end goes, so a late call finds no one.
// Recursive: the write the timer makes may emit "changed" on the same
// thread.
struct Link {
    std::recursive_mutex mutex;
    GSettingsDesktop *owner = nullptr;
};

class GSettingsDesktop : public DesktopBackend {
public:
    // The settings' signals are dispatched on worker's context (not started
    // yet), the back end's signal thread; bus is dconf's (NULL: GSettings
    // keeps its values without one).
    GSettingsDesktop(GSettings *settings, GDBusConnection *bus, std::unique_ptr<GLibWorker> worker, const char *schema,
                     Way way, std::string pictures)
        : fSettings(settings),
          fBus(bus),
          fWorker(std::move(worker)),
          fSchema(schema),
          fWay(way),
          fPictures(std::move(pictures)),
          fLink(std::make_shared<Link>()) {
        fLink->owner = this;
        // Connected before the first read: a key is watched once it was read
        // with a handler in place.
        fHandler = g_signal_connect_data(
            fSettings, "changed", G_CALLBACK(OnChanged), new std::shared_ptr<Link>(fLink),
            [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Link> *>(data); }, GConnectFlags(0));
        Recompute();
        g_settings_delay(fSettings);
        if (fWorker->Start())
            fWatching = true;
        else
            report_debug("desktop: cannot start the GSettings signal thread; reading every time");
    }

    ~GSettingsDesktop() override {
        if (!fShutDown) {
            WriteWaitingNow();
            bounded_sync(kSyncWait);
        }
        bool stopped = StopWatching();
        {
            std::lock_guard<std::recursive_mutex> lock(fLink->mutex);
            fLink->owner = nullptr;
        }
        // A thread that did not end may still be emitting on the object:
        // it is left to the process's end with it.
        if (stopped) {
            g_signal_handler_disconnect(fSettings, fHandler);
            g_object_unref(fSettings);
            if (fBus) g_object_unref(fBus);
        }
    }

    const char *Name() const override { return "gsettings"; }
    bool NotifiesChanges() const override { return fWatching.load(); }

    Result<rgb_color> Read() override {
        std::lock_guard<std::mutex> lock(fMutex);
        // A write that waits for its turn is as good as made.
        rgb_color waiting;
        if (fPacer.Waiting(&waiting)) return waiting;
        // Without the thread no change is signalled: look every time.
        if (fStale.exchange(false) || !fWatching.load()) Recompute();
        if (!fKnown) return Failure{fUnknown};
        // The picture of ours may have been removed under the desktop.
        if (fWay == Way::OwnPicture && !solid_picture_exists(fPictures, fShown))
            return Failure{"the picture of the colour that picture-uri of " + std::string(fSchema) + " names is gone"};
        return fShown;
    }

    Result<void> Write(rgb_color color) override {
        std::lock_guard<std::mutex> lock(fMutex);
        if (BusGone()) return BusGoneFailure();
        switch (fPacer.Offer(color)) {
            case WritePacer::Turn::Wait: return {};
            case WritePacer::Turn::Arm:
                if (StartTimer(fPacer.Left())) return {};
                fPacer.Take(&color);
                break;
            case WritePacer::Turn::Now: break;
        }
        return WriteNow(color);
    }

    // The write that waited, on the signal thread. Nobody waits for its
    // outcome: a failure makes Read tell what the desktop shows instead,
    // and the caller writes again, and hears why then.
    void WriteWaiting() {
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            rgb_color color;
            if (!fPacer.Take(&color)) return;
            failed = !WriteNow(color).Ok();
            fStale = fStale || failed;
        }
        if (failed) NotifyChange();
    }

    // The write that waits, made now (at the end: nobody is told of a
    // failure then).
    void WriteWaitingNow() {
        std::lock_guard<std::mutex> lock(fMutex);
        rgb_color color;
        if (fPacer.Take(&color)) (void)WriteNow(color);
    }

    // Under fMutex. A failure names the first thing that failed; the keys
    // that could be set are set all the same.
    Result<void> WriteNow(rgb_color color) {
        fPacer.Made(color);
        if (BusGone()) return BusGoneFailure();
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", color.red, color.green, color.blue);
        Result<void> ok;
        auto keep = [&ok](Result<void> step) {
            if (ok && !step) ok = std::move(step);
        };
        switch (fWay) {
            case Way::NoPicture: keep(Change("picture-options", "none")); break;
            case Way::EmptyPicture:
                if (Result<void> emptied = Change("picture-filename", "", true); !emptied) return emptied;
                if (!g_settings_get_boolean(fSettings, "draw-background")) {
                    Keep("draw-background", RecordAs::Latest);
                    keep(Set("draw-background", g_settings_set_boolean(fSettings, "draw-background", TRUE)));
                }
                break;
            case Way::OwnPicture:
                if (Result<void> shown = ShowPicture(color, &ok); !shown) return shown;
                break;
        }
        keep(Change("color-shading-type", "solid"));
        keep(SetColour(hex));
        g_settings_apply(fSettings);
        fStale = true;
        if (fWay == Way::OwnPicture && ok) remove_solid_pictures(fPictures, &color);
        return ok;
    }

    void Shutdown() override {
        WriteWaitingNow();
        // Whatever is still queued reaches dconf before the program ends, as
        // far as dconf answers in time.
        if (!bounded_sync(kShutdownSyncWait))
            report_trouble("dconf did not confirm the desktop colour within %lld s; it may not be kept",
                           (long long)kShutdownSyncWait.count());
        fShutDown = true;
        StopWatching();
    }

    // On the signal thread.
    void Changed(const char *key) {
        const std::vector<const char *> &keys = keys_of(fWay);
        if (key && std::none_of(keys.begin(), keys.end(), [&](const char *k) { return std::strcmp(k, key) == 0; }))
            return;
        fStale = true;
        NotifyChange();
    }

private:
    GSettings *fSettings;
    GDBusConnection *fBus;
    std::unique_ptr<GLibWorker> fWorker;
    const char *fSchema;
    Way fWay;
    std::string fPictures;  // the directory of our pictures (OwnPicture)
    std::shared_ptr<Link> fLink;
    gulong fHandler = 0;
    std::atomic<bool> fWatching{false};
    std::atomic<bool> fShutDown{false};

    std::mutex fMutex;                // the settings object's calls and the cache
    std::atomic<bool> fStale{false};  // a key changed since the cache was made
    bool fKnown = false;              // the desktop shows a colour we can name
    std::string fUnknown;             // why not, when it does not
    rgb_color fShown = {0, 0, 0, 255};
    bool fToldRecord = false;
    WritePacer fPacer;        // the last write to dconf, and the colour that waits
    std::string fWrittenHex;  // the primary-color this object set last

    static void OnChanged(GSettings *, const gchar *key, gpointer data) {
        std::shared_ptr<Link> &link = *static_cast<std::shared_ptr<Link> *>(data);
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        if (link->owner) link->owner->Changed(key);
    }

    // dconf cannot reach its service any more: nothing written is kept.
    bool BusGone() const { return fBus && g_dbus_connection_is_closed(fBus); }
    static Failure BusGoneFailure() { return Failure{"the session bus dconf writes through is gone"}; }

    // The waiting write's turn, AFTER from now, on the signal thread; false
    // without one (the write is then made at once).
    bool StartTimer(std::chrono::milliseconds after) {
        if (!fWatching.load()) return false;
        fWorker->After(after, [link = fLink] {
            std::lock_guard<std::recursive_mutex> lock(link->mutex);
            if (link->owner) link->owner->WriteWaiting();
        });
        return true;
    }

    // Ends the signal thread, within a bound; false when it did not end.
    bool StopWatching() {
        if (!fWorker->Running()) return !fWatching.load();
        bool ended = fWorker->Stop(kStopWait);
        if (ended)
            fWatching = false;
        else
            report_debug("desktop: the GSettings signal thread did not end within %lld s",
                         (long long)kStopWait.count());
        return ended;
    }

    std::string GetString(const char *key) {
        gchar *value = g_settings_get_string(fSettings, key);
        std::string result = value ? value : "";
        g_free(value);
        return result;
    }

    // What a set of KEY gave: GSettings refuses a key that is not writable
    // (locked down by the administrator).
    Result<void> Set(const char *key, gboolean set) const {
        if (set) return {};
        return Failure{std::string(key) + " of " + fSchema + " is not writable"};
    }

    // The colour: the value found is the user's when this object has
    // written one and it is another; before the first write it may be what
    // an earlier run left, so it is recorded only when nothing is.
    Result<void> SetColour(const char *hex) {
        std::string found = GetString("primary-color");
        if (found == hex) {
            fWrittenHex = hex;
            return {};
        }
        if (fWrittenHex.empty())
            Keep("primary-color", RecordAs::First);
        else if (found != fWrittenHex)
            Keep("primary-color", RecordAs::Latest);
        fWrittenHex = hex;
        return Set("primary-color", g_settings_set_string(fSettings, "primary-color", hex));
    }

    // KEY's value, in GVariant's text form.
    std::string ValueText(const char *key) const {
        GVariant *value = g_settings_get_value(fSettings, key);
        std::string text = printed(value);
        g_variant_unref(value);
        return text;
    }

    // Keeps the user's value of KEY before it is changed; a failure says
    // why it could not.
    Result<void> Record(const char *key, RecordAs how) {
        return record_desktop_setting(kRecordName, std::string(fSchema) + " " + key, ValueText(key), how);
    }

    // Records KEY before a change that goes ahead whether it is recorded or
    // not; when it is not, says so once.
    void Keep(const char *key, RecordAs how) {
        Result<void> kept = Record(key, how);
        if (kept || fToldRecord) return;
        report_trouble("cannot keep %s of %s (%s) before changing it: %s; --restore-desktop cannot put it back", key,
                       fSchema, printable(ValueText(key)).c_str(), printable(kept.Reason()).c_str());
        fToldRecord = true;
    }

    // Records a picture's path (KEY), which nothing else could give back,
    // before it is changed; the failure says that it is left as it is.
    Result<void> RecordPath(const char *key) {
        Result<void> kept = Record(key, RecordAs::Latest);
        if (kept) return {};
        return Failure{"cannot record " + std::string(key) + " of " + fSchema + " (" + printable(ValueText(key)) +
                       "): " + kept.Reason() +
                       "; it is left as it is, so the desktop colour does not show there until it can be recorded"};
    }

    // Sets a string key other than the colour, recording the user's value
    // first: any value but the one set here is the user's. A picture's path
    // (PATH), which nothing else could give back, is changed only once
    // recorded, and left as it is until then.
    Result<void> Change(const char *key, const char *value, bool path = false) {
        if (GetString(key) == value) return {};
        if (!path)
            Keep(key, RecordAs::Latest);
        else if (Result<void> kept = RecordPath(key); !kept)
            return kept;
        return Set(key, g_settings_set_string(fSettings, key, value));
    }

    // A failure when the user's picture stays because it cannot be
    // recorded; *ok takes the first other trouble (a picture that cannot
    // be made, a set refused), and the keys are set all the same.
    Result<void> ShowPicture(rgb_color color, Result<void> *ok) {
        if (Result<void> written = write_solid_picture(fPictures, color); !written) {
            if (*ok) *ok = Failure{"cannot make Budgie's background picture: " + written.Reason()};
            return {};
        }
        std::string uri = solid_picture_uri(fPictures, color);
        std::string current = GetString("picture-uri");
        if (current != uri) {
            // An older picture of ours is not the user's.
            rgb_color old;
            if (!solid_picture_color(current.c_str(), fPictures, &old)) {
                if (Result<void> kept = RecordPath("picture-uri"); !kept) return kept;
            }
            Result<void> set = Set("picture-uri", g_settings_set_string(fSettings, "picture-uri", uri.c_str()));
            if (*ok && !set) *ok = std::move(set);
        }
        if (!fills_screen(GetString("picture-options").c_str())) {
            Keep("picture-options", RecordAs::Latest);
            Result<void> set = Set("picture-options", g_settings_set_string(fSettings, "picture-options", kFillOption));
            if (*ok && !set) *ok = std::move(set);
        }
        return {};
    }

    // Works out the colour shown from the settings (in-process), under
    // fMutex; fUnknown says why there is none.
    void Recompute() {
        fKnown = false;
        fUnknown.clear();
        rgb_color primary;
        const std::string shading = GetString("color-shading-type");
        const std::string colour = GetString("primary-color");
        if (shading != "solid") {
            fUnknown = "color-shading-type of " + std::string(fSchema) + " is '" + printable(shading) +
                       "', not a solid colour";
            return;
        }
        if (!parse_desktop_color(colour.c_str(), &primary)) {
            fUnknown = "primary-color of " + std::string(fSchema) + " is '" + printable(colour) + "', not a colour";
            return;
        }
        switch (fWay) {
            case Way::NoPicture:
                if (const std::string options = GetString("picture-options"); options != "none")
                    fUnknown = "the desktop shows a picture (picture-options of " + std::string(fSchema) + " is '" +
                               printable(options) + "')";
                else
                    fKnown = true;
                break;
            case Way::EmptyPicture:
                if (!GetString("picture-filename").empty())
                    fUnknown = "the desktop shows the picture picture-filename of " + std::string(fSchema) + " names";
                else if (!g_settings_get_boolean(fSettings, "draw-background"))
                    fUnknown = "draw-background of " + std::string(fSchema) + " is false";
                else
                    fKnown = true;
                break;
            case Way::OwnPicture: {
                // The screen shows our picture; the colour keys follow it.
                rgb_color pictured;
                if (!solid_picture_color(GetString("picture-uri").c_str(), fPictures, &pictured))
                    fUnknown = "the desktop shows a picture of its own, not Halcyra's colour";
                else if (!fills_screen(GetString("picture-options").c_str()))
                    fUnknown = "Halcyra's picture does not fill the screen (picture-options)";
                else if (!same_rgb(pictured, primary))
                    fUnknown = "Halcyra's picture shows another colour than primary-color";
                else
                    fKnown = true;
                break;
            }
        }
        fShown = primary;
    }
};

// The schema, owned by the caller.
Result<GSettingsSchema *> lookup_schema(const char *name) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) return Failure{"no GSettings schemas are installed"};
    // g_settings_new aborts on a schema that is not installed: look first.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, name, TRUE);
    if (!schema) return Failure{std::string("the schema ") + name + " is not installed"};
    return schema;
}

// A settings object whose signals go to CONTEXT.
GSettings *settings_on(GSettingsSchema *schema, GMainContext *context) {
    g_main_context_push_thread_default(context);
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    g_main_context_pop_thread_default(context);
    return settings;
}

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
    return kGnomeSchema;
}

DesktopOpening make_gsettings_desktop_for(DesktopFamily family) {
    const char *schemaName = gsettings_schema_for(family);
    Way way = way_of(family);
    Result<GSettingsSchema *> found = lookup_schema(schemaName);
    if (!found) return Failure{found.Reason()};
    GSettingsSchema *schema = found.Take();
    for (const char *key : keys_of(way)) {
        if (!g_settings_schema_has_key(schema, key)) {
            g_settings_schema_unref(schema);
            return Failure{std::string("the schema ") + schemaName + " has no key " + key};
        }
    }
    std::string pictures;
    if (way == Way::OwnPicture) {
        pictures = solid_picture_directory();
        if (pictures.empty()) {
            g_settings_schema_unref(schema);
            return Failure{"neither XDG_CACHE_HOME nor HOME names a directory for Budgie's background picture"};
        }
    }
    auto worker = std::make_unique<GLibWorker>("gsettings");
    // dconf's connection, kept from ending the process. Without a session
    // bus at all dconf has nothing to end (the chooser's opener does not get
    // this far).
    GDBusConnection *bus = nullptr;
    if (uses_dconf() && session_bus_address()) {
        Result<GDBusConnection *> shared = shared_session_bus(kBusWait);
        if (!shared) {
            g_settings_schema_unref(schema);
            return Failure{"dconf needs the session bus: " + shared.Reason()};
        }
        bus = shared.Take();
    }
    GSettings *settings = settings_on(schema, worker->Context());
    g_settings_schema_unref(schema);
    if (!settings) {
        if (bus) g_object_unref(bus);
        return Failure{std::string("cannot open ") + schemaName};
    }
    return std::unique_ptr<DesktopBackend>(
        std::make_unique<GSettingsDesktop>(settings, bus, std::move(worker), schemaName, way, std::move(pictures)));
}

DesktopOpening make_gsettings_desktop(const DesktopContext &, DesktopFamily family) {
    // The bus first: opening the settings already subscribes to their
    // changes through it.
    std::string why;
    if (Result<void> reachable = session_bus_reachable(); !reachable) {
        why = reachable.Reason();
    } else {
        DesktopOpening opened = make_gsettings_desktop_for(family);
        if (opened) return opened;
        why = opened.Reason();
    }
    return Failure{std::string("cannot set the ") + desktop_family_name(family) +
                   " desktop colour through GSettings: " + why};
}

namespace {

// Whether KEY of SCHEMA is one the back end records, for some family.
bool recorded_key(const std::string &schema, const std::string &key) {
    for (DesktopFamily family :
         {DesktopFamily::Gnome, DesktopFamily::Budgie, DesktopFamily::Cinnamon, DesktopFamily::Mate}) {
        if (schema != gsettings_schema_for(family)) continue;
        for (const char *k : keys_of(way_of(family)))
            if (key == k) return true;
    }
    return false;
}

}  // namespace

Result<std::vector<RestoredSetting>> restore_gsettings_desktop(const DesktopContext &,
                                                               std::span<const RecordedSetting> recorded) {
    if (Result<void> reachable = session_bus_reachable(); !reachable) return Failure{reachable.Reason()};
    // One outcome per line, in the record's order; each written value
    // with its schema, to be read back once dconf has confirmed.
    std::vector<RestoredSetting> outcomes;
    struct Written {
        size_t outcome;
        GSettingsSchema *schema;
        std::string key;
        GVariant *value;
    };
    std::vector<Written> written;
    std::vector<std::pair<std::string, GSettings *>> open;  // by schema name
    GMainContext *context = g_main_context_new();           // signals nobody waits for
    for (const RecordedSetting &r : recorded) {
        size_t space = r.key.find(' ');
        const std::string schemaName = r.key.substr(0, space);
        const std::string key = space == std::string::npos ? "" : r.key.substr(space + 1);
        RestoredSetting &o = outcomes.emplace_back(RestoredSetting{r, false, key + " of " + schemaName});
        if (!recorded_key(schemaName, key)) {
            o.line += ": not written, Halcyra never records that key (the record held " + r.value + ")";
            continue;
        }
        Result<GSettingsSchema *> found = lookup_schema(schemaName.c_str());
        if (!found) {
            o.line += ": not written, " + found.Reason();
            continue;
        }
        GSettingsSchema *schema = found.Take();
        if (!g_settings_schema_has_key(schema, key.c_str())) {
            o.line += ": not written, the schema has no such key (the record held " + r.value + ")";
            g_settings_schema_unref(schema);
            continue;
        }
        GSettingsSchemaKey *schemaKey = g_settings_schema_get_key(schema, key.c_str());
        GVariant *value = g_variant_parse(g_settings_schema_key_get_value_type(schemaKey), r.value.c_str(), nullptr,
                                          nullptr, nullptr);
        if (value) g_variant_ref_sink(value);
        bool fits = value && g_settings_schema_key_range_check(schemaKey, value);
        g_settings_schema_key_unref(schemaKey);
        if (!fits) {
            o.line += ": not written, the key does not take the recorded " + r.value;
            if (value) g_variant_unref(value);
            g_settings_schema_unref(schema);
            continue;
        }
        auto it = std::find_if(open.begin(), open.end(), [&](const auto &e) { return e.first == schemaName; });
        if (it == open.end()) {
            GSettings *settings = settings_on(schema, context);
            g_settings_delay(settings);
            it = open.insert(open.end(), {schemaName, settings});
        }
        if (!g_settings_set_value(it->second, key.c_str(), value)) {
            o.line += ": not written, the key does not take the recorded " + r.value;
            g_variant_unref(value);
            g_settings_schema_unref(schema);
            continue;
        }
        written.push_back({outcomes.size() - 1, schema, key, value});
    }
    for (auto &[name, settings] : open) {
        g_settings_apply(settings);
        g_object_unref(settings);
    }
    bool confirmed = bounded_sync(kSyncWait);
    // What dconf keeps now, through settings made afresh: a write dconf
    // could not make (a read-only database) reads back as before.
    bool ownPictureGone = false;
    for (Written &w : written) {
        RestoredSetting &o = outcomes[w.outcome];
        GSettings *settings = settings_on(w.schema, context);
        GVariant *now = g_settings_get_value(settings, w.key.c_str());
        if (!confirmed) {
            o.line += ": not confirmed, dconf did not answer within " + std::to_string(kSyncWait.count()) + " s";
        } else if (!g_variant_equal(now, w.value)) {
            o.line += ": not kept, dconf still holds " + printed(now) + " (the record keeps " + o.setting.value + ")";
        } else {
            o.restored = true;
            o.line += ": " + o.setting.value;
            if (w.key == "picture-uri" && o.setting.key.rfind(kGnomeSchema, 0) == 0) ownPictureGone = true;
        }
        g_variant_unref(now);
        g_object_unref(settings);
        g_variant_unref(w.value);
        g_settings_schema_unref(w.schema);
    }
    g_main_context_unref(context);
    // The user's own picture is named again: ours are no longer needed.
    if (ownPictureGone) remove_solid_pictures(solid_picture_directory(), nullptr);
    return outcomes;
}

}  // namespace platform
