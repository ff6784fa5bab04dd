#include "desktop/Desktop.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Report.h"
#include "desktop/DesktopFamily.h"
#include "desktop/UnseenDesktop.h"
#include "desktop/gsettings/Entry.h"
#include "desktop/layershell/Entry.h"
#include "desktop/plasma/Entry.h"
#include "desktop/x11root/Entry.h"
#include "desktop/xfce/Entry.h"

namespace platform {

void DesktopBackend::SetChangeNotifier(std::function<void()> notifier) {
    std::lock_guard<std::mutex> lock(fNotifierMutex);
    fNotifier = std::move(notifier);
}

void DesktopBackend::NotifyChange() const {
    std::function<void()> notifier;
    {
        std::lock_guard<std::mutex> lock(fNotifierMutex);
        notifier = fNotifier;
    }
    if (notifier) notifier();
}

MemoryDesktop::MemoryDesktop(rgb_color initial) : fColor(initial) {}

Result<rgb_color> MemoryDesktop::Read() {
    fReads++;
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFailing) return Failure{"the colour kept in memory is made unreadable until it is written"};
    return fColor;
}

Result<void> MemoryDesktop::Write(rgb_color color) {
    fWrites++;
    std::lock_guard<std::mutex> lock(fMutex);
    fColor = color;
    fColor.alpha = 255;
    fFailing = false;
    return {};
}

void MemoryDesktop::Set(rgb_color color) {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fColor = color;
    }
    NotifyChange();
}

rgb_color MemoryDesktop::Get() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fColor;
}

void MemoryDesktop::SetFailing(bool failReads) {
    std::lock_guard<std::mutex> lock(fMutex);
    fFailing = failReads;
}

namespace {

std::string drives_memory(const DesktopContext &context, DesktopFamily) {
    return context.x11Display.empty() ? "the colour kept in memory (no X display)"
                                      : "the colour kept in memory (the X11 root is not usable)";
}

DesktopOpening open_memory(const DesktopContext &, DesktopFamily) {
    return std::unique_ptr<DesktopBackend>(std::make_unique<MemoryDesktop>());
}

// The order back ends are tried in. Each row is its back end's own (its
// folder's Entry.h); one this build has no code for (its library was missing
// or left out; see cmake/Backends.cmake) keeps its place by name alone, so
// the chooser can say so.
const DesktopBackendEntry kBackends[] = {
    kGSettingsEntry,
    kXfconfEntry,
    kPlasmaEntry,
    // A compositor with no desktop settings of its own: the background is
    // what a client puts on its background layer.
    kLayerShellEntry,
    kX11RootEntry,
    {"memory", kEveryFamily, nullptr, open_memory, drives_memory},
};

std::string known_names(std::span<const DesktopBackendEntry> table) {
    std::string names;
    for (const DesktopBackendEntry &entry : table) {
        if (!entry.open) continue;
        if (!names.empty()) names += ", ";
        names += entry.name;
    }
    return names;
}

// The X root on a Wayland compositor that offers no layer shell is
// Xwayland's, and a rootless Xwayland's root is never on screen; with the
// windows on the compositor itself there is no X display, and the colour is
// kept in memory. Either is said once, and the program goes on (its window
// still edits the colours).
void say_if_unseen(const DesktopBackendEntry &entry, const DesktopContext &context) {
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) return;
    std::string_view name = entry.name;
    if (name == "x11root" && x11_display_is_xwayland(context.x11Display))
        report_trouble(
            "%s", unseen_desktop_line(printable(wayland_compositor_name()), printable(context.x11Display)).c_str());
    else if (name == "memory" && context.x11Display.empty())
        report_trouble("%s", unseen_desktop_line(printable(wayland_compositor_name()), "").c_str());
}

std::mutex gDesktopMutex;
std::unique_ptr<DesktopBackend> gDesktop;
DesktopContext gContext;  // under gDesktopMutex
bool gHaveLast = false;
rgb_color gLast = {0, 0, 0, 255};

bool gWriteFailing = false;  // under gDesktopMutex
bool gReadFailing = false;   // under gDesktopMutex
// Why the last write failed, as said (under gDesktopMutex).
std::string gWriteTrouble;

