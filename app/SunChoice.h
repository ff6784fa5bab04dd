// Key times by the sun, the user's choice: off (the fixed times, the
// default), a place given as LAT,LON, or auto (the place the location
// service gives, the last one found kept). It lives in a small file of its
// own beside the settings file, "Halcyra sun", one line:
//     off | auto | auto LAT,LON | LAT,LON
// The settings file does not change.
#pragma once
#include <string>

#include <Result.h>
#include <SupportDefs.h>

#include "engine/SunTimes.h"

extern const char kSunFileName[];  // "Halcyra sun"

struct SunChoice {
    enum class Kind { Off, Place, Auto };
    Kind kind = Kind::Off;
    bool hasPlace = false;  // for Auto: whether a place was found yet
    SunPlace place{0, 0};
};

// The choice as --sun takes it: "off", "auto" or "LAT,LON" (decimal degrees,
// north and east positive, a point as the decimal mark), or what is wrong
// with it.
platform::Result<SunChoice> parse_sun_argument(const std::string &text);

// "off", "auto" or "LAT,LON": the argument --sun would take for the choice.
std::string sun_choice_name(const SunChoice &choice);

// The place the key times follow under the choice, if any.
const SunPlace *sun_choice_place(const SunChoice &choice);

// The choice stored in dir (Off when there is no file). A file that cannot
// be read or does not hold a choice is Off, said on standard error.
SunChoice load_sun_choice_from(const char *dir);
// The same in the user's settings directory; Off when there is none.
SunChoice load_sun_choice();

// Stores the choice in the user's settings directory (never created),
// atomically, as the settings file is saved; on failure the stored choice
// is unchanged.
platform::Result<void> save_sun_choice(const SunChoice &choice);

// Makes the choice the one the program's threads follow.
void apply_sun_choice(const SunChoice &choice);

// The local times of today's four key times under the choice, "HH:MM":
// solar midnight, sunrise, solar noon, sunset; the fixed 00:00, 06:00, 12:00
// and 18:00 without a place or on a day without a sunrise or sunset (*bySun,
// when given, says which).
struct KeyTimesText {
    std::string midnight, sunrise, noon, sunset;
};
KeyTimesText key_times_today(const SunChoice &choice, time_t now, bool *bySun = nullptr);

// The service's properties: Sun, the choice's name, and KeyTimes, today's
// four key times (by the place the program follows now, from any thread).
void publish_sun(const SunChoice &choice);
void publish_key_times();

// `halcyra --sun ARG`: stores the choice and prints one line saying what
// was stored and today's sunrise and sunset; bad input is one line naming
// it and status 2, the stored choice unchanged. Needs no display.
int sun_command(const char *argument);
