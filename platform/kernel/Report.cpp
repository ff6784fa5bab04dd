// One line of trouble on standard error, prefixed with the program's name.
#include "Report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void format_and_write(const char *format, va_list args) {
    char line[1024];
    const char *name = program_invocation_short_name;
    int used = std::snprintf(line, sizeof line, "%s: ", name && *name ? name : "halcyra");
    if (used < 0) return;
    if ((size_t)used < sizeof line) {
        int more = std::vsnprintf(line + used, sizeof line - used, format, args);
        if (more > 0) used += more;
    }
    // Long lines are cut, but still end the line.
    if ((size_t)used >= sizeof line - 1) used = sizeof line - 2;
    line[used++] = '\n';
    ssize_t off = 0;
    while (off < used) {
        ssize_t n = ::write(STDERR_FILENO, line + off, used - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to report to
        off += n;
    }
}

// The caller's errno survives the report.
void write_line(const char *format, va_list args) {
    const int saved = errno;
    format_and_write(format, args);
    errno = saved;
}

}  // namespace

bool debug_reports_enabled() {
    static const bool enabled = [] {
        const char *value = std::getenv("HALCYRA_DEBUG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void report_trouble(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void report_debug(const char *format, ...) {
    if (!debug_reports_enabled()) return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}