std::string hex(rgb_color c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

std::atomic<bigtime_t (*)()> gClock{nullptr};
bigtime_t now() {
    bigtime_t (*clock)() = gClock.load();
    return clock ? clock() : system_time();
}

// The colour written last and not yet seen in a read (under gDesktopMutex).
// Every read since the first such write showed the same other colour (or
// failed): the desktop keeps refusing it, not a rival changing it.
struct Untaken {
    bool tracking = false;
    int32 writes = 0;     // writes of gLast since
    bigtime_t since = 0;  // the first of them
    bool seen = false;    // a read since: what it showed
    bool seenFailed = false;
    rgb_color seenColor = {0, 0, 0, 255};
    bool heldBack = false;  // writes at most once per kHeldBackWrites
    bigtime_t lastWrite = 0;
    bool said = false;  // the first time is trouble, later ones debug
} gUntaken;

void Forget(Untaken &u) {
    bool said = u.said;
    u = Untaken{};
    u.said = said;
}

// Changes the back ends told of, counted (any thread).
std::atomic<uint64_t> gNotices{0};

// Another program that answers our writes: right after each of them it puts
// its own colour back (another keeper of the desktop colour, a loop of a
// setter). Each answer is an undo: a read soon after a write that took (the
// desktop showed it, or told of a change since) shows again the colour the
// write replaced. Enough undos close together hold the writes back (under
// gDesktopMutex).
struct Rival {
    bool pending = false;  // the last write's answer is watched for
    rgb_color replaced = {0, 0, 0, 255};
    rgb_color written = {0, 0, 0, 255};
    bigtime_t writtenAt = 0;
    bigtime_t tookAt = -1;              // when a read last showed a colour written
    uint64_t notices = 0;               // gNotices when the last write was made
    bigtime_t undos[kRivalUndos] = {};  // the latest undos, oldest first
    int32 undoCount = 0;
    bool heldBack = false;  // writes at most once per kHeldBackWrites
    bigtime_t lastWrite = 0;
    bool said = false;  // the first time is trouble, later ones debug
} gRival;

void Forget(Rival &r) {
    bool said = r.said;
    r = Rival{};
    r.said = said;
}

// Writes the back end refused in a row, of whatever colour: after
// kUntakenPatience of them (at least three), one a second at most, until one
// works again (under gDesktopMutex).
struct Refused {
    int32 writes = 0;
    bigtime_t since = 0;
    bigtime_t lastWrite = 0;
    bool heldBack = false;
} gRefused;

// The colour the last read that worked showed (under gDesktopMutex).
bool gHaveShown = false;
rgb_color gShown = {0, 0, 0, 255};

std::atomic<sem_id> gWatchSem{-1};
// Writes are held back, as the keeper last learnt from desktop_watched(): it
// looks at the desktop every tick of its own then, and a notification wakes
// it for nothing (two other keepers that fight each other notify thousands
// of times a second).
std::atomic<bool> gHeldBackSeen{false};

// The notifier every back end is given: one pending wake is enough, however
// many changes come before it is taken.
void notify_watcher() {
    gNotices.fetch_add(1, std::memory_order_relaxed);
    sem_id sem = gWatchSem.load();
    if (sem < 0 || gHeldBackSeen.load(std::memory_order_relaxed)) return;
    int32 count = 0;
    if (get_sem_count(sem, &count) == B_OK && count > 0) return;
    release_sem(sem);
}

// Says when writes start failing, with the back end's reason (once, not on
// every tick; a reason of its own while they keep failing is a debug line),
// and when they work again. Under gDesktopMutex.
// Refused writes are tried again on every tick at first, then (after
// kUntakenPatience of them) at most once per kHeldBackWrites.
void NoteWrite(DesktopBackend *backend, const Result<void> &written) {
    if (!written) {
        const std::string why = printable(written.Reason());
        if (!gWriteFailing)
            report_trouble("cannot set the desktop colour through %s (%s); trying again when it changes",
                           backend->Name(), why.c_str());
        else if (why != gWriteTrouble)
            report_debug("desktop: %s still cannot set the desktop colour (%s)", backend->Name(), why.c_str());
        gWriteTrouble = why;
    } else if (gWriteFailing) {
        report_debug("desktop: %s takes the desktop colour again", backend->Name());
    }
    gWriteFailing = !written;
    Refused &f = gRefused;
    if (written) {
        f = Refused{};
        return;
    }
    const bigtime_t t = now();
    if (f.writes++ == 0) f.since = t;
    f.lastWrite = t;
    if (!f.heldBack && f.writes >= 3 && t - f.since >= kUntakenPatience) {
        f.heldBack = true;
        report_debug("desktop: %s keeps refusing the colour; trying at most once a second", backend->Name());
    }
}

// What a read showed, for the rival's undos. Under gDesktopMutex.
void NoteRival(DesktopBackend *backend, bool read, rgb_color shown) {
    Rival &r = gRival;
    if (!read) return;
    const bigtime_t t = now();
    if (same_rgb(shown, r.written)) {
        if (r.pending) r.tookAt = t;
        // Kept past the time an answer comes in: whoever answered has
        // stopped.
        if (r.heldBack && t - r.lastWrite > kUntakenWithin) {
            report_debug("desktop: %s keeps the colour written again; writes are no longer held back", backend->Name());
            Forget(r);
        }
        return;
    }
    if (!r.pending) return;
    r.pending = false;
    const bool took = r.tookAt >= r.writtenAt || gNotices.load(std::memory_order_relaxed) != r.notices;
    if (!same_rgb(shown, r.replaced) || t - r.writtenAt > kUntakenWithin || !took) return;
    // An undo: kept among the latest kRivalUndos.
    if (r.undoCount == kRivalUndos) {
        std::copy(r.undos + 1, r.undos + kRivalUndos, r.undos);
        r.undoCount--;
    }
    r.undos[r.undoCount++] = t;
    if (r.heldBack || r.undoCount < kRivalUndos || t - r.undos[0] > kRivalWithin) return;
    r.heldBack = true;
    if (!r.said)
        report_trouble(
            "another program keeps setting the desktop (to %s) each time Halcyra sets it through %s; writing the "
            "colour at most once a second while it does",
            hex(shown).c_str(), backend->Name());
    else
        report_debug("desktop: another program answers the writes through %s again (with %s); writes held back",
                     backend->Name(), hex(shown).c_str());
    r.said = true;
}

// What a read showed, for the writes not yet seen. A read that shows the
// colour written ends the count; so does one that shows yet another colour
// (someone is changing the desktop), and, until writes are held back, one
// that comes later than kUntakenWithin after the write (the desktop may well
// have kept the colour until someone changed it back). Under gDesktopMutex.
void NoteRead(DesktopBackend *backend, bool read, rgb_color shown) {
    gReadFailing = !read;
    if (read) {
        gHaveShown = true;
        gShown = shown;
    }
    NoteRival(backend, read, shown);
    Untaken &u = gUntaken;
    if (!u.tracking) return;
    if (read && same_rgb(shown, gLast)) {
        if (u.heldBack) report_debug("desktop: %s keeps the colour written again", backend->Name());
        Forget(u);
        return;
    }
    const bool other = u.seen && (u.seenFailed != !read || (read && !same_rgb(shown, u.seenColor)));
    if (other) {
        bool heldBack = u.heldBack;
        Forget(u);
        if (heldBack) report_debug("desktop: %s changes again; writes are no longer held back", backend->Name());
        return;
    }
    if (!u.heldBack && now() - u.lastWrite > kUntakenWithin) {
        Forget(u);
        return;
    }
    if (!u.seen) {
        u.seen = true;
        u.seenFailed = !read;
        u.seenColor = shown;
    }
}

// Whether writes are held back now, and one was made less than
// kHeldBackWrites ago. Under gDesktopMutex.
// Whether writes are held back now (a write that never takes, a rival that
// answers each write, writes the back end keeps refusing), and one was made
// less than kHeldBackWrites ago. Under gDesktopMutex.
bool HeldBack() {
    const bigtime_t t = now();
    return (gUntaken.heldBack && t - gUntaken.lastWrite < kHeldBackWrites) ||
           (gRival.heldBack && t - gRival.lastWrite < kHeldBackWrites) ||
           (gRefused.heldBack && t - gRefused.lastWrite < kHeldBackWrites);
}

// A write the back end says it made: the colour written last, and whether
// it has now been written often and long enough without a read showing it
// that writes are held back. Under gDesktopMutex.
void NoteWritten(DesktopBackend *backend, rgb_color color) {
    Untaken &u = gUntaken;
    const bigtime_t t = now();
    if (u.tracking && same_rgb(color, gLast)) {
        u.writes++;
    } else {
        Forget(u);
        u.tracking = true;
        u.writes = 1;
        u.since = t;
    }
    u.lastWrite = t;
    gLast = color;
    gHaveLast = true;
    // Watched for an answer when it replaced a colour a read showed.
    Rival &r = gRival;
    r.lastWrite = t;
    r.pending = gHaveShown && !same_rgb(gShown, color);
    r.replaced = gShown;
    r.written = color;
    r.writtenAt = t;
    r.notices = gNotices.load(std::memory_order_relaxed);
    // Against a rival, its own hold-back says it all.
    if (r.heldBack) return;
    if (u.heldBack || u.writes < 3 || t - u.since < kUntakenPatience) return;
    u.heldBack = true;
    std::string shows = !u.seen ? "nothing" : u.seenFailed ? "no colour it can name" : hex(u.seenColor);
    if (!u.said)
        report_trouble(
            "the desktop does not keep the colour %s written through %s (it still shows %s); writing it at most once "
            "a second until it does",
            hex(color).c_str(), backend->Name(), shows.c_str());
    else
        report_debug("desktop: %s does not keep %s again (it shows %s); writes held back", backend->Name(),
                     hex(color).c_str(), shows.c_str());
    u.said = true;
}

// Gives a back end the notifier, and takes it from the one it replaces.
// Under gDesktopMutex.
void InstallLocked(std::unique_ptr<DesktopBackend> backend) {
    if (gDesktop) gDesktop->SetChangeNotifier({});
    gDesktop = std::move(backend);
    if (gDesktop) gDesktop->SetChangeNotifier(notify_watcher);
}

}  // namespace

