// Loading the settings file: a saved file, and comment-only files of 1, 10
// and 100 MB, which load (and fail) in the time of their first megabyte.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/Settings.h"
#include "engine/KeyColors.h"

namespace fs = std::filesystem;

namespace {

// A file of its own in a temporary directory, removed at the end.
class TempFile {
public:
    explicit TempFile(const std::string &content, size_t repeat = 1) {
        char tmpl[] = "/tmp/halcyra-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
        path_ = dir_ / "Halcyra settings";
        std::ofstream out(path_, std::ios::binary);
        for (size_t i = 0; i < repeat; i++) out << content;
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const char *Path() const { return path_.c_str(); }

private:
    fs::path dir_, path_;
};

void BM_LoadSavedFile(benchmark::State &state) {
    set_default_settings();
    TempFile file(settings_text());
    for (auto _ : state) benchmark::DoNotOptimize(load_settings_file(file.Path()));
}
BENCHMARK(BM_LoadSavedFile);

// Lines "#\n", state.range(0) MB of them.
void BM_LoadCommentOnlyFile(benchmark::State &state) {
    std::string lines;
    for (size_t i = 0; i < (1u << 19); i++) lines += "#\n";
    TempFile file(lines, static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(load_settings_file(file.Path()));
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_LoadCommentOnlyFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
