// The Plasma back end's calls: the scripts that read and write the
// desktops' wallpaper, and their answers.
#include "desktop/plasma/PlasmaImpl.h"

#include <algorithm>

#include "desktop/gsettings/GSettingsDesktop.h"

namespace platform::plasma {

void PlasmaDesktop::StartRead() {
    if (fStopping) return;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fOnBus) return;
    }
    if (fReadInFlight) {
        // The answer on its way may predate the change: ask once more
        // when it is in.
        fReadAgain = true;
        return;
    }
    fReadInFlight = true;
    Send(plasma_read_script(), false, false);
}

void PlasmaDesktop::SendWrite() {
    rgb_color color;
    bool switching = false;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fStopping || !fBus) {
            // Posted by a write as the back end stopped.
            fWriteInFlight = fHavePending = false;
            fChanged.notify_all();
            return;
        }
        color = fInFlight;
        for (const PlasmaReport::Desktop &d : fState.each)
            if (d.plugin != kPlasmaColorPlugin && fMayChange.count(d.id)) switching = true;
    }
    Send(plasma_write_script(color, std::vector<std::string>(fMayChange.begin(), fMayChange.end())), true, switching);
}

void PlasmaDesktop::Send(const std::string &script, bool write, bool switching) {
    auto *call = new Call{this, ++fIssued, write, switching};
    fCallsOut++;
    g_dbus_connection_call(fBus, kService, kPath, kInterface, "evaluateScript", g_variant_new("(s)", script.c_str()),
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, fCancel, OnAnswer,
                           call);
}

// The plugin of each desktop that shows another one than the colour plugin
// (and the picture plugin's picture) is the user's latest own choice, and
// is recorded before any write gives it the colour plugin. Only a desktop
// recorded may then be changed: one whose wallpaper cannot be recorded is
// left as it is (nothing else could give its picture back), said once, and
// tried again at the next report.
void PlasmaDesktop::RecordDesktops(const PlasmaReport &report) {
    std::vector<rgb_color> sent;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        sent = fSent;
    }
    for (const PlasmaReport::Desktop &d : report.each) {
        if (d.plugin == kPlasmaColorPlugin) {
            // The colour plugin in a colour this back end never sent is the
            // user's; before its first write, what it finds may be an
            // earlier run's, recorded only when nothing is.
            rgb_color shown;
            bool ours = parse_desktop_color(d.color.c_str(), &shown) &&
                        std::any_of(sent.begin(), sent.end(), [&](rgb_color c) { return same_rgb(c, shown); });
            if (!d.color.empty() && !ours) {
                Result<void> kept = record_desktop_setting(kRecordName, d.id + " Color", d.color,
                                                           sent.empty() ? RecordAs::First : RecordAs::Latest);
                if (!kept && !fReportedRecordTrouble) {
                    fReportedRecordTrouble = true;
                    report_trouble(
                        "cannot record the colour of Plasma desktop %s (%s): %s; --restore-desktop cannot put "
                        "it back",
                        printable(d.id).c_str(), printable(d.color).c_str(), printable(kept.Reason()).c_str());
                }
            }
            continue;
        }
        Result<void> recorded =
            record_desktop_setting(kRecordName, d.id + " wallpaperPlugin", d.plugin, RecordAs::Latest);
        if (recorded && d.plugin == kPlasmaImagePlugin && !d.image.empty())
            recorded = record_desktop_setting(kRecordName, d.id + " Image", d.image, RecordAs::Latest);
        if (recorded) {
            fMayChange.insert(d.id);
            continue;
        }
        fMayChange.erase(d.id);
        if (!fReportedRecordTrouble) {
            fReportedRecordTrouble = true;
            report_trouble(
                "cannot record the wallpaper of Plasma desktop %s (%s): it is left as it is, so the desktop colour "
                "does not show there until it can be recorded",
                printable(d.id).c_str(), printable(recorded.Reason()).c_str());
        }
    }
}

