// BFile: a file opened with the kit's open modes; closed by the destructor.
//
// Opening never waits: a FIFO without a writer, or a device that would block
// in open(), is opened (or refused) at once. Reads and writes afterwards
// block as usual.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include "StorageDefs.h"

enum {
    B_READ_ONLY = 0x0000,
    B_WRITE_ONLY = 0x0001,
    B_READ_WRITE = 0x0002,
    B_FAIL_IF_EXISTS = 0x0100,
    B_CREATE_FILE = 0x0200,
    B_ERASE_FILE = 0x0400,
    B_OPEN_AT_END = 0x0800,
};

class BFile {
public:
    BFile();
    BFile(const char *path, uint32 openMode);
    ~BFile();
    BFile(const BFile &) = delete;
    BFile &operator=(const BFile &) = delete;

    status_t SetTo(const char *path, uint32 openMode);
    void Unset();
    status_t InitCheck() const;
    bool IsReadable() const;
    bool IsWritable() const;

    // Return the byte count, or a negative error code.
    ssize_t Read(void *buffer, size_t size);
    ssize_t ReadAt(off_t position, void *buffer, size_t size);
    ssize_t Write(const void *buffer, size_t size);
    ssize_t WriteAt(off_t position, const void *buffer, size_t size);
    off_t Seek(off_t position, uint32 seekMode);
    off_t Position() const;
    status_t GetSize(off_t *size) const;
    status_t SetSize(off_t size);
    status_t Sync();  // fsync

    // What the open file is (fstat), and its permissions and owner.
    status_t GetStat(struct stat *st) const;
    status_t SetPermissions(mode_t permissions);  // the low twelve bits
    status_t SetOwner(uid_t owner);
    status_t SetGroup(gid_t group);

private:
    int fFd = -1;
    uint32 fMode = 0;
    status_t fStatus;
};
