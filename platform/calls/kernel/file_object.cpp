// Implements file_object.h.
#include "platform/calls/kernel/file_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/calls/kernel/file_paths.h"
#include "platform/calls/kernel/file_sharing.h"
#include "platform/calls/kernel/win_files.h"

namespace layer::files {

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// Closing through the destructor too; since OnClose sets fd_ to -1, a second call closes nothing.
FileObject::~FileObject() {
    OnClose();
}

void FileObject::OnClose() {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// Short reads are retried until count bytes are in or the file ends, and EINTR is retried; e.g.
// asking 100 bytes with 40 left gives TRUE with *done 40. Access is checked against the rights
// given at opening.
BOOL FileObject::Read(void* buffer, DWORD count, DWORD* done) {
    *done = 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_READ))
        return Fail(ERROR_ACCESS_DENIED);
    auto* at = static_cast<char*>(buffer);
    while (*done < count) {
        ssize_t n = read(fd_, at + *done, count - *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(ERROR_READ_FAULT);
        if (n == 0)
            break;  // end of file: success with fewer bytes
        *done += static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL FileObject::Write(const void* buffer, DWORD count, DWORD* done) {
    *done = 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(access_ & GENERIC_WRITE))
        return Fail(ERROR_ACCESS_DENIED);
    const auto* at = static_cast<const char*>(buffer);
    // A zero-byte write also fails; *done keeps the bytes written before a failure. ENOSPC and
    // EDQUOT become ERROR_DISK_FULL, any other failure ERROR_WRITE_FAULT.
    while (*done < count) {
        ssize_t n = write(fd_, at + *done, count - *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(n < 0 && (errno == ENOSPC || errno == EDQUOT) ? ERROR_DISK_FULL
                                                                      : ERROR_WRITE_FAULT);
        *done += static_cast<DWORD>(n);
    }
    return TRUE;
}

std::optional<struct stat> FileObject::Stat() {
    std::lock_guard<std::mutex> guard(lock_);
    struct stat st;
    // Nullopt once closed or when fstat fails.
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return std::nullopt;
    return st;
}

int FileObject::Descriptor() {
    std::lock_guard<std::mutex> guard(lock_);
    return fd_;
}

std::shared_ptr<FileObject> OpenFile(const std::filesystem::path& host, DWORD access, DWORD share,
                                     DWORD disposition, DWORD attributes) {
    // The range test takes CREATE_NEW through TRUNCATE_EXISTING as consecutive values; truncating
    // without write access is refused as a parameter error.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    bool reads = access & GENERIC_READ;
    bool writes = access & GENERIC_WRITE;

    struct stat st;
    // Whether the file existed before opening decides the errors below and ERROR_ALREADY_EXISTS at
    // the end.
    bool existed = stat(host.c_str(), &st) == 0;
    if (existed) {
        if (S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return nullptr;
        }
        // The read-only attribute holds even for root.
        if ((writes || truncates) && (st.st_mode & 0222) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }

    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    int flags = O_CLOEXEC | O_NOCTTY;
    if (disposition == CREATE_NEW)
        flags |= O_CREAT | O_EXCL;
    else if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
        flags |= O_CREAT;
    // The mode matters only when the file is created, and the umask still applies.
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Readable whenever possible, so that the sharing locks can be taken.
    int fd = open(host.c_str(), flags | ((writes || truncates) ? O_RDWR : O_RDONLY), mode);
    // When read-write is refused, write-only is tried, at the cost of the sharing locks that need
    // reading.
    if (fd < 0 && errno == EACCES && (writes || truncates))
        fd = open(host.c_str(), flags | O_WRONLY, mode);
    if (fd < 0) {
        SetLastError(ErrorOf(errno, host));
        return nullptr;
    }
    // Checked again on the open descriptor, since the path may have changed since the stat.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Overwriting changes the file as writing does, so it needs the same right.
    if (!ClaimSharing(fd, reads, writes || (truncates && existed), share)) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    // Truncation comes after the sharing claim, so a refused open leaves the contents intact.
    if (truncates && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        SetLastError(ErrorOf(err, host));
        return nullptr;
    }
    // CREATE_ALWAYS or OPEN_ALWAYS on a file that existed succeeds with ERROR_ALREADY_EXISTS as
    // the last error, as CreateFile does; every other success clears it.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return std::make_shared<FileObject>(fd, access);
}

}  // namespace layer::files
