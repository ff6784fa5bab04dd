// Fuzzes the settings loader: any file yields either all fourteen values from
// the file or, after start-up's answer to a failure, the defaults for all of
// them; never a mixture, never a crash.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "app/Settings.h"
#include "engine/KeyColors.h"
#include "support/SettingsFile.h"
#include "ui/Strings.h"

namespace {

using halcyra_test::current;
using halcyra_test::Values;

void fill(int seed) {
    mode = 100 + seed;
    language = 200 + seed;
    rgb_color *colors[4] = {&c0, &c6, &c12, &c18};
    for (int i = 0; i < 12; i++) set_component(*colors[i / 3], i % 3, static_cast<uint8>(seed * 16 + i));
}

const Values kDefaults = halcyra_test::kDefaultValues;

std::string dir;
std::string path;

void write_file(const void *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) abort();
        p += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

// Loads into globals filled from seed and answers a failure as start-up does.
bool start(int seed, Values *out) {
    fill(seed);
    bool ok = load_settings_file(path.c_str());
    if (!ok) set_default_settings();
    *out = current();
    return ok;
}

void check(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "settings fuzzer: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/halcyra-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir = tmpl;
    path = dir + "/Halcyra settings";
    atexit([] {
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_file(data, size);
    Values a, b;
    bool okA = start(1, &a);
    bool okB = start(2, &b);
    check(okA == okB, "the same file loaded once and failed once");
    if (!okA) {
        check(a == kDefaults && b == kDefaults, "a failed load did not end in the defaults");
        return 0;
    }
    // Two different fillings before the load: equal results mean that every
    // value came from the file.
    check(a == b, "a successful load left a value unset");
    check(a[0] >= 2 && a[0] <= 4, "mode out of range");
    check(a[1] >= 0 && a[1] <= 2, "language out of range");
    // What a save writes for these values loads back to them.
    std::string saved = settings_text();
    write_file(saved.data(), saved.size());
    Values c;
    check(start(3, &c) && c == a, "a saved file did not load back");
    return 0;
}
