// The desktop colour: the back-end contract, the back ends' table and the
// chooser, and what BScreen calls.
//
// A back end drives one kind of desktop (see desktop_backends() for the
// list). The contract every back end keeps, as its callers rely on it:
//
// Threads. A back end is made, and read once, on the start-up thread (the
// first BScreen call, or the first desktop()); from then on the Color
// Changer reads it on each of its passes (when notified, every 80 ms when
// it cannot be, and at each look at the clock) and writes it when the
// colour differs; Shutdown is called once, on the thread that ends the
// application, after the Color Changer was stopped; the destructor follows
// (or never runs: a back end may be left to the process's end). Other
// threads (a test, a window's BScreen) may call too, so Read, Write and
// Shutdown may come from different threads and overlap: a back end
// serialises them itself. Name and NotifiesChanges may be called at any
// time.
//
// Read runs outside the chooser's lock (a slow Read holds up no one else),
// and so does set_desktop_color's Write; only the write of the last colour
// after a failed Read, and Shutdown, run inside it.
//
// Read answers from state the back end holds in the process: a cache kept
// current by the desktop's own change signals, or a look that costs no
// round trip to another process while nothing changed (after a change, at
// most a short bounded look: x11root asks the X server for a few pixels).
// It never waits for a desktop service to answer. A failure means "not
// known": the desktop shows no colour the back end can name (a picture, a
// gradient, the service gone), and its reason says which ("the desktop
// shows a picture"). The caller then writes the colour it set last
// (set_desktop_color's), so the desktop returns to a known state; a back
// end needs no recovery of its own for that case.
//
// Write changes only what differs from the colour (it may change nothing
// and still succeed), and says honestly whether the desktop took the
// colour: success only once the change is made or handed to the desktop on
// a path that is known to deliver it; a failure when it was refused or
// could not be made, with the reason the back end knows ("xfconfd does not
// answer (...)", "the connection to :0 was lost"). A back end says nothing of
// a failure it returns: the caller reports a failed write once, with its
// reason, and writes again while the colour still differs (at most once a
// second while the reads show that the writes do not take: see
// set_desktop_color). What a back end learns on its own thread, where no
// caller receives it (an answer that comes after the write returned), it
// reports itself, once.
//
// Change notification. A back end whose desktop tells it of changes (the
// desktop's own signals, damage on the root, its own surfaces) says so with
// NotifiesChanges() and calls the notifier it was given
// (SetChangeNotifier) on any thread, without holding a lock of its own that
// Read or Write take, whenever a Read could now answer differently. The
// notifier is cheap and may be called more often than needed. A back end
// that cannot notify is read every 80 ms by whoever keeps the desktop
// (the Color Changer), and so is one whose last Read or Write failed: see
// desktop_watched(). Its own successful Write need not be notified.
//
// Events. A back end takes its desktop's events (signals, X events) on a
// thread of its own, or, while it has none, at the start of Read and Write,
// without waiting for any (Shutdown may wait for them, within its bound);
// never elsewhere; events that a call's own round trips brought in are
// taken before it returns, so that none waits unseen. Today gsettings (its
// own GLib context), xfconf (its D-Bus signals and the workspace watcher's
// X connection, on one GLib context), plasma, layer-shell and x11root (its X
// connection: damage, property, colour map and structure events) run a
// thread each.
//
// Shutdown leaves the last colour written on the desktop for after the
// process ends, as far as that desktop keeps one, within a bounded wait;
// later calls of Read and Write may fail.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "GraphicsDefs.h"
#include "OS.h"
#include "Result.h"
#include "desktop/DesktopFamily.h"
#include "desktop/DesktopRecord.h"

