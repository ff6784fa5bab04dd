// The choice of key times by the sun: parsed, named, stored beside the
// settings file, and the --sun command.
#include "app/SunChoice.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/stat.h>

#include <File.h>
#include <FindDirectory.h>
#include <Location.h>
#include <Message.h>
#include <Path.h>
#include <Report.h>
#include <Service.h>

#include "app/Settings.h"

// Turns one line of text into a SunChoice and back, and derives the day's four key times from it.
// Command text goes through parse_sun_argument, while stored text is read by load_sun_choice_from,
// which also accepts a place after "auto". sun_choice_place then reduces a choice to a place or
// null, and both the times and the place handed to set_sun_place depend on that alone. sun_command
// runs the whole path in order: parse, locate if asked, store, apply, print. publish_key_times
// works from the applied place rather than a stored choice, so apply_sun_choice has to come before
// it.
const char kSunFileName[] = "Halcyra sun";

namespace {

// How long --sun auto waits for the location service.
constexpr std::chrono::seconds kLocateWait{10};

// Blank text gives an empty string. A carriage return is not among the characters removed.
std::string trim(const std::string &s) {
    size_t from = s.find_first_not_of(" \t\n");
    if (from == std::string::npos) return "";
    size_t to = s.find_last_not_of(" \t\n");
    return s.substr(from, to - from + 1);
}

// A decimal number, all of text (no locale: a point is the decimal mark).
bool number(const std::string &text, double *value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    const char *from = t.c_str();
    // from_chars takes a leading minus but no plus, so the plus is stepped over here.
    if (*from == '+') from++;
    const char *end = t.c_str() + t.size();
    auto [stop, ec] = std::from_chars(from, end, *value, std::chars_format::fixed);
    // The whole text must be consumed: "12x" stops early and fails, and so does "1e3", because the
    // fixed format takes no exponent. from_chars does accept "inf" and "nan", which isfinite turns
    // away.
    return ec == std::errc() && stop == end && std::isfinite(*value);
}

std::string degrees(double v) {
    char buf[32];
    // Gives the shortest digits that identify the double, 52.5 rather than 52.500000, and a point
    // in every locale, so that the comma in place_text only separates.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

std::string place_text(const SunPlace &p) { return degrees(p.latitude) + "," + degrees(p.longitude); }

// Splits at every comma, keeping empty pieces: "52.5," gives "52.5" and "", and the empty one
// fails as a number.
platform::Result<SunPlace> parse_place(const std::string &text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    double v[2] = {0, 0};
    // Numbers are checked before they are counted, so "1,2,3" is told that it has three numbers,
    // while "x,2" or four pieces get the general message. The later choice between "one number"
    // and "three numbers" relies on this limit of three.
    const bool numbers = parts.size() <= 3 && [&] {
        for (const std::string &part : parts)
            if (double ignored; !number(part, &ignored)) return false;
        return true;
    }();
    if (!numbers)
        return platform::Failure{"'" + text +
                                 "' is not off, auto or LAT,LON (decimal degrees, north and east positive)"};
    if (parts.size() != 2)
        return platform::Failure{"'" + text + "' has " + (parts.size() == 1 ? "one number" : "three numbers") +
                                 ": a place is two, LAT,LON"};
    // Both pieces have already passed number() above, so the results need no second check.
    number(parts[0], &v[0]);
    number(parts[1], &v[1]);
    // Both limits are inclusive: 90 and -90 pass.
    if (!(v[0] >= -90 && v[0] <= 90))
        return platform::Failure{"the latitude " + trim(parts[0]) + " in '" + text + "' is outside -90 to 90"};
    if (!(v[1] >= -180 && v[1] <= 180))
        return platform::Failure{"the longitude " + trim(parts[1]) + " in '" + text + "' is outside -180 to 180"};
    return SunPlace{v[0], v[1]};
}

// Unlike sun_choice_name, this keeps the place found for Auto, so that a later run can use it
// without asking the location service.
std::string file_text(const SunChoice &c) {
    switch (c.kind) {
        case SunChoice::Kind::Off: return "off\n";
        case SunChoice::Kind::Place: return place_text(c.place) + "\n";
        case SunChoice::Kind::Auto: return c.hasPlace ? "auto " + place_text(c.place) + "\n" : "auto\n";
    }
    return "off\n";
}

std::string hhmm(int64 instant) {
    time_t t = static_cast<time_t>(instant);
    struct tm local;
    // Stays as it is when the instant cannot be turned into local time.
    char buf[8] = "--:--";
    if (localtime_r(&t, &local)) std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return buf;
}

}  // namespace

platform::Result<SunChoice> parse_sun_argument(const std::string &text) {
    const std::string t = trim(text);
    if (t == "off") return SunChoice{};
    if (t == "auto") return SunChoice{SunChoice::Kind::Auto, false, {0, 0}};
    // Gets the untrimmed text, so that messages quote the argument as it was given. "auto
    // 52.5,13.4" fails here, since "auto 52.5" is no number; that form belongs to the stored file.
    platform::Result<SunPlace> place = parse_place(text);
    if (!place) return platform::Failure{place.Reason()};
    return SunChoice{SunChoice::Kind::Place, true, *place};
}

std::string sun_choice_name(const SunChoice &c) {
    switch (c.kind) {
        case SunChoice::Kind::Off: return "off";
        case SunChoice::Kind::Place: return place_text(c.place);
        case SunChoice::Kind::Auto: return "auto";
    }
    return "off";
}

// The pointer leads into c itself and is good only as long as c lives, so don't pass a temporary
// and keep the result.
const SunPlace *sun_choice_place(const SunChoice &c) {
    if (c.kind == SunChoice::Kind::Place || (c.kind == SunChoice::Kind::Auto && c.hasPlace)) return &c.place;
    return nullptr;
}

SunChoice load_sun_choice_from(const char *dir) {
    const std::string path = std::string(dir) + "/" + kSunFileName;
    remove_save_leftovers(path.c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // No file is the ordinary case of a choice never stored, and stays silent.
        if (errno != ENOENT)
            report_trouble("cannot read %s: %s: the key times are the fixed ones", path.c_str(), strerror(errno));
        return SunChoice{};
    }
    // Checked before the file is opened, since opening a FIFO for reading can wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        report_trouble("%s is not a regular file: the key times are the fixed ones", path.c_str());
        return SunChoice{};
    }
    BFile file(path.c_str(), B_READ_ONLY);
    char buf[256];
    // At most 255 bytes are looked at.
    ssize_t got = file.IsReadable() ? file.ReadAt(0, buf, sizeof buf - 1) : -1;
    if (got < 0) {
        report_trouble("cannot read %s: %s: the key times are the fixed ones", path.c_str(), strerror(errno));
        return SunChoice{};
    }
    std::string text(buf, static_cast<size_t>(got));
    const std::string line = trim(text);
    // What is wrong with the line is not said: the file is named instead.
    if (line.rfind("auto ", 0) == 0) {
        // Skips the five characters of "auto ". A bare "auto" has lost its trailing space to trim
        // and takes the other branch; a bad place falls through to the report below.
        if (platform::Result<SunPlace> place = parse_place(line.substr(5)))
            return SunChoice{SunChoice::Kind::Auto, true, *place};
    } else if (line.find('\n') == std::string::npos) {
        // Reached only for a single line: number() trims newlines, so "52.5\n,13.4" would
        // otherwise pass as a place.
        if (platform::Result<SunChoice> c = parse_sun_argument(line)) return *c;
    }
    report_trouble("%s does not hold off, auto or a place: the key times are the fixed ones", path.c_str());
    return SunChoice{};
}

