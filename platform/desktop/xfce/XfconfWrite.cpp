// The XFCE back end's writes: the sets a colour needs, issued together on
// the thread, and their answers.
#include "desktop/xfce/XfconfImpl.h"

namespace platform::xfconf {

Result<void> XfconfDesktop::Write(rgb_color color) {
    std::lock_guard<std::mutex> writing(fWriteMutex);
    if (fStopped) return Failure{"the connection to xfconfd is closed: Halcyra is ending"};
    // While xfconfd goes unanswered a write is not put off: it fails at once.
    if (!Unanswered()) {
        std::lock_guard<std::mutex> lock(fMutex);
        switch (fPacer.Offer(color)) {
            case WritePacer::Turn::Wait: return {};
            case WritePacer::Turn::Arm: fWorker.After(fPacer.Left(), [this] { WriteWaiting(); }); return {};
            case WritePacer::Turn::Now: break;
        }
        fPacer.Made(color);
    }
    std::shared_ptr<Batch> batch;
    switch (Prepare(color, &batch)) {
        case Prepared::Nothing: return {};
        case Prepared::Unanswered:
            return Failure{"xfconfd did not answer a moment ago; the desktop colour is set again when it does"};
        case Prepared::Ready: break;
    }
    Post([this, batch] { Issue(batch); });
    bool answered, refused;
    std::string why;
    {
        std::unique_lock<std::mutex> lock(batch->mutex);
        // The thread's slack on top of the call's own bound.
        batch->done.wait_for(lock, std::chrono::milliseconds(kAppliedMs + 500),
                             [&] { return batch->barrierDone && (!batch->barrierAnswered || batch->setsOut == 0); });
        answered = batch->barrierDone && batch->barrierAnswered && batch->setsOut == 0;
        refused = batch->refused;
        why = batch->why.empty() ? "no answer in time" : batch->why;
    }
    fUnansweredAt = answered ? 0 : g_get_monotonic_time();
    report_debug("desktop: xfconf: %zu properties set to #%02x%02x%02x%s", batch->sets.size(), color.red, color.green,
                 color.blue, answered && !refused ? "" : " (not applied yet)");
    if (!answered)
        return Failure{"xfconfd does not answer (" + why + "); the desktop colour is set again when it does"};
    if (refused) return Failure{"xfconfd refused " + why};
    return {};
}

bool XfconfDesktop::Unanswered() const {
    const gint64 at = fUnansweredAt.load();
    return at && g_get_monotonic_time() - at < kRetryUs;
}

void XfconfDesktop::WriteWaiting() {
    // A write of another thread may be waiting for this thread to take its
    // answer: the turn comes again a moment later instead.
    std::unique_lock<std::mutex> writing(fWriteMutex, std::try_to_lock);
    if (!writing) {
        fWorker.After(std::chrono::milliseconds(1), [this] { WriteWaiting(); });
        return;
    }
    if (fStopped) return;
    rgb_color color;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fPacer.Take(&color)) return;
        fPacer.Made(color);
    }
    std::shared_ptr<Batch> batch;
    switch (Prepare(color, &batch)) {
        case Prepared::Nothing: return;
        case Prepared::Unanswered:
            // Read answered the colour that waited; it answers the copy now.
            writing.unlock();
            NotifyChange();
            return;
        case Prepared::Ready: break;
    }
    batch->waited = false;
    report_debug("desktop: xfconf: %zu properties set to #%02x%02x%02x in their turn", batch->sets.size(), color.red,
                 color.green, color.blue);
    Issue(batch);
}

void XfconfDesktop::IssueWaiting() {
    rgb_color color;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fPacer.Take(&color)) return;
        fPacer.Made(color);
    }
    std::shared_ptr<Batch> batch;
    if (Prepare(color, &batch) == Prepared::Ready) Post([this, batch] { Issue(batch); });
}