namespace platform {

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;
    // The name HALCYRA_DESKTOP chooses it by, as in desktop_backends().
    virtual const char *Name() const = 0;
    // The colour the desktop shows, from local state; a failure, saying
    // why, when it is not known.
    virtual Result<rgb_color> Read() = 0;
    // Sets the desktop colour, changing only what differs; a failure, saying
    // why, when the desktop did not take it.
    virtual Result<void> Write(rgb_color color) = 0;
    // At exit: leave the last colour on the desktop.
    virtual void Shutdown() {}

    // Whether this back end calls its notifier on every change; false: it
    // is read every 80 ms.
    virtual bool NotifiesChanges() const { return false; }
    // The callable to call when a Read could answer differently, given by
    // whoever waits for changes, before it starts waiting; a back end that
    // notifies calls it from any thread. An empty one stops the calls.
    void SetChangeNotifier(std::function<void()> notifier);

protected:
    // Calls the notifier, when one was given.
    void NotifyChange() const;

private:
    mutable std::mutex fNotifierMutex;
    std::function<void()> fNotifier;
};

// The headless desktop: a colour in memory, with counters and a failure
// switch for tests. It notifies: Set() calls the notifier.
class MemoryDesktop : public DesktopBackend {
public:
    explicit MemoryDesktop(rgb_color initial = {51, 102, 152, 255});
    const char *Name() const override { return "memory"; }
    Result<rgb_color> Read() override;
    Result<void> Write(rgb_color color) override;
    bool NotifiesChanges() const override { return true; }

    void Set(rgb_color color);  // as another program would
    rgb_color Get() const;
    void SetFailing(bool failReads);
    int32 Writes() const { return fWrites.load(); }
    int32 Reads() const { return fReads.load(); }

private:
    mutable std::mutex fMutex;
    rgb_color fColor;
    bool fFailing = false;
    std::atomic<int32> fWrites{0};
    std::atomic<int32> fReads{0};
};

// What the application gives the chooser, and the chooser each back end it
// opens: what a back end cannot find out for itself.
struct DesktopContext {
    // The X display the application's windows are shown on (as the
    // presenter names it); empty when there is none (headless, or no X).
    std::string x11Display;
};

// What a restore hook did with one recorded setting.
struct RestoredSetting {
    RecordedSetting setting;
    bool restored = false;  // put back and read back as written: it may be forgotten
    std::string line;       // what was put back, or why not
};

// What opening a back end gives: the back end, or why not, as one line a
// user can read.
using DesktopOpening = Result<std::unique_ptr<DesktopBackend>>;

// The families a back end serves, as a set of bits.
constexpr uint32_t family_bit(DesktopFamily family) { return 1u << static_cast<unsigned>(family); }
constexpr uint32_t kEveryFamily = ~0u;

// One entry of the table of back ends.
struct DesktopBackendEntry {
    const char *name;   // as the back end's Name(), and HALCYRA_DESKTOP's value
    uint32_t families;  // the families it is chosen for, in table order
    // Whether the session offers what the back end needs at all (a display,
    // a compositor); when not, it is passed over without a word. NULL:
    // always.
    bool (*present)(const DesktopContext &context);
    // Opens the back end for the session's family. NULL: this build does
    // not have the back end (its library was not there or it was left
    // out), and the chooser passes it over, saying so.
    DesktopOpening (*open)(const DesktopContext &context, DesktopFamily family);
    // For the debug line once it is chosen: what it drives ("the root
    // window of :0").
    std::string (*drives)(const DesktopContext &context, DesktopFamily family);
    // Writes back the user's own settings this back end recorded before it
    // changed them (DesktopRecord.h), in the session CONTEXT names; gives
    // one outcome per recorded setting, in the record's order: put back and
    // read back as written (the line says what: "picture-options of
    // org.gnome.desktop.background: 'zoom'"), or not (the line says why),
    // or a failure when none could be tried. A setting the back end never
    // records, or cannot write, is an outcome of its own and holds up none
    // of the others. NULL: the back end changes nothing but the colour, so it
    // records nothing.
    Result<std::vector<RestoredSetting>> (*restore)(const DesktopContext &context,
                                                    std::span<const RecordedSetting> recorded) = nullptr;
};

