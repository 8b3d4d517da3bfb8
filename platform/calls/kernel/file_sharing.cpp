// Implements file_sharing.h.
#include "platform/calls/kernel/file_sharing.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <limits>

#include "platform/calls/kernel/win_files.h"

namespace layer::files {

namespace {

// Reserved lock bytes, far beyond any real file's data.
constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 64;
enum ShareByte { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3, kDeniesDelete = 4 };

// Bytes as a bit set (1 << ShareByte), so that neighbouring bytes go to the
// kernel as one range: one call instead of one a byte, the same locks.
using ShareBytes = unsigned;

template <class Range>
bool EachRange(ShareBytes bytes, Range range) {
    for (int first = 0; first < 5; ++first) {
        if (!(bytes & (1u << first)))
            continue;
        int last = first;
        while (last + 1 < 5 && (bytes & (1u << (last + 1))))
            ++last;
        if (range(first, last - first + 1))
            return true;
        first = last;
    }
    return false;
}

// True when another handle holds any of `bytes`.
bool HeldByOther(int fd, ShareBytes bytes) {
    return EachRange(bytes, [fd](int first, int count) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kShareBase + first;
        lock.l_len = count;
        if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
            return false;
        return lock.l_type != F_UNLCK;
    });
}

void Publish(int fd, ShareBytes bytes) {
    (void)EachRange(bytes, [fd](int first, int count) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kShareBase + first;
        lock.l_len = count;
        // Fails only on a descriptor that cannot be read (a write-only file
        // to a user without read permission); such a handle then shares
        // everything.
        (void)fcntl(fd, F_OFD_SETLK, &lock);
        return false;
    });
}

constexpr ShareBytes Bit(ShareByte byte) {
    return 1u << byte;
}

}  // namespace

SharingStep::SharingStep(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

SharingStep::~SharingStep() {
    flock(fd_, LOCK_UN);
}

bool ClaimSharing(int fd, bool reads, bool writes, DWORD share) {
    // Refused when another handle denies what this one does, or does what
    // this one denies.
    ShareBytes conflicts = (reads ? Bit(kDeniesRead) : 0) | (writes ? Bit(kDeniesWrite) : 0) |
                           (!(share & FILE_SHARE_READ) ? Bit(kReads) : 0) |
                           (!(share & FILE_SHARE_WRITE) ? Bit(kWrites) : 0);
    ShareBytes published = (reads ? Bit(kReads) : 0) | (writes ? Bit(kWrites) : 0) |
                           (!(share & FILE_SHARE_READ) ? Bit(kDeniesRead) : 0) |
                           (!(share & FILE_SHARE_WRITE) ? Bit(kDeniesWrite) : 0) |
                           (!(share & FILE_SHARE_DELETE) ? Bit(kDeniesDelete) : 0);
    SharingStep guard(fd);
    if (HeldByOther(fd, conflicts))
        return false;
    Publish(fd, published);
    return true;
}

bool DeletionRefused(int fd) {
    return HeldByOther(fd, Bit(kDeniesDelete));
}

}  // namespace layer::files
