// The "Color Changer" thread: keeps the desktop at the colour of the day.
#pragma once
#include <GraphicsDefs.h>
#include <OS.h>

// data: NULL, or the ChangerState to work with (a test's, with a clock of
// its own), which must outlive the thread.
int32 shthread(void *data);

// The tick the thread's cadence is counted in, and the time between two
// looks at the clock when nothing brings one forward.
constexpr bigtime_t kTickPeriod = 80000;
constexpr bigtime_t kClockPeriod = 1024 * kTickPeriod;

// Posted to be_app, when there is one, each time the colour of the day
// comes out other than the last time (the first time too): int32 "rgb"
// 0xRRGGBB.
constexpr uint32 kColourOfNow = 'cnow';

// What the thread keeps from pass to pass.
struct ChangerState {
    rgb_color colour = {0, 0, 0, 0};  // the last colour of the day
    bool valid = false;               // whether one has been computed yet
    bigtime_t lastLook = 0;           // when the clock was last looked at (on clock)
    bool watched = false;             // the desktop tells of changes: no read every tick
    bigtime_t (*clock)() = system_time;
    // The wall clock's jumps (a resume from suspend, the clock set) seen so
    // far: a new one brings the look at the clock forward.
    uint32 clockJumps = 0;
    uint32 (*jumps)() = wall_clock_jumps;
    // Key times by the sun: the place's generation and the local date the
    // strip was last asked for, and the generation whose day without a
    // sunrise was said.
    bool sunKnown = false;
    uint32 sunGeneration = 0;
    int32 sunDay = -1;
    uint32 saidFixed = ~0u;
};

// Called on the Color Changer's thread when, with key times by the sun, the
// local date or the place changed since its last look at the clock (what
// shows today's key times follows it); NULL for none.
extern void (*changer_new_sun_day)();

// One pass: counts it in ticks, looks at the clock when due (the first pass
// after a reset of ticks, every 1,024th pass, or kClockPeriod after the last
// look), and holding ccsem puts the colour on the desktop and the miniature
// if the desktop shows another one (red, green and blue compared); while
// paused it leaves the desktop alone, and the miniature shows the desktop's
// colour instead.
void changer_tick(ChangerState *state);

// The wait between two passes: until cwsem is released (a key colour
// stored, the desktop changed), until the next look at the clock is due,
// and never longer than one tick while the desktop is not watched or no
// colour is known yet. Every release made before it returns is taken.
void changer_wait(ChangerState *state);
