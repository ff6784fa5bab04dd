// Key times that follow the sun: sunrise, solar noon and sunset by the NOAA
// solar formulas, and the mapping of local time onto the day of the key
// colours (solar midnight -> 0:00, sunrise -> 6:00, solar noon -> 12:00,
// sunset -> 18:00, the next solar midnight -> 24:00). Off by default: with
// no place the day is the clock's, as it always was.
//
// Everything here is a function of the instant, the place and the local
// zone (the C library's localtime_r, so TZ as the process has it): no
// window, no thread.
#pragma once
#include <ctime>
#include <optional>

#include <SupportDefs.h>

struct SunPlace {
    double latitude;   // degrees, north positive, -90 to 90
    double longitude;  // degrees, east positive, -180 to 180
};

// Whether latitude and longitude are numbers within their ranges.
bool valid_sun_place(double latitude, double longitude);

// The sun's passage on one calendar day, in minutes after 0:00 UTC of that
// date (outside 0-1440 where the place is far from Greenwich), by the NOAA
// solar calculator's formulas: the sun's centre 0.833 degrees below the
// horizon, the declination and the equation of time taken again at the
// instant found. rises is false on a day without a sunrise or a sunset
// (polar day or polar night: up says which); sunrise and sunset are then
// not numbers.
struct SunPassage {
    double sunrise;
    double noon;
    double sunset;
    bool rises;
    bool up;  // without a sunrise or sunset: whether the sun stays up
};
SunPassage sun_passage(int year, int month, int day, const SunPlace &place);

// The five knots of the solar day that holds an instant, in whole seconds
// since the epoch: solar midnight (half-way between this day's solar noon
// and the day before's), sunrise, solar noon, sunset, the next solar
// midnight. Each solar day is that of a local calendar date (its noon, rise
// and set by sun_passage of that date), so the times stay the real instants
// across a change of the clocks. bySun is false when that day has no sunrise
// or sunset: the day then keeps the fixed times.
struct SolarDay {
    bool bySun;
    int64 midnight;
    int64 sunrise;
    int64 noon;
    int64 sunset;
    int64 nextMidnight;
};
SolarDay solar_day_of(time_t instant, const SunPlace &place);
// The solar day of the local date that holds the instant (its knots may lie
// a little before that date's local midnight or after its end).
SolarDay solar_day_of_date(time_t instant, const SunPlace &place);

// Where an instant lies in the day of the key colours, in seconds 0-86399:
// the local clock's time of day without a place, else the piecewise-linear
// mapping of the solar day that holds it (*fixed, when given, says whether
// that day kept the fixed times instead). -1 when the instant cannot be
// converted to local time.
int32 mapped_day_seconds(time_t instant, const SunPlace *place, bool *fixed = nullptr);

// The local clock's time of day of an instant in seconds, -1 when it cannot
// be converted.
int32 clock_day_seconds(time_t instant);

// The place the key times follow, shared by the program's threads (one
// atomic word, exact to a millionth of a degree); none by default.
void set_sun_place(const std::optional<SunPlace> &place);
std::optional<SunPlace> sun_place();
// Bumped at each set_sun_place, so that a reader sees that the place changed.
uint32 sun_place_generation();
