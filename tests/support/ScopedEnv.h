// A variable of the test process's environment, set (or unset, for a NULL
// value) for as long as the object lives, and put back as it was after.
#pragma once

#include <cstdlib>
#include <string>

namespace halcyra_test {

class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : fName(name) {
        if (const char *old = std::getenv(name)) fOld = old, fHad = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (fHad)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string fName, fOld;
    bool fHad = false;
};

}  // namespace halcyra_test
