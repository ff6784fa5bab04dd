// The "Color Changer": compares the desktop colour of the main screen with
// the colour of the day and puts its own back when they differ. It makes a
// pass when there is something to do and sleeps in between: when a key
// colour was stored (the window releases cwsem after the store), when the
// desktop tells of a change (its notifier releases cwsem too), and when the
// next look at the clock is due. A desktop that cannot tell of changes, or
// whose last read or write failed, is looked at every tick of 80 ms, as is
// every desktop while no colour of the day is known.
//
// The clock is looked at on the first pass after each reset of ticks, on
// every 1,024th pass, and 1,024 ticks after the last look, whichever comes
// first; a look by time starts the count of 1,024 passes again. A jump of
// the wall clock (a resume from suspend, during which the ticks' monotonic
// clock stood still, or the clock set) wakes the thread and makes the look
// due at once.
#include "threads/ColorChanger.h"

#include <algorithm>
#include <ctime>

#include <Application.h>
#include <Message.h>
#include <Report.h>
#include <Screen.h>
#include <Window.h>

#include "engine/DayColor.h"
#include "engine/Shared.h"
#include "engine/SunTimes.h"
#include "render/Preview.h"
#include "ui/SHScreenView.h"

void (*changer_new_sun_day)() = nullptr;

namespace {

// The colour of the day for the local time now; false when the clock cannot
// be converted (the colour is then left as it was).
//
// With a place to follow (set_sun_place) the time of day is the sun's: the
// instant mapped onto the key colours' day. The strip then shows today's
// day at that place, so a new place, or a new local date, asks for it again.
bool colour_of_now(ChangerState *state, rgb_color *colour) {
    time_t now = time(nullptr);
    const uint32 generation = sun_place_generation();
    const std::optional<SunPlace> place = sun_place();
    int32 s;
    if (!place) {
        struct tm *local = localtime(&now);
        if (local == nullptr) return false;
        s = local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    } else {
        bool fixed = false;
        s = mapped_day_seconds(now, &*place, &fixed);
        if (s < 0) return false;
        if (fixed && state->saidFixed != generation) {
            state->saidFixed = generation;
            report_debug("the sun neither rises nor sets at %.4f,%.4f today: the key times are the fixed ones",
                         place->latitude, place->longitude);
        }
    }
    *colour = daycolor(clock_angle(s));

    struct tm local;
    const int32 day = place && localtime_r(&now, &local) ? local.tm_year * 400 + local.tm_yday : -1;
    if (state->sunGeneration != generation || state->sunDay != day) {
        // The window asks for the first strip itself.
        if (state->sunKnown) {
            ask_for_render();
            if (void (*hook)() = changer_new_sun_day) hook();
        }
        state->sunKnown = true;
        state->sunGeneration = generation;
        state->sunDay = day;
    }
    return true;
}

}  // namespace

void changer_tick(ChangerState *state) {
    int32 n = relaxed_fetch_add(ticks, 1);
    const bigtime_t now = state->clock();
    const bool counted = (n & 1023) == 0;
    // The cadence runs on the monotonic clock, which stands still while the
    // machine sleeps: after a resume (or with the wall clock set) the look
    // is due at once.
    const uint32 jumps = state->jumps();
    const bool jumped = jumps != state->clockJumps;
    state->clockJumps = jumps;
    const bool due = state->valid && (jumped || now - state->lastLook >= kClockPeriod);
    // Until a first colour has been computed there is nothing to compare with,
    // so the clock is asked again on every pass.
    if (counted || due || !state->valid) {
        // The next counted look is 1,024 passes after this one, unless a
        // reset came in between (which is never undone).
        if (due && !counted) relaxed_replace(ticks, n + 1, static_cast<int32>((static_cast<uint32>(n) | 1023u) + 2u));
        state->lastLook = now;
        const rgb_color before = state->colour;
        const bool known = state->valid;
        if (colour_of_now(state, &state->colour)) state->valid = true;
        if (state->valid && (!known || !same_rgb(before, state->colour)) && be_app != nullptr) {
            BMessage told(kColourOfNow);
            const rgb_color &c = state->colour;
            told.AddInt32("rgb", (int32)(((uint32)c.red << 16) | ((uint32)c.green << 8) | c.blue));
            be_app->PostMessage(&told);
        }
    }

    acquire_sem(ccsem);
    {
        BScreen screen(B_MAIN_SCREEN_ID);
        rgb_color desk = screen.DesktopColor();
        rgb_color cur = state->colour;
        // Paused, the desktop is left as it is, and the miniature shows what
        // it shows.
        const bool paused_now = relaxed_load(paused);
        const bool write = state->valid && !paused_now && !same_rgb(desk, cur);
        if (write) screen.SetDesktopColor(cur, false);
        if (write || paused_now) {
            // The miniature is drawn again only when its colour changes (a
            // rival undone leaves it as it was).
            const rgb_color shown = write ? cur : desk;
            SHScreenView *view = scrview;
            if (view != nullptr) {
                BWindow *window = view->Window();
                window->Lock();
                if (!same_rgb(view->ViewColor(), shown)) {
                    view->SetViewColor(shown);
                    view->Invalidate(kScreenArea);
                    view->Sync();
                }
                window->Unlock();
            }
        }
        state->watched = screen.IsDesktopColorWatched();
    }
    release_sem(ccsem);
}

void changer_wait(ChangerState *state) {
    bigtime_t timeout = state->lastLook + kClockPeriod - state->clock();
    if (!state->watched || !state->valid) timeout = std::min(timeout, kTickPeriod);
    if (timeout > 0 && acquire_sem_etc(cwsem, 1, B_RELATIVE_TIMEOUT, timeout) == B_BAD_SEM_ID) snooze(timeout);
    // The pass to come answers every release made until now.
    while (acquire_sem_etc(cwsem, 1, B_RELATIVE_TIMEOUT, 0) == B_OK) {
    }
}

int32 shthread(void *data) {
    acquire_sem(ccsem);
    release_sem(ccsem);

    ChangerState own;
    ChangerState *state = data != nullptr ? static_cast<ChangerState *>(data) : &own;
    BScreen(B_MAIN_SCREEN_ID).WatchDesktopColor(cwsem);
    state->clockJumps = state->jumps();
    watch_wall_clock(cwsem);
    for (;;) {
        changer_tick(state);
        changer_wait(state);
    }
    return 0;
}
