// BPath: a path name. Append joins with one "/" and does not normalise.
#pragma once
#include <string>
#include "StorageDefs.h"

class BPath {
public:
    BPath();
    BPath(const char *path, const char *leaf = nullptr);
    BPath(const BPath &other);
    BPath &operator=(const BPath &other);
    ~BPath();

    status_t InitCheck() const;
    status_t SetTo(const char *path, const char *leaf = nullptr);
    status_t Append(const char *path);
    void Unset();
    const char *Path() const;  // NULL when not initialised
    const char *Leaf() const;

private:
    std::string fPath;
    status_t fStatus;
};