std::span<const DesktopBackendEntry> desktop_backends() { return kBackends; }

std::unique_ptr<DesktopBackend> choose_desktop(const DesktopContext &context,
                                               std::span<const DesktopBackendEntry> table) {
    const char *xdg = std::getenv("XDG_CURRENT_DESKTOP");
    DesktopFamily family = desktop_family(xdg);
    report_debug("desktop: XDG_CURRENT_DESKTOP=%s names the %s family", xdg ? printable(xdg).c_str() : "(unset)",
                 desktop_family_name(family));

    // By name, when HALCYRA_DESKTOP names one; it is opened even where the
    // session does not seem to offer it, so the user can overrule the guess.
    const char *forced = std::getenv("HALCYRA_DESKTOP");
    const DesktopBackendEntry *named = nullptr;
    if (forced && *forced) {
        for (const DesktopBackendEntry &entry : table)
            if (std::string_view(forced) == entry.name) named = &entry;
        if (!named)
            report_trouble("HALCYRA_DESKTOP=%s names no desktop back end (known: %s); choosing as usual",
                           printable(forced).c_str(), known_names(table).c_str());
    }
    if (named && !named->open) {
        report_trouble("HALCYRA_DESKTOP=%s: %s was not built into this Halcyra (built: %s); choosing as usual",
                       printable(forced).c_str(), named->name, known_names(table).c_str());
    } else if (named) {
        DesktopOpening opened = named->open(context, family);
        if (opened) {
            report_debug("desktop: chose %s, as HALCYRA_DESKTOP says: %s", named->name,
                         named->drives(context, family).c_str());
            say_if_unseen(*named, context);
            return opened.Take();
        }
        report_trouble("%s (HALCYRA_DESKTOP=%s); choosing as usual", opened.Reason().c_str(),
                       printable(forced).c_str());
    }

    for (const DesktopBackendEntry &entry : table) {
        if (&entry == named) continue;  // said why already
        if (!(entry.families & family_bit(family))) continue;
        if (!entry.open) {
            report_debug("desktop: %s was not built into this Halcyra", entry.name);
            continue;
        }
        if (entry.present && !entry.present(context)) {
            if (std::string_view(entry.name) == "x11root")
                report_debug("desktop: x11root passed over: the windows are on no X display");
            continue;
        }
        DesktopOpening opened = entry.open(context, family);
        if (opened) {
            report_debug("desktop: chose %s, %s", entry.name, entry.drives(context, family).c_str());
            say_if_unseen(entry, context);
            return opened.Take();
        }
        report_trouble("%s", opened.Reason().c_str());
    }
    report_debug("desktop: chose memory: no back end of the table opened");
    return std::make_unique<MemoryDesktop>();
}

