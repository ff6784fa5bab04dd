// The "Color Changer" thread: keeps the desktop at the colour of the day.
#pragma once
#include <GraphicsDefs.h>
#include <OS.h>

int32 shthread(void *data);

// What the thread keeps from tick to tick: the last colour of the day, and
// whether one has been computed yet.
struct ChangerState {
    rgb_color colour = {0, 0, 0, 0};
    bool valid = false;
};

// One tick without the sleep: counts ticks, looks at the clock when due, and
// holding ccsem puts the colour on the desktop and the miniature if the
// desktop shows another one (red, green and blue compared).
void changer_tick(ChangerState *state);
