// One line of trouble on standard error, prefixed with the program's name.
#include "Report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The whole line is built in one buffer before any write, so the prefix, the message and the
// newline usually leave in a single call. The loop at the end resumes after a short write or a
// signal.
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
    // vsnprintf returns the length it wanted, not the length it stored, so used can run past the
    // buffer until it is clamped. With a 6-byte prefix and a 2000-byte message, used is 2006 and
    // becomes 1022; the newline replaces the last kept character and 1023 bytes go out. No
    // terminating NUL is needed, because write takes a length.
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

// Copies printable ASCII and well-formed UTF-8 unchanged and turns other bytes into \xNN. A
// backslash in the input is doubled, so it cannot be mistaken for the start of an escape.
std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto escaped = [&out](unsigned char c) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    };
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c == '\\') {
            out += "\\\\";
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            escaped(c);
            i++;
            continue;
        }
        if (c < 0x80) {
            out += (char)c;
            i++;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // The length test comes before any continuation byte is read, so a sequence cut off by the
        // end of the input is escaped instead of read past.
        if (n && i + n <= bytes.size()) {
            const unsigned char c1 = (unsigned char)bytes[i + 1];
            bool ok = (c1 & 0xc0) == 0x80;
            if (c == 0xe0) ok = ok && c1 >= 0xa0;  // no overlong forms
            if (c == 0xed) ok = ok && c1 < 0xa0;   // no surrogates
            if (c == 0xf0) ok = ok && c1 >= 0x90;
            if (c == 0xf4) ok = ok && c1 < 0x90;  // nothing above U+10FFFF
            for (size_t k = 2; k < n && ok; k++) ok = ((unsigned char)bytes[i + k] & 0xc0) == 0x80;
            // U+0080..U+009F are the C1 controls, which terminals obey too.
            if (ok && c == 0xc2 && c1 < 0xa0) ok = false;
            if (ok) {
                out.append(bytes.substr(i, n));
                i += n;
                continue;
            }
        }
        // Only one byte is consumed, so decoding restarts at the very next one: the bytes e2 82 41
        // come out as \xe2\x82A, and the A is kept.
        escaped(c);
        i++;
    }
    return out;
}

// The environment is read on the first call only; later changes to the variable have no effect.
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
