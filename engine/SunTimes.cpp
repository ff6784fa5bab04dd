// Sunrise, solar noon and sunset by the NOAA solar calculator's formulas
// (after Meeus' Astronomical Algorithms), and the piecewise-linear map of the
// solar day onto the day of the key colours.
#include "engine/SunTimes.h"

#include <atomic>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double rad(double degrees) { return degrees * kPi / 180.0; }
double deg(double radians) { return radians * 180.0 / kPi; }

// The Julian day of 0:00 UTC of a date of the Gregorian calendar.
double julian_day(int year, int month, int day) {
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    const double a = std::floor(year / 100.0);
    const double b = 2.0 - a + std::floor(a / 4.0);
    return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

// Julian centuries since J2000.0.
double centuries(double jd) { return (jd - 2451545.0) / 36525.0; }

double mean_longitude(double t) {
    double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    return l0 < 0 ? l0 + 360.0 : l0;
}

double mean_anomaly(double t) { return 357.52911 + t * (35999.05029 - 0.0001537 * t); }

double eccentricity(double t) { return 0.016708634 - t * (0.000042037 + 0.0000001267 * t); }

double equation_of_centre(double t) {
    const double m = rad(mean_anomaly(t));
    return std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) + std::sin(2 * m) * (0.019993 - 0.000101 * t) +
           std::sin(3 * m) * 0.000289;
}

double apparent_longitude(double t) {
    const double trueLongitude = mean_longitude(t) + equation_of_centre(t);
    return trueLongitude - 0.00569 - 0.00478 * std::sin(rad(125.04 - 1934.136 * t));
}

double obliquity(double t) {
    const double seconds = 21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813));
    const double mean = 23.0 + (26.0 + seconds / 60.0) / 60.0;
    return mean + 0.00256 * std::cos(rad(125.04 - 1934.136 * t));
}

double declination(double t) {
    return deg(std::asin(std::sin(rad(obliquity(t))) * std::sin(rad(apparent_longitude(t)))));
}

// Apparent minus mean solar time, in minutes.
double equation_of_time(double t) {
    const double e = eccentricity(t);
    const double l0 = rad(mean_longitude(t));
    const double m = rad(mean_anomaly(t));
    const double y = std::pow(std::tan(rad(obliquity(t)) / 2.0), 2);
    const double value = y * std::sin(2 * l0) - 2 * e * std::sin(m) + 4 * e * y * std::sin(m) * std::cos(2 * l0) -
                         0.5 * y * y * std::sin(4 * l0) - 1.25 * e * e * std::sin(2 * m);
    return deg(value) * 4.0;
}

// The cosine of the hour angle at which the sun's centre is 0.833 degrees
// below the horizon: above 1 it never rises, below -1 it never sets.
double rise_cosine(double latitude, double decl) {
    const double phi = rad(latitude);
    const double d = rad(decl);
    return std::cos(rad(90.833)) / (std::cos(phi) * std::cos(d)) - std::tan(phi) * std::tan(d);
}

// Sunrise (rise) or sunset in minutes after 0:00 UTC of the day jd starts,
// with the sun's position taken at jd + at minutes.
double rise_or_set(bool rise, double jd, double at, const SunPlace &p, bool *never, bool *up) {
    const double t = centuries(jd + at / 1440.0);
    const double c = rise_cosine(p.latitude, declination(t));
    if (c > 1.0 || c < -1.0 || std::isnan(c)) {
        *never = true;
        *up = c < -1.0;
        return NAN;
    }
    double hourAngle = deg(std::acos(c));
    if (!rise) hourAngle = -hourAngle;
    return 720.0 - 4.0 * (p.longitude + hourAngle) - equation_of_time(t);
}

double solar_noon(double jd, double longitude) {
    const double first = 720.0 - 4.0 * longitude - equation_of_time(centuries(jd - longitude / 360.0));
    return 720.0 - 4.0 * longitude - equation_of_time(centuries(jd + first / 1440.0));
}

SunPassage passage(double jd, const SunPlace &p) {
    SunPassage s{NAN, solar_noon(jd, p.longitude), NAN, true, true};
    bool never = false;
    bool up = true;
    // A first estimate with the sun as it is at 0:00 UTC, then once more
    // with the sun as it is at the instant found.
    for (bool rise : {true, false}) {
        double at = rise_or_set(rise, jd, 0.0, p, &never, &up);
        if (!never) at = rise_or_set(rise, jd, at, p, &never, &up);
        (rise ? s.sunrise : s.sunset) = at;
        if (never) {
            s.rises = false;
            s.up = up;
            s.sunrise = s.sunset = NAN;
            break;
        }
    }
    return s;
}

