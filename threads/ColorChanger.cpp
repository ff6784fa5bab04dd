// The "Color Changer": every 80 ms it compares the desktop colour of the main
// screen with the colour of the day and puts its own back when they differ;
// it looks at the clock on the first tick after each reset of ticks and then
// every 1,024 ticks.
#include "threads/ColorChanger.h"

#include <ctime>

#include <Screen.h>
#include <Window.h>

#include "engine/DayColor.h"
#include "engine/Shared.h"
#include "ui/SHScreenView.h"

namespace {

// The colour of the day for the local time now; false when the clock cannot
// be converted (the colour is then left as it was).
bool colour_of_now(rgb_color *colour) {
    time_t now = time(nullptr);
    struct tm *local = localtime(&now);
    if (local == nullptr) return false;
    int32 s = local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    *colour = daycolor(clock_angle(s));
    return true;
}

}  // namespace

void changer_tick(ChangerState *state) {
    int32 n = relaxed_fetch_add(ticks, 1);
    // Until a first colour has been computed there is nothing to compare with,
    // so the clock is asked again on every tick.
    if ((n & 1023) == 0 || !state->valid) {
        if (colour_of_now(&state->colour)) state->valid = true;
    }

    acquire_sem(ccsem);
    {
        BScreen screen(B_MAIN_SCREEN_ID);
        rgb_color desk = screen.DesktopColor();
        rgb_color cur = state->colour;
        if (state->valid && !same_rgb(desk, cur)) {
            screen.SetDesktopColor(cur, false);
            SHScreenView *view = scrview;
            if (view != nullptr) {
                BWindow *window = view->Window();
                window->Lock();
                view->SetViewColor(cur);
                view->Invalidate(kScreenArea);
                view->Sync();
                window->Unlock();
            }
        }
    }
    release_sem(ccsem);
}

int32 shthread(void *) {
    acquire_sem(ccsem);
    release_sem(ccsem);

    ChangerState state;
    for (;;) {
        changer_tick(&state);
        snooze(80000);
    }
    return 0;
}