XfconfDesktop::Prepared XfconfDesktop::Prepare(rgb_color color, std::shared_ptr<Batch> *out) {
    std::map<std::string, std::set<int>> targets;
    int shown;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        targets = Layout();
        shown = ShownWorkspace();
    }
    if (targets.empty()) {
        // Nothing yet (xfdesktop has not run with a window manager): the
        // names xfdesktop gives the monitors (their RandR names), for each
        // of the window manager's workspaces.
        for (const std::string &monitor : fWorkspaces.MonitorNames())
            for (int w = 0; w < fWorkspaces.NumberOfDesktops(); w++) targets[monitor].insert(w);
    }
    for (auto &[monitor, workspaces] : targets) workspaces.insert(shown);

    // What differs, and the styles' values as found.
    GVariantBuilder rgba;
    g_variant_builder_init(&rgba, G_VARIANT_TYPE("av"));
    for (double c : {color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0})
        g_variant_builder_add(&rgba, "v", g_variant_new_double(c));
    Value ourRgba = value_of(g_variant_builder_end(&rgba));
    Value ourStyle = value_of(g_variant_new_int32(0));
    auto batch = std::make_shared<Batch>();
    *out = batch;
    // What is about to change, as it is. A style other than 0 is the user's;
    // a colour other than the one written last is too, and before the first
    // write it may be an earlier run's.
    struct Found {
        std::string property;
        Value value;
        RecordAs how;
    };
    std::vector<Found> found;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (const auto &[monitor, workspaces] : targets) {
            for (int w : workspaces) {
                for (const char *key : {"image-style", "color-style"}) {
                    std::string p = property_of(monitor, w, key);
                    if (IntIs(p, 0)) continue;
                    auto now = fProperties.find(p);
                    found.push_back({p, now == fProperties.end() ? nullptr : now->second, RecordAs::Latest});
                    batch->sets.push_back({p, ourStyle, nullptr});
                }
                std::string p = property_of(monitor, w, "rgba1");
                rgb_color now;
                const bool known = RgbaOf(p, &now);
                if (known && same_rgb(now, color)) continue;
                if (!fHaveWritten || !known || !same_rgb(now, fWritten)) {
                    auto held = fProperties.find(p);
                    found.push_back({p, held == fProperties.end() ? nullptr : held->second,
                                     fHaveWritten ? RecordAs::Latest : RecordAs::First});
                }
                batch->sets.push_back({p, ourRgba, nullptr});
            }
        }
    }
    if (batch->sets.empty()) return Prepared::Nothing;
    if (Unanswered()) return Prepared::Unanswered;

    // The user's own values, kept before they change.
    for (const Found &f : found) {
        Result<void> kept = record_desktop_setting(kRecordName, f.property, recorded_text(f.value), f.how);
        if (!kept && !fToldRecord) {
            fToldRecord = true;
            report_trouble("XFCE: cannot keep %s of %s (%s) for --restore-desktop: %s", printable(f.property).c_str(),
                           kChannel, printable(recorded_text(f.value)).c_str(), printable(kept.Reason()).c_str());
        }
    }
    fHaveWritten = true;
    fWritten = color;

    // Into the copy at once, then to xfconfd.
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (Batch::Set &set : batch->sets) {
            Value &held = fProperties[set.property];
            set.before = held;
            held = set.ours;
        }
        fDirty = true;
    }
    batch->setsOut = (int)batch->sets.size();
    return Prepared::Ready;
}

// On the thread: the sets, issued one after another without waiting, then
// the call whose answer says they were all answered.
void XfconfDesktop::Issue(const std::shared_ptr<Batch> &batch) {
    for (const Batch::Set &set : batch->sets) {
        auto *call = new SetCall{this, batch, &set};
        fCallsOut++;
        g_dbus_connection_call(fBus, kService, kPath, kInterface, "SetProperty",
                               g_variant_new("(ssv)", kChannel, set.property.c_str(), set.ours.get()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnSetDone, call);
    }
    struct Barrier {
        XfconfDesktop *self;
        std::shared_ptr<Batch> batch;
    };
    fCallsOut++;
    g_dbus_connection_call(
        fBus, kService, kPath, kInterface, "ListChannels", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kAppliedMs, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<Barrier> barrier(static_cast<Barrier *>(p));
            barrier->self->fCallsOut--;
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            Batch &b = *barrier->batch;
            {
                std::lock_guard<std::mutex> lock(b.mutex);
                b.barrierDone = true;
                b.barrierAnswered = reply != nullptr;
                if (!reply && b.why.empty()) b.why = message_of(error);
            }
            // Nobody waits for a write made in its turn: the writes after it
            // fail at once while xfconfd does not answer.
            if (!reply && !b.waited) barrier->self->fUnansweredAt = g_get_monotonic_time();
            b.done.notify_all();
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
        },
        new Barrier{this, batch});
}

void XfconfDesktop::OnSetDone(GObject *source, GAsyncResult *result, gpointer p) {
    std::unique_ptr<SetCall> call(static_cast<SetCall *>(p));
    XfconfDesktop *self = call->self;
    self->fCallsOut--;
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Refused (or never answered): the copy goes back to what xfconfd
        // had, unless a signal has told it more since.
        bool undone = false;
        {
            std::lock_guard<std::mutex> lock(self->fMutex);
            auto now = self->fProperties.find(call->set->property);
            if (now != self->fProperties.end() && now->second == call->set->ours) {
                if (call->set->before)
                    now->second = call->set->before;
                else
                    self->fProperties.erase(now);
                undone = true;
                self->fDirty = true;
            }
        }
        if (undone) self->NotifyChange();
    }
    {
        std::lock_guard<std::mutex> lock(call->batch->mutex);
        call->batch->setsOut--;
        if (!reply) {
            call->batch->refused = true;
            if (call->batch->why.empty()) call->batch->why = call->set->property + ": " + message_of(error);
        }
    }
    call->batch->done.notify_all();
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
}

}  // namespace platform::xfconf