int64 instant(double jd, double minutes) { return std::llround((jd - 2440587.5) * 86400.0 + minutes * 60.0); }

SolarDay solar_day_for(double jd, const SunPlace &p) {
    const SunPassage today = passage(jd, p);
    const int64 noon = instant(jd, today.noon);
    const int64 before = instant(jd - 1, solar_noon(jd - 1, p.longitude));
    const int64 after = instant(jd + 1, solar_noon(jd + 1, p.longitude));
    SolarDay d{};
    d.bySun = today.rises;
    d.noon = noon;
    // Half-way between two noons, so that one day's end is the next one's start.
    d.midnight = before + (noon - before) / 2;
    d.nextMidnight = noon + (after - noon) / 2;
    if (today.rises) {
        d.sunrise = instant(jd, today.sunrise);
        d.sunset = instant(jd, today.sunset);
        // Far from the equator near the polar circles the sun may rise just
        // after solar midnight; the knots stay in order.
        if (!(d.midnight < d.sunrise && d.sunrise < d.noon && d.noon < d.sunset && d.sunset < d.nextMidnight))
            d.bySun = false;
    }
    return d;
}

// The Julian day of 0:00 UTC of the local date of an instant; false when it
// cannot be converted.
bool local_date(time_t t, double *jd) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return false;
    *jd = julian_day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return true;
}

// The place as one word: bit 63 set when there is one, the latitude in
// millionths of a degree plus 90,000,000 in bits 29-57, the longitude plus
// 180,000,000 in bits 0-28.
std::atomic<uint64> placeWord{0};
std::atomic<uint32> placeGeneration{0};

constexpr uint64 kHasPlace = uint64(1) << 63;

}  // namespace

bool valid_sun_place(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0 &&
           longitude >= -180.0 && longitude <= 180.0;
}

SunPassage sun_passage(int year, int month, int day, const SunPlace &place) {
    return passage(julian_day(year, month, day), place);
}

SolarDay solar_day_of_date(time_t t, const SunPlace &place) {
    double jd = 0;
    if (!local_date(t, &jd)) return SolarDay{};
    return solar_day_for(jd, place);
}

SolarDay solar_day_of(time_t t, const SunPlace &place) {
    double jd = 0;
    if (!local_date(t, &jd)) return SolarDay{};
    SolarDay d = solar_day_for(jd, place);
    if (t < d.midnight)
        d = solar_day_for(jd - 1, place);
    else if (t >= d.nextMidnight)
        d = solar_day_for(jd + 1, place);
    return d;
}

int32 clock_day_seconds(time_t t) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return -1;
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

int32 mapped_day_seconds(time_t t, const SunPlace *place, bool *fixed) {
    if (fixed) *fixed = false;
    if (place == nullptr) return clock_day_seconds(t);
    const SolarDay d = solar_day_of(t, *place);
    const int64 now = t;
    if (!d.bySun || now < d.midnight || now >= d.nextMidnight) {
        if (fixed) *fixed = true;
        return clock_day_seconds(t);
    }
    const int64 knots[5] = {d.midnight, d.sunrise, d.noon, d.sunset, d.nextMidnight};
    int32 i = 0;
    while (i < 3 && now >= knots[i + 1]) i++;
    // Each quarter of the solar day is six hours of the key colours' day.
    const int64 into = (now - knots[i]) * 21600 / (knots[i + 1] - knots[i]);
    return static_cast<int32>(i * 21600 + into);
}

void set_sun_place(const std::optional<SunPlace> &place) {
    uint64 word = 0;
    if (place && valid_sun_place(place->latitude, place->longitude)) {
        const uint64 lat = static_cast<uint64>(std::llround(place->latitude * 1e6) + 90000000);
        const uint64 lon = static_cast<uint64>(std::llround(place->longitude * 1e6) + 180000000);
        word = kHasPlace | lat << 29 | lon;
    }
    placeWord.store(word, std::memory_order_relaxed);
    placeGeneration.fetch_add(1, std::memory_order_relaxed);
}

std::optional<SunPlace> sun_place() {
    const uint64 word = placeWord.load(std::memory_order_relaxed);
    if (!(word & kHasPlace)) return std::nullopt;
    const int64 lat = static_cast<int64>((word >> 29) & ((uint64(1) << 29) - 1)) - 90000000;
    const int64 lon = static_cast<int64>(word & ((uint64(1) << 29) - 1)) - 180000000;
    return SunPlace{lat / 1e6, lon / 1e6};
}

uint32 sun_place_generation() { return placeGeneration.load(std::memory_order_relaxed); }
