// Files for tests and benchmarks: a file's whole text read or written, how
// often a text says something, a directory under /tmp for the length of a
// scope, and a private directory tree under /tmp for a session.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace halcyra_test {

// The whole of a file, byte for byte; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces a file's contents with text, byte for byte; false when it cannot.
inline bool write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

// How many times what starts in text (overlapping ones included).
inline int count_occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A directory below dir (not made) whose path is exactly length characters,
// in parts of at most 200.
inline std::filesystem::path deep_directory(const std::filesystem::path &dir, size_t length) {
    std::string s = dir.string();
    size_t rest = length - s.size();
    size_t parts = (rest + 200) / 201;
    for (size_t i = 0; i < parts; i++) {
        size_t part = rest / parts + (i < rest % parts ? 1 : 0);
        // Appended in two steps: a literal before a temporary string makes
        // g++ 12 warn (-Wrestrict) from inside libstdc++ when optimising.
        s += '/';
        s.append(part - 1, 'd');
    }
    return s;
}

// A new directory /tmp/NAME-XXXXXX (mode 0700) with the given
// subdirectories; one named "runtime" is the session's XDG_RUNTIME_DIR and
// gets mode 0700. Its path, or "" with *why said.
inline std::string make_session_tree(const std::string &name, std::initializer_list<const char *> subdirs,
                                     std::string *why) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        *why = "mkdtemp failed";
        return "";
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char *sub : subdirs) {
        fs::create_directories(tmpl + "/" + sub, ec);
        if (!ec && std::string(sub) == "runtime") fs::permissions(tmpl + "/" + sub, fs::perms::owner_all, ec);
        if (ec) {
            *why = "cannot make the session's directories";
            fs::remove_all(tmpl, ec);
            return "";
        }
    }
    return tmpl;
}

// A new directory /tmp/NAME-XXXXXX, removed with all it holds when the scope
// ends; path is "" when it could not be made.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &name = "halcyra-test") {
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

}  // namespace halcyra_test
