// BFile over a POSIX file descriptor.
#include "File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/StorageInternal.h"

namespace {

// Reads errno, so call it straight after the call that failed, before anything else can change it.
status_t last_error() { return platform::status_from_errno(errno); }

}  // namespace

BFile::BFile() : fStatus(B_NO_INIT) {}

// A constructor returns nothing, so a failed open shows only through InitCheck and the results of
// later calls.
BFile::BFile(const char *path, uint32 openMode) : fStatus(B_NO_INIT) { SetTo(path, openMode); }

BFile::~BFile() { Unset(); }

// Closes the file held before, even if the new open then fails. The outcome is kept in fStatus,
// which the other calls return while no file is open.
status_t BFile::SetTo(const char *path, uint32 openMode) {
    Unset();
    if (!path || !path[0]) return fStatus = B_BAD_VALUE;
    int flags = O_CLOEXEC;
    // The low two bits choose the access mode; a value that matches none of the three is refused
    // before anything is opened.
    switch (openMode & 0x3) {
        case B_READ_ONLY: flags |= O_RDONLY; break;
        case B_WRITE_ONLY: flags |= O_WRONLY; break;
        case B_READ_WRITE: flags |= O_RDWR; break;
        default: return fStatus = B_BAD_VALUE;
    }
    if (openMode & B_CREATE_FILE) flags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT, so this flag creates the file even
    // without B_CREATE_FILE.
    if (openMode & B_FAIL_IF_EXISTS) flags |= O_CREAT | O_EXCL;
    if (openMode & B_ERASE_FILE) flags |= O_TRUNC;
    if (openMode & B_OPEN_AT_END) flags |= O_APPEND;
    int fd;
    // O_NONBLOCK so that the open itself never waits (a FIFO with nobody at
    // the other end); it is cleared again once the file is open.
    do {
        fd = open(path, flags | O_NONBLOCK, 0666);  // the process's umask applies
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fStatus = last_error();
    struct stat st;
    status_t err = B_OK;
    // Opening a directory for reading succeeds, so directories have to be turned away here.
    if (fstat(fd, &st) != 0)
        err = last_error();
    else if (S_ISDIR(st.st_mode))
        err = B_IS_A_DIRECTORY;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = last_error();
    // fFd does not own the descriptor yet, so Unset would not close it.
    if (err != B_OK) {
        close(fd);
        return fStatus = err;
    }
    fFd = fd;
    fMode = openMode;
    return fStatus = B_OK;
}

void BFile::Unset() {
    if (fFd >= 0) close(fFd);
    // With -1 here a second Unset closes nothing; the old number may by then belong to another
    // open file.
    fFd = -1;
    fMode = 0;
    fStatus = B_NO_INIT;
}

status_t BFile::InitCheck() const { return fStatus; }

bool BFile::IsReadable() const {
    uint32 access = fMode & 0x3;
    return fFd >= 0 && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const {
    uint32 access = fMode & 0x3;
    return fFd >= 0 && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

// Makes one successful read at most, so it may return fewer bytes than asked, and 0 at the end of
// the file.
ssize_t BFile::Read(void *buffer, size_t size) {
    if (fFd < 0) return fStatus;
    if (!buffer && size) return B_BAD_VALUE;
    ssize_t n;
    do {
        n = read(fFd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? last_error() : n;
}

// pread leaves the file offset alone, so Read and Position carry on as if this call had not
// happened.
ssize_t BFile::ReadAt(off_t position, void *buffer, size_t size) {
    if (fFd < 0) return fStatus;
    if (position < 0 || (!buffer && size)) return B_BAD_VALUE;
    ssize_t n;
    do {
        n = pread(fFd, buffer, size, position);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? last_error() : n;
}

// Unlike Read, goes on after a short write until all bytes are written or an error comes.
ssize_t BFile::Write(const void *buffer, size_t size) {
    if (fFd < 0) return fStatus;
    if (!buffer && size) return B_BAD_VALUE;
    const char *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fFd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already written win over the error: if 60 of 100 go out and the next write
            // fails, the caller gets 60 and must compare it with size.
            return done ? (ssize_t)done : last_error();
        }
        done += n;
    }
    return done;
}

ssize_t BFile::WriteAt(off_t position, const void *buffer, size_t size) {
    if (fFd < 0) return fStatus;
    if (position < 0 || (!buffer && size)) return B_BAD_VALUE;
    const char *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < size) {
        // A resumed write moves along with done: from position 1000 with 60 bytes written, it goes
        // on at 1060.
        ssize_t n = pwrite(fFd, p + done, size - done, position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? (ssize_t)done : last_error();
        }
        done += n;
    }
    return done;
}

// Returns the new offset from the start of the file, whichever mode was used.
off_t BFile::Seek(off_t position, uint32 seekMode) {
    if (fFd < 0) return fStatus;
    int whence;
    switch (seekMode) {
        case SEEK_SET: whence = SEEK_SET; break;
        case SEEK_CUR: whence = SEEK_CUR; break;
        case SEEK_END: whence = SEEK_END; break;
        default: return B_BAD_VALUE;
    }
    off_t r = lseek(fFd, position, whence);
    return r < 0 ? last_error() : r;
}

off_t BFile::Position() const {
    if (fFd < 0) return fStatus;
    // Moving by 0 from the current place changes nothing and returns the offset.
    off_t r = lseek(fFd, 0, SEEK_CUR);
    return r < 0 ? last_error() : r;
}

status_t BFile::GetSize(off_t *size) const {
    if (fFd < 0) return fStatus;
    if (!size) return B_BAD_VALUE;
    struct stat st;
    if (fstat(fFd, &st) != 0) return last_error();
    *size = st.st_size;
    return B_OK;
}

status_t BFile::SetSize(off_t size) {
    if (fFd < 0) return fStatus;
    if (size < 0) return B_BAD_VALUE;
    // Growing the file fills the new part with zeros; the file offset stays where it was, even
    // beyond a shortened end.
    return ftruncate(fFd, size) == 0 ? B_OK : last_error();
}

status_t BFile::Sync() {
    if (fFd < 0) return fStatus;
    return fsync(fFd) == 0 ? B_OK : last_error();
}

status_t BFile::GetStat(struct stat *st) const {
    if (fFd < 0) return fStatus;
    if (!st) return B_BAD_VALUE;
    return fstat(fFd, st) == 0 ? B_OK : last_error();
}

status_t BFile::SetPermissions(mode_t permissions) {
    if (fFd < 0) return fStatus;
    // The mask drops file type bits, so a whole st_mode can be passed: 0100644 becomes 0644.
    return fchmod(fFd, permissions & 07777) == 0 ? B_OK : last_error();
}

status_t BFile::SetOwner(uid_t owner) {
    if (fFd < 0) return fStatus;
    // An id of -1 tells fchown to leave the group as it is; SetGroup does the same for the owner.
    return fchown(fFd, owner, (gid_t)-1) == 0 ? B_OK : last_error();
}

status_t BFile::SetGroup(gid_t group) {
    if (fFd < 0) return fStatus;
    return fchown(fFd, (uid_t)-1, group) == 0 ? B_OK : last_error();
}