void PlasmaDesktop::OnAnswer(GObject *source, GAsyncResult *result, gpointer p) {
    auto *call = static_cast<Call *>(p);
    PlasmaDesktop *self = call->self;
    self->fCallsOut--;
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    PlasmaReport report;
    std::string trouble;
    if (reply) {
        const gchar *text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        report = parse_plasma_report(text);
        if (report.kind == PlasmaReport::Invalid) trouble = "plasmashell gave an answer that is not a report";
        g_variant_unref(reply);
    } else {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            gchar *remote = g_dbus_error_get_remote_error(error);
            // The name left the bus while we asked: not a fault of ours.
            bool gone = remote && (std::strcmp(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                                   std::strcmp(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0);
            g_free(remote);
            if (!gone) trouble = error->message;
        }
        g_error_free(error);
    }
    self->Answered(*call, report, trouble);
    delete call;
}

void PlasmaDesktop::Answered(const Call &call, const PlasmaReport &report, const std::string &trouble) {
    if (!fStopping) RecordDesktops(report);
    // Whether a write now would give a desktop the colour plugin.
    bool switchable = false;
    for (const PlasmaReport::Desktop &d : report.each)
        if (d.plugin != kPlasmaColorPlugin && fMayChange.count(d.id)) switchable = true;
    bool sendWrite = false, reportIt = false, changed = false, retry = false;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        bool couldRead = fState.kind == PlasmaReport::Same;
        rgb_color was = fState.color;
        if (report.kind != PlasmaReport::Invalid && call.serial > fApplied) {
            fState = report;
            fApplied = call.serial;
            if (report.kind != PlasmaReport::NoDesktops) fHaveFailed = false;
        }
        bool canRead = fState.kind == PlasmaReport::Same;
        changed = canRead != couldRead || (canRead && !same_rgb(was, fState.color));
        if (call.write) {
            fWriteInFlight = false;
            bool done = report.kind == PlasmaReport::Same && same_rgb(report.color, fInFlight);
            // A desktop that got the colour plugin gets its colour now;
            // one the write did not know of yet gets the plugin now that
            // it is recorded.
            bool followUp = !done && !fHavePending && trouble.empty() &&
                            (report.kind == PlasmaReport::Same || report.kind == PlasmaReport::Differs) &&
                            (call.switching || switchable) && fFollowUps < kFollowUps && fOnBus && !fStopping;
            if (followUp) {
                fFollowUps++;
                fWriteInFlight = true;
                sendWrite = true;
            } else {
                fFollowUps = 0;
            }
            if (!done && !followUp) {
                fHaveFailed = true;
                fFailedColor = fInFlight;
                fRetryAfter = Clock::now() + std::chrono::milliseconds(kRetryMs);
                retry = true;
                if (!trouble.empty() && !fReportedFailure) reportIt = fReportedFailure = true;
            }
            if (fHavePending) {
                fHavePending = false;
                if (fOnBus && !(fState.kind == PlasmaReport::Same && same_rgb(fState.color, fPending))) {
                    fWriteInFlight = true;
                    fInFlight = fPending;
                    NoteSent(fPending);
                    sendWrite = true;
                }
            }
        }
        fChanged.notify_all();
    }
    if (reportIt)
        report_trouble("plasmashell did not take the desktop colour: %s", trouble.c_str());
    else if (!trouble.empty())
        report_debug("plasma: %s", trouble.c_str());
    if (changed) NotifyChange();
    if (retry && !fRetryArmed && !fStopping) {
        // Whoever waits for changes hears again once the write may be
        // tried again.
        fRetryArmed = true;
        AddTimeout(
            kRetryMs, +[](gpointer p) -> gboolean {
                auto *self = static_cast<PlasmaDesktop *>(p);
                self->fRetryArmed = false;
                if (!self->fStopping) self->NotifyChange();
                return G_SOURCE_REMOVE;
            });
    }
    if (sendWrite) SendWrite();  // which gives up when the back end stops
    if (!call.write) {
        fReadInFlight = false;
        if (fReadAgain) {
            fReadAgain = false;
            StartRead();
        }
    }
}

}  // namespace platform::plasma