DesktopBackend *desktop() {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (!gDesktop) InstallLocked(choose_desktop(gContext));
    return gDesktop.get();
}

void set_desktop_context(DesktopContext context) {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    gContext = std::move(context);
}

void install_desktop(std::unique_ptr<DesktopBackend> backend) {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    InstallLocked(std::move(backend));
    gHaveLast = false;
    gWriteFailing = false;
    gReadFailing = false;
    gWriteTrouble.clear();
    Forget(gUntaken);
    gUntaken.said = false;
    gRival = Rival{};
    gRefused = Refused{};
    gHeldBackSeen.store(false);
    gHaveShown = false;
}

int restore_desktop(const DesktopContext &context, std::span<const DesktopBackendEntry> table) {
    Result<DesktopRecordContents> contents = read_desktop_record();
    if (!contents) {
        report_trouble("cannot read the desktop record: %s", printable(contents.Reason()).c_str());
        return 1;
    }
    const std::vector<RecordedSetting> &recorded = contents->settings;
    int status = 0;
    if (!contents->damaged.empty()) {
        report_trouble("the desktop record %s has %zu damaged line(s), left in it as they are: the first is '%s'",
                       printable(desktop_record_path()).c_str(), contents->damaged.size(),
                       printable(contents->damaged.front().substr(0, 200)).c_str());
        status = 1;
    }
    if (recorded.empty() && status == 0) {
        std::printf("Nothing to restore: Halcyra has recorded no desktop settings (%s)\n",
                    printable(desktop_record_path()).c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::vector<std::string> done;  // back ends handled, in the record's order
    for (const RecordedSetting &first : recorded) {
        if (std::find(done.begin(), done.end(), first.backend) != done.end()) continue;
        done.push_back(first.backend);
        const std::string name = printable(first.backend);
        std::vector<RecordedSetting> mine;
        for (const RecordedSetting &r : recorded)
            if (r.backend == first.backend) mine.push_back(r);
        const DesktopBackendEntry *entry = nullptr;
        for (const DesktopBackendEntry &e : table)
            if (first.backend == e.name) entry = &e;
        if (!entry || !entry->restore) {
            report_trouble("cannot restore %zu recorded %s setting(s): this build has no %s back end", mine.size(),
                           name.c_str(), name.c_str());
            status = 1;
            continue;
        }
        Result<std::vector<RestoredSetting>> outcomes = entry->restore(context, mine);
        if (!outcomes) {
            report_trouble("cannot restore the %s settings: %s", name.c_str(), printable(outcomes.Reason()).c_str());
            status = 1;
            continue;
        }
        std::vector<RecordedSetting> restored;
        for (const RestoredSetting &o : *outcomes) {
            if (o.restored) {
                std::printf("Restored %s\n", printable(o.line).c_str());
                restored.push_back(o.setting);
            } else {
                report_trouble("not restored: %s", printable(o.line).c_str());
                status = 1;
            }
        }
        if (Result<void> forgot = forget_recorded_settings(restored); !forgot) {
            report_trouble("restored the %s settings, but cannot update the record: %s", name.c_str(),
                           printable(forgot.Reason()).c_str());
            status = 1;
        }
    }
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

void shutdown_desktop() {
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (gDesktop) gDesktop->Shutdown();
}

rgb_color desktop_color() {
    DesktopBackend *backend = desktop();
    Result<rgb_color> read = backend->Read();
    rgb_color color = read ? *read : rgb_color{0, 0, 0, 255};
    color.alpha = 255;
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    if (!read && !gReadFailing)
        report_debug("desktop: %s shows no colour it can name (%s)", backend->Name(), printable(read.Reason()).c_str());
    NoteRead(backend, read.Ok(), color);
    if (read) return color;
    // Unknown or unparsable: put back the colour we set last, so the desktop
    // is in a known state, and report that; a caller holding another colour
    // then sees a difference and sets its own.
    if (gHaveLast) {
        if (!HeldBack()) {
            Result<void> written = backend->Write(gLast);
            NoteWrite(backend, written);
            if (written) NoteWritten(backend, gLast);
        }
        return gLast;
    }
    return rgb_color{0, 0, 0, 255};
}

void set_desktop_color(rgb_color color) {
    DesktopBackend *backend = desktop();
    color.alpha = 255;
    {
        std::lock_guard<std::mutex> lock(gDesktopMutex);
        if (HeldBack()) return;
    }
    Result<void> written = backend->Write(color);
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    NoteWrite(backend, written);
    if (written) NoteWritten(backend, color);
}

void watch_desktop(sem_id sem) { gWatchSem.store(sem < 0 ? -1 : sem); }

bool desktop_watched() {
    DesktopBackend *backend = desktop();
    bool notifies = backend->NotifiesChanges();
    std::lock_guard<std::mutex> lock(gDesktopMutex);
    gHeldBackSeen.store(gUntaken.heldBack || gRival.heldBack, std::memory_order_relaxed);
    return notifies && !gReadFailing && !gWriteFailing && !gUntaken.heldBack && !gRival.heldBack;
}

void set_desktop_clock(bigtime_t (*clock)()) { gClock.store(clock); }

}  // namespace platform
