// BPath: a path name kept as given; Append joins with one "/".
#include "Path.h"

namespace {

// Leaves the string untouched on error; an empty leaf succeeds and adds nothing.
status_t join(std::string *path, const char *leaf) {
    if (!leaf) return B_BAD_VALUE;
    if (leaf[0] == '/') return B_BAD_VALUE;  // only relative parts can be appended
    if (leaf[0] == '\0') return B_OK;
    // "/a" with "b" gives "/a/b", while "/" with "b" gives "/b".
    if (path->empty() || path->back() != '/') path->push_back('/');
    path->append(leaf);
    return B_OK;
}

}  // namespace

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const char *path, const char *leaf) : fStatus(B_NO_INIT) { SetTo(path, leaf); }

BPath::BPath(const BPath &other) = default;

BPath &BPath::operator=(const BPath &other) = default;

BPath::~BPath() = default;

status_t BPath::InitCheck() const { return fStatus; }

// A failure leaves the object without a path, and its code stays in fStatus for InitCheck and
// later Append calls.
status_t BPath::SetTo(const char *path, const char *leaf) {
    Unset();
    if (!path || !path[0]) return fStatus = B_BAD_VALUE;
    std::string p = path;
    if (leaf) {
        if (status_t err = join(&p, leaf); err != B_OK) return fStatus = err;
    }
    // The limit counts the terminating null, so the longest accepted path is one byte shorter.
    if (p.size() >= B_PATH_NAME_LENGTH) return fStatus = B_NAME_TOO_LONG;
    fPath = std::move(p);
    return fStatus = B_OK;
}

// Works on a copy, so a bad or overlong part leaves the old path and its B_OK status in place.
status_t BPath::Append(const char *path) {
    if (fStatus != B_OK) return fStatus;
    std::string p = fPath;
    if (status_t err = join(&p, path); err != B_OK) return err;
    if (p.size() >= B_PATH_NAME_LENGTH) return B_NAME_TOO_LONG;
    fPath = std::move(p);
    return B_OK;
}

void BPath::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}

const char *BPath::Path() const { return fStatus == B_OK ? fPath.c_str() : nullptr; }

// The pointer leads into fPath and holds only until the path changes. "/a/b" gives "b", and a
// trailing slash gives an empty string.
const char *BPath::Leaf() const {
    if (fStatus != B_OK) return nullptr;
    size_t slash = fPath.rfind('/');
    return slash == std::string::npos ? fPath.c_str() : fPath.c_str() + slash + 1;
}