SunChoice load_sun_choice() {
    BPath dir;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &dir, false) != B_OK) return SunChoice{};
    return load_sun_choice_from(dir.Path());
}

platform::Result<void> save_sun_choice(const SunChoice &choice) {
    BPath dir;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &dir, false) != B_OK)
        return platform::Failure{"the settings directory was not found"};
    SaveResult saved = save_text_file(dir.Path(), kSunFileName, file_text(choice));
    if (!saved) return platform::Failure{saved.trouble};
    return {};
}

void apply_sun_choice(const SunChoice &choice) {
    const SunPlace *p = sun_choice_place(choice);
    // Off, and Auto with no place yet, both clear the place.
    set_sun_place(p ? std::optional<SunPlace>(*p) : std::nullopt);
}

KeyTimesText key_times_today(const SunChoice &choice, time_t now, bool *bySun) {
    // Cleared first, so that each return with the fixed times leaves it false.
    if (bySun) *bySun = false;
    const SunPlace *p = sun_choice_place(choice);
    if (p) {
        const SolarDay d = solar_day_of_date(now, *p);
        if (d.bySun) {
            if (bySun) *bySun = true;
            return {hhmm(d.midnight), hhmm(d.sunrise), hhmm(d.noon), hhmm(d.sunset)};
        }
    }
    return {"00:00", "06:00", "12:00", "18:00"};
}

