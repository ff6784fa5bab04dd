#include "app/Zone.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <Report.h>

namespace {

// The file the C library reads for a TZ value, "" when it reads none.
std::string zone_file(const char *tz) {
    if (tz == nullptr) return "";
    if (*tz == ':') tz++;
    if (*tz == '\0') return "";
    if (*tz == '/') return tz;
    const char *dir = std::getenv("TZDIR");
    return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + tz;
}

}  // namespace

void refuse_irregular_zone_file() {
    const char *tz = std::getenv("TZ");
    const std::string file = zone_file(tz);
    if (file.empty()) return;
    struct stat st;
    // One that is not there is a rule in TZ's own format, or UTC.
    if (stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    report_trouble("TZ=%s names %s, which is not a regular file: the time of day is taken in UTC", tz, file.c_str());
    setenv("TZ", "UTC0", 1);
}