// The back ends, in the order they are tried: gsettings (GNOME, Budgie,
// Cinnamon, MATE), xfconf (XFCE), plasma (KDE), layer-shell (no family, on a
// Wayland compositor), x11root (any, with an X display), memory (any).
std::span<const DesktopBackendEntry> desktop_backends();

// The choice, made once: with HALCYRA_DESKTOP naming an entry of the table,
// that entry; otherwise (or when it does not open) the first entry that
// serves the family $XDG_CURRENT_DESKTOP names, is present and opens. Each
// failure is reported once with its reason; an unknown HALCYRA_DESKTOP is
// one line listing the known names. The table's last entry should open
// always; if none opens the result is a memory desktop.
std::unique_ptr<DesktopBackend> choose_desktop(const DesktopContext &context,
                                               std::span<const DesktopBackendEntry> table = desktop_backends());

// The back end in use, chosen with choose_desktop on first use, with the
// context given by set_desktop_context (an empty one until then).
DesktopBackend *desktop();
// Given by the application once its display is open, before the first use.
void set_desktop_context(DesktopContext context);
// Tests replace the choice (NULL: choose again on next use).
void install_desktop(std::unique_ptr<DesktopBackend> backend);
void shutdown_desktop();

// What `halcyra --restore-desktop` does: each back end that recorded
// settings writes them back, one line on standard output per value put back
// and read back as written, which is then forgotten; each value that was
// not is one line on standard error saying why, and stays recorded for
// another try. With nothing recorded it says so. 0 when everything recorded
// was put back (or nothing was recorded), 1 when some of it was not, or the
// record has damaged lines (said once; they stay in it).
int restore_desktop(const DesktopContext &context, std::span<const DesktopBackendEntry> table = desktop_backends());

// What BScreen uses. A read that fails is answered with the colour last set
// through set_desktop_color, which is written again first, so that the
// desktop goes back to a known colour and any other colour is seen to differ;
// the first of a run of failed reads is a debug line with its reason.
//
// A write that never takes (the back end says it wrote the colour, yet the
// read after each write, within kUntakenWithin of it, shows one and the same
// other colour, or fails, for at least kUntakenPatience over at least three
// writes) is said once, and from then on the colour is written at most once
// per kHeldBackWrites, until a read shows the colour written or another
// colour again.
//
// Another program that answers each write (kRivalUndos times within
// kRivalWithin a read shows the colour written, or the back end tells of a
// change, and then, within kUntakenWithin of the write, a read shows the
// colour the write replaced) is said once,
// and the writes are held back the same way until a read later than
// kUntakenWithin after a write still shows it. Writes the back end refuses
// (Write fails) are said once with the back end's reason (a new reason while
// they keep failing is a debug line), tried on every call at first and,
// after kUntakenPatience of them, at most once per kHeldBackWrites until one
// works.
rgb_color desktop_color();
void set_desktop_color(rgb_color color);
constexpr bigtime_t kUntakenWithin = 250000;
constexpr bigtime_t kUntakenPatience = 2000000;
constexpr bigtime_t kHeldBackWrites = 1000000;
constexpr int32 kRivalUndos = 5;
constexpr bigtime_t kRivalWithin = 2000000;

// Change notification for whoever keeps the desktop colour: sem is released
// whenever the back end in use (and any installed later) calls its notifier,
// at most once until it is acquired again, and not while the last
// desktop_watched() found writes held back (the keeper looks every tick
// then); a negative id stops it.
void watch_desktop(sem_id sem);
// Whether a change of the desktop is told now: the back end notifies, its
// last read and write worked and no write is held back. False: the desktop
// must be looked at again on the caller's own (every 80 ms).
bool desktop_watched();
// Tests: the clock the held-back writes are timed with (NULL: system_time).
void set_desktop_clock(bigtime_t (*clock)());

}  // namespace platform