void publish_sun(const SunChoice &choice) {
    set_service_property("Sun", sun_choice_name(choice).c_str());
    publish_key_times();
}

void publish_key_times() {
    SunChoice following;
    // Kind::Place serves for Auto as well, since the times depend only on the place.
    if (const std::optional<SunPlace> place = sun_place()) following = SunChoice{SunChoice::Kind::Place, true, *place};
    const KeyTimesText t = key_times_today(following, time(nullptr));
    BMessage times;
    times.AddString("midnight", t.midnight.c_str());
    times.AddString("sunrise", t.sunrise.c_str());
    times.AddString("noon", t.noon.c_str());
    times.AddString("sunset", t.sunset.c_str());
    set_service_property("KeyTimes", times);
}

int sun_command(const char *argument) {
    platform::Result<SunChoice> parsed = parse_sun_argument(argument);
    if (!parsed) {
        report_trouble("--sun: %s", parsed.Reason().c_str());
        return 2;
    }
    SunChoice choice = parsed.Take();
    if (choice.kind == SunChoice::Kind::Auto) {
        // The last place stays when the service gives none.
        const SunChoice before = load_sun_choice();
        // The earlier place counts whether it was found by Auto or typed: after "52.5,13.4", a
        // failed lookup stores "auto 52.5,13.4".
        if (const SunPlace *last = sun_choice_place(before)) {
            choice.hasPlace = true;
            choice.place = *last;
        }
        platform::Result<platform::Position> at = platform::locate(kLocateWait);
        if (!at) {
            const std::string kept = choice.hasPlace ? "the last place, " + place_text(choice.place) + ", stays"
                                                     : "no place is known yet, so the key times stay the fixed ones";
            // Auto is stored even though the lookup failed, yet the status is 1 and nothing is
            // applied or printed on standard output.
            if (platform::Result<void> stored = save_sun_choice(choice); !stored) {
                report_trouble("--sun auto: %s; and it cannot be stored: %s", at.Reason().c_str(),
                               stored.Reason().c_str());
                return 1;
            }
            report_trouble("--sun auto: %s: %s", at.Reason().c_str(), kept.c_str());
            return 1;
        }
        choice.hasPlace = true;
        choice.place = SunPlace{at->latitude, at->longitude};
    }
    if (platform::Result<void> stored = save_sun_choice(choice); !stored) {
        report_trouble("cannot store the key times by the sun: %s", stored.Reason().c_str());
        return 1;
    }
    // Applied only once stored, so a failed save leaves the place in use unchanged.
    apply_sun_choice(choice);
    bool bySun = false;
    const KeyTimesText t = key_times_today(choice, time(nullptr), &bySun);
    std::string line;
    if (choice.kind == SunChoice::Kind::Off)
        line = "sun off stored: the key times are the fixed ones, sunrise 06:00 and sunset 18:00";
    else {
        line = "sun " + sun_choice_name(choice) + " stored";
        // The name of an Auto choice leaves out its place, so it is added here; a successful
        // lookup has set it by now.
        if (choice.kind == SunChoice::Kind::Auto) line += " (" + place_text(choice.place) + ")";
        if (bySun)
            line += ": today there the sun rises at " + t.sunrise + " and sets at " + t.sunset;
        else
            line += ": today the sun neither rises nor sets there, so the fixed 06:00 and 18:00 hold";
    }
    std::printf("%s\n", line.c_str());
    // printf may only fill the buffer, so a failed write, to a full disk for example, can first
    // show at the flush and becomes status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
