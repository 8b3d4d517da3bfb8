/*
 * Emulates the platform's file sharing modes with open-file-description locks. Each handle
 * read-locks one reserved byte for each access it takes and for each kind of sharing it refuses,
 * and a later open probes those bytes for locks held by other descriptions. ClaimSharing does the
 * probe and the publishing while SharingStep holds a whole-file flock, so two opens cannot both
 * pass the check before either publishes. DeletionRefused probes the deny-delete byte.
 */
#include "platform/calls/file_sharing.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <limits>

#include "platform/calls/win_files.h"

namespace layer::files {

namespace {

// Reserved lock bytes, far beyond any real file's data.
constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 64;
// Offsets from kShareBase, one byte each, all within the 64 reserved bytes.
enum ShareByte { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3, kDeniesDelete = 4 };

// Probes with a write lock, which any read lock conflicts with. F_OFD_GETLK ignores locks of fd's
// own description, so only other handles count. A failed probe reports the byte as free.
bool HeldByOther(int fd, ShareByte byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBase + byte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

// A read lock, so any number of handles can publish the same byte at once.
void Publish(int fd, ShareByte byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBase + byte;
    lock.l_len = 1;
    // Fails only on a descriptor that cannot be read (a write-only file to a
    // user without read permission); such a handle then shares everything.
    (void)fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

// Waits until no other description holds the whole-file flock, and retries when a signal
// interrupts the wait.
SharingStep::SharingStep(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

SharingStep::~SharingStep() {
    flock(fd_, LOCK_UN);
}

// Refuses when another handle denies an access this one takes, or holds an access this one will
// not share. For example, an open for reading with share 0 fails once any other handle has
// published kWrites. Delete sharing is published here but is never checked.
bool ClaimSharing(int fd, bool reads, bool writes, DWORD share) {
    SharingStep guard(fd);
    bool conflict = (reads && HeldByOther(fd, kDeniesRead)) ||
                    (writes && HeldByOther(fd, kDeniesWrite)) ||
                    (!(share & FILE_SHARE_READ) && HeldByOther(fd, kReads)) ||
                    (!(share & FILE_SHARE_WRITE) && HeldByOther(fd, kWrites));
    if (conflict)
        return false;
    if (reads)
        Publish(fd, kReads);
    if (writes)
        Publish(fd, kWrites);
    if (!(share & FILE_SHARE_READ))
        Publish(fd, kDeniesRead);
    if (!(share & FILE_SHARE_WRITE))
        Publish(fd, kDeniesWrite);
    if (!(share & FILE_SHARE_DELETE))
        Publish(fd, kDeniesDelete);
    return true;
}

bool DeletionRefused(int fd) {
    return HeldByOther(fd, kDeniesDelete);
}

}  // namespace layer::files
