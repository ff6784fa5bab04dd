// Key times by the sun: sunrise, solar noon and sunset against reference
// times for places in both hemispheres, east and west of Greenwich, on days
// when the clocks change and at the polar circles; and the map of the solar
// day onto the day of the key colours.
//
// Reference times: computed with PyEphem 4.1.4 (XEphem's libastro, Debian's
// python3-ephem), the sun's centre 0.833 degrees below the horizon with no
// further refraction (pressure 0, horizon -0:50), rising and setting around
// that date's transit, shown in the place's own zone to the second. The
// NOAA solar calculator's formulas claim a minute within +-72 degrees of
// latitude; the check is a minute. Amsterdam's 08:48 and 05:18 are also the
// times the feature's request quotes for December and June.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/SunTimes.h"
#include "support/ScopedEnv.h"

namespace {

using halcyra_test::ScopedEnv;

// TZ for as long as the object lives, with the C library told of it.
class Zone {
public:
    explicit Zone(const char *tz) : fEnv("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }

private:
    ScopedEnv fEnv;
};

// The instant of a local time "YYYY-MM-DD HH:MM:SS" in the current zone.
time_t local_instant(const std::string &text) {
    struct tm t {};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return mktime(&t);
}

std::string local_text(int64 instant) {
    time_t t = static_cast<time_t>(instant);
    struct tm local;
    char buf[32];
    localtime_r(&t, &local);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &local);
    return buf;
}

struct Place {
    const char *name;
    double latitude, longitude;
    const char *zone;
    const char *date;                     // the local date
    const char *sunrise, *noon, *sunset;  // "MM-DD HH:MM:SS", local
};

const Place kPlaces[] = {
    // North, east of Greenwich; the two days the clocks change.
    {"Amsterdam", 52.3676, 4.9041, "Europe/Amsterdam", "2026-12-21", "12-21 08:48:06", "12-21 12:38:26",
     "12-21 16:28:46"},
    {"Amsterdam", 52.3676, 4.9041, "Europe/Amsterdam", "2026-06-21", "06-21 05:18:00", "06-21 13:42:11",
     "06-21 22:06:22"},
    {"Amsterdam", 52.3676, 4.9041, "Europe/Amsterdam", "2026-03-29", "03-29 07:22:08", "03-29 13:45:07",
     "03-29 20:09:11"},
    {"Amsterdam", 52.3676, 4.9041, "Europe/Amsterdam", "2026-10-25", "10-25 07:23:23", "10-25 12:24:27",
     "10-25 17:24:43"},
    // North, west.
    {"NewYork", 40.7128, -74.0060, "America/New_York", "2026-03-08", "03-08 07:18:52", "03-08 13:06:42",
     "03-08 18:55:10"},
    {"NewYork", 40.7128, -74.0060, "America/New_York", "2026-11-01", "11-01 06:26:27", "11-01 11:39:35",
     "11-01 16:52:13"},
    {"NewYork", 40.7128, -74.0060, "America/New_York", "2026-07-04", "07-04 05:30:15", "07-04 13:00:30",
     "07-04 20:30:30"},
    // South, east; the days the clocks change there.
    {"Sydney", -33.8688, 151.2093, "Australia/Sydney", "2026-04-05", "04-05 06:09:58", "04-05 11:57:56",
     "04-05 17:45:24"},
    {"Sydney", -33.8688, 151.2093, "Australia/Sydney", "2026-10-04", "10-04 06:28:46", "10-04 12:44:00",
     "10-04 18:59:47"},
    {"Sydney", -33.8688, 151.2093, "Australia/Sydney", "2026-01-15", "01-15 05:59:29", "01-15 13:04:24",
     "01-15 20:08:58"},
    {"Auckland", -36.8485, 174.7633, "Pacific/Auckland", "2026-04-05", "04-05 06:37:25", "04-05 12:23:44",
     "04-05 18:09:31"},
    {"Auckland", -36.8485, 174.7633, "Pacific/Auckland", "2026-09-27", "09-27 07:03:39", "09-27 13:12:06",
     "09-27 19:21:08"},
    {"CapeTown", -33.9249, 18.4241, "Africa/Johannesburg", "2026-06-21", "06-21 07:51:19", "06-21 12:48:06",
     "06-21 17:44:53"},
    // South, west.
    {"BuenosAires", -34.6037, -58.3816, "America/Argentina/Buenos_Aires", "2026-06-21", "06-21 08:00:21",
     "06-21 12:55:22", "06-21 17:50:24"},
    {"BuenosAires", -34.6037, -58.3816, "America/Argentina/Buenos_Aires", "2026-12-21", "12-21 05:37:17",
     "12-21 12:51:40", "12-21 20:06:03"},
    {"Ushuaia", -54.8019, -68.3030, "America/Argentina/Ushuaia", "2026-12-21", "12-21 04:51:26", "12-21 13:31:22",
     "12-21 22:11:18"},
    {"Quito", -0.1807, -78.4678, "America/Guayaquil", "2026-02-11", "02-11 06:24:26", "02-11 12:28:02",
     "02-11 18:31:38"},
    {"Tokyo", 35.6762, 139.6503, "Asia/Tokyo", "2026-09-23", "09-23 05:29:44", "09-23 11:33:54", "09-23 17:37:30"},
    {"Honolulu", 21.3069, -157.8583, "Pacific/Honolulu", "2026-11-15", "11-15 06:42:26", "11-15 12:16:06",
     "11-15 17:49:33"},
    // Near the polar circle: short days, and a sunset after local midnight.
    {"Reykjavik", 64.1466, -21.9426, "Atlantic/Reykjavik", "2026-12-21", "12-21 11:22:21", "12-21 13:25:51",
     "12-21 15:29:21"},
    {"Reykjavik", 64.1466, -21.9426, "Atlantic/Reykjavik", "2026-06-21", "06-21 02:55:12", "06-21 13:29:36",
     "06-22 00:03:57"},
    {"Anchorage", 61.2181, -149.9003, "America/Anchorage", "2026-12-21", "12-21 10:14:22", "12-21 12:57:52",
     "12-21 15:41:21"},
    {"Anchorage", 61.2181, -149.9003, "America/Anchorage", "2026-03-08", "03-08 08:37:43", "03-08 14:10:13",
     "03-08 19:44:03"},
};

class SunTimesTable : public ::testing::TestWithParam<Place> {};

TEST_P(SunTimesTable, SunriseNoonAndSunsetWithinAMinute) {
    const Place &p = GetParam();
    Zone zone(p.zone);
    const std::string year = std::string(p.date).substr(0, 4);
    // Any instant of the local date names its solar day; its evening is used,
    // the hour furthest from a change of the clocks.
    const time_t evening = local_instant(std::string(p.date) + " 21:00:00");
    ASSERT_NE(evening, -1);
    const SolarDay d = solar_day_of_date(evening, SunPlace{p.latitude, p.longitude});
    ASSERT_TRUE(d.bySun);
    const struct {
        const char *what;
        int64 got;
        const char *want;
    } knots[] = {{"sunrise", d.sunrise, p.sunrise}, {"noon", d.noon, p.noon}, {"sunset", d.sunset, p.sunset}};
    for (const auto &k : knots) {
        const time_t want = local_instant(year + "-" + k.want);
        EXPECT_LE(std::llabs(k.got - static_cast<int64>(want)), 60)
            << k.what << ": " << local_text(k.got) << ", reference " << local_text(want);
    }
    // Solar midnight lies half-way between two noons: about twelve hours off.
    EXPECT_NEAR(static_cast<double>(d.noon - d.midnight), 43200.0, 60.0);
    EXPECT_NEAR(static_cast<double>(d.nextMidnight - d.noon), 43200.0, 60.0);
}

INSTANTIATE_TEST_SUITE_P(Places, SunTimesTable, ::testing::ValuesIn(kPlaces), [](const auto &info) {
    std::string date = info.param.date;
    for (char &c : date)
        if (c == '-') c = '_';
    return std::string(info.param.name) + "_" + date;
});

// The passage by calendar date, for days without a sunrise or a sunset.
TEST(SunTimes, PolarDayAndNightHaveNoSunrise) {
    const struct {
        const char *name;
        double latitude, longitude;
        int month;
        bool up;
    } cases[] = {
        {"Tromso in December", 69.6492, 18.9553, 12, false},
        {"Tromso in June", 69.6492, 18.9553, 6, true},
        {"Longyearbyen in December", 78.2232, 15.6267, 12, false},
        {"McMurdo in December", -77.8463, 166.6683, 12, true},
        {"McMurdo in June", -77.8463, 166.6683, 6, false},
    };
    for (const auto &c : cases) {
        const SunPassage s = sun_passage(2026, c.month, 21, SunPlace{c.latitude, c.longitude});
        EXPECT_FALSE(s.rises) << c.name;
        EXPECT_EQ(s.up, c.up) << c.name;
        EXPECT_TRUE(std::isnan(s.sunrise) && std::isnan(s.sunset)) << c.name;
        EXPECT_FALSE(std::isnan(s.noon)) << c.name;
    }
    // The same place has a sunrise in spring.
    EXPECT_TRUE(sun_passage(2026, 3, 21, SunPlace{69.6492, 18.9553}).rises);
}

TEST(SunTimes, PolarDayKeepsTheFixedTimes) {
    Zone zone("Europe/Oslo");
    const SunPlace tromso{69.6492, 18.9553};
    for (const char *at :
         {"2026-12-21 00:30:00", "2026-12-21 09:15:00", "2026-06-21 13:00:00", "2026-06-21 23:59:59"}) {
        const time_t t = local_instant(at);
        bool fixed = false;
        EXPECT_EQ(mapped_day_seconds(t, &tromso, &fixed), clock_day_seconds(t)) << at;
        EXPECT_TRUE(fixed) << at;
    }
}

// The knots of the day land on the key times exactly; between them time
// runs linearly, so half-way between sunrise and noon is 9:00.
TEST(SunTimes, KnotsMapOntoTheKeyTimes) {
    for (const Place &p : kPlaces) {
        Zone zone(p.zone);
        const SunPlace place{p.latitude, p.longitude};
        const SolarDay d = solar_day_of_date(local_instant(std::string(p.date) + " 21:00:00"), place);
        ASSERT_TRUE(d.bySun) << p.name;
        bool fixed = true;
        EXPECT_EQ(mapped_day_seconds(d.midnight, &place, &fixed), 0) << p.name << " " << p.date;
        EXPECT_FALSE(fixed);
        EXPECT_EQ(mapped_day_seconds(d.sunrise, &place), 6 * 3600) << p.name << " " << p.date;
        EXPECT_EQ(mapped_day_seconds(d.noon, &place), 12 * 3600) << p.name << " " << p.date;
        EXPECT_EQ(mapped_day_seconds(d.sunset, &place), 18 * 3600) << p.name << " " << p.date;
        EXPECT_EQ(mapped_day_seconds(d.nextMidnight, &place), 0) << p.name << " " << p.date;
        // The last second of the night: as far from 24:00 as one second
        // of it is long in the key colours' day.
        const int64 lastStep = (21600 + (d.nextMidnight - d.sunset) - 1) / (d.nextMidnight - d.sunset);
        EXPECT_GE(mapped_day_seconds(d.nextMidnight - 1, &place), 86400 - lastStep) << p.name << " " << p.date;
        // Half-way: 9:00 and 21:00 are reached there (a span of an odd number
        // of seconds puts the half between two of them).
        const int64 half = d.sunrise + (d.noon - d.sunrise) / 2;
        EXPECT_LE(mapped_day_seconds(half, &place), 9 * 3600) << p.name << " " << p.date;
        EXPECT_GE(mapped_day_seconds(half + 1, &place), 9 * 3600) << p.name << " " << p.date;
        if ((d.noon - d.sunrise) % 2 == 0) {
            EXPECT_EQ(mapped_day_seconds(half, &place), 9 * 3600) << p.name << " " << p.date;
        }
        const int64 evening = d.sunset + (d.nextMidnight - d.sunset) / 2;
        EXPECT_LE(mapped_day_seconds(evening, &place), 21 * 3600) << p.name << " " << p.date;
        EXPECT_GE(mapped_day_seconds(evening + 1, &place), 21 * 3600) << p.name << " " << p.date;
    }
}

// Over the days the clocks change, minute by minute: the mapped time never
// jumps (the clock's hour does not reach it) and starts again at 0:00 once
// per solar day, at solar midnight.
TEST(SunTimes, DaysOfAChangeOfTheClocksStayContinuous) {
    const struct {
        const char *zone;
        double latitude, longitude;
        const char *from;
    } cases[] = {
        {"Europe/Amsterdam", 52.3676, 4.9041, "2026-03-28 00:00:00"},
        {"Europe/Amsterdam", 52.3676, 4.9041, "2026-10-24 00:00:00"},
        {"America/New_York", 40.7128, -74.0060, "2026-03-07 00:00:00"},
        {"Australia/Sydney", -33.8688, 151.2093, "2026-04-04 00:00:00"},
        {"Australia/Sydney", -33.8688, 151.2093, "2026-10-03 00:00:00"},
        {"Atlantic/Reykjavik", 64.1466, -21.9426, "2026-06-20 00:00:00"},
    };
    for (const auto &c : cases) {
        Zone zone(c.zone);
        const SunPlace place{c.latitude, c.longitude};
        const time_t from = local_instant(c.from);
        int32 last = mapped_day_seconds(from, &place);
        int wraps = 0;
        int64 largest = 0;
        for (time_t t = from + 60; t < from + 3 * 86400; t += 60) {
            const int32 now = mapped_day_seconds(t, &place);
            ASSERT_GE(now, 0);
            if (now < last) {
                wraps++;
                // Only at solar midnight: the minute before it was late evening.
                EXPECT_GT(last, 86400 - 200) << c.zone << " at " << local_text(t);
                EXPECT_LT(now, 200) << c.zone << " at " << local_text(t);
            } else {
                largest = std::max<int64>(largest, now - last);
            }
            last = now;
        }
        EXPECT_EQ(wraps, 3) << c.zone << " from " << c.from;
        // The steepest stretch (the short summer night at 64 degrees north,
        // an hour and a half long) runs about four times as fast as the clock.
        EXPECT_LT(largest, 60 * 5) << c.zone << " from " << c.from;
    }
}

TEST(SunTimes, WithoutAPlaceTheDayIsTheClocks) {
    Zone zone("Europe/Amsterdam");
    for (const char *at :
         {"2026-03-29 01:59:59", "2026-03-29 03:00:00", "2026-12-22 06:00:00", "2026-10-25 02:30:00"}) {
        const time_t t = local_instant(at);
        struct tm local;
        localtime_r(&t, &local);
        bool fixed = true;
        EXPECT_EQ(mapped_day_seconds(t, nullptr, &fixed), local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)
            << at;
        EXPECT_FALSE(fixed);
    }
}

TEST(SunTimes, PlaceRangesAndTheSharedPlace) {
    EXPECT_TRUE(valid_sun_place(90, 180));
    EXPECT_TRUE(valid_sun_place(-90, -180));
    EXPECT_FALSE(valid_sun_place(90.000001, 0));
    EXPECT_FALSE(valid_sun_place(0, -180.5));
    EXPECT_FALSE(valid_sun_place(NAN, 0));
    EXPECT_FALSE(valid_sun_place(0, INFINITY));

    const uint32 before = sun_place_generation();
    for (SunPlace p : {SunPlace{52.3676, 4.9041}, SunPlace{-90, -180}, SunPlace{90, 180}, SunPlace{-33.8688, 151.2093},
                       SunPlace{0, 0}}) {
        set_sun_place(p);
        const std::optional<SunPlace> got = sun_place();
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->latitude, p.latitude, 1e-6);
        EXPECT_NEAR(got->longitude, p.longitude, 1e-6);
    }
    EXPECT_EQ(sun_place_generation(), before + 5);
    set_sun_place(std::nullopt);
    EXPECT_FALSE(sun_place().has_value());
    // A place out of range is none.
    set_sun_place(SunPlace{91, 0});
    EXPECT_FALSE(sun_place().has_value());
}

}  // namespace
