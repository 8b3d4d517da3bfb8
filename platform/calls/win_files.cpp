/*
 * Implements the platform's file calls over host files. Resolve checks names and maps them to host
 * paths, files open as FileObject handles, and a folder search is captured whole in a FindObject.
 * Sharing modes hold across processes through one-byte open-file-description read locks placed far
 * past any data. Each handle publishes the rights it uses and denies, and each new open checks the
 * bytes other holders publish, under the file's flock. DeleteFileAt and Copy consult the same
 * bytes. The A variants convert names from the ANSI page, while the W variants first fail with
 * ERROR_CALL_NOT_IMPLEMENTED when layer::WideCallsMissing says so.
 */
#include "platform/calls/win_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calls/devices.h"
#include "platform/calls/family_calls.h"
#include "platform/machine/drive_paths.h"
#include "platform/calls/handles.h"
#include "platform/machine/machine.h"
#include "platform/calls/win_codepage.h"

// Reported by SetFilePointer for any seek that lseek refuses, not only for negative positions.
#define ERROR_NEGATIVE_SEEK 131L

namespace {

namespace fs = std::filesystem;

// Sets the last error as well as answering, so each W entry point can simply return its failure
// value.
bool WideCallsMissing() {
    if (layer::WideCallsMissing()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return true;
    }
    return false;
}

// A null name becomes empty text, which Resolve then rejects with ERROR_PATH_NOT_FOUND.
std::u16string FromAnsi(LPCSTR text) {
    return layer::NarrowToWide(text ? text : "", CP_ACP);
}

std::u16string_view View(LPCWSTR text) {
    return text ? std::u16string_view(text, layer::WideLength(text)) : std::u16string_view();
}

// Characters no name may hold; wildcards are allowed only where a search
// pattern takes them.
bool IsReserved(char16_t c, bool wildcardsAllowed) {
    if (c < 32)
        return true;
    switch (c) {
        case u'<':
        case u'>':
        case u'"':
        case u'|':
            return true;
        case u'*':
        case u'?':
            return !wildcardsAllowed;
        default:
            return false;
    }
}

// A colon is allowed only at index 1, as in "C:\x"; "a:b", for example, is rejected.
bool HasReservedCharacters(std::u16string_view path, bool wildcardsAllowed = false) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsReserved(path[i], wildcardsAllowed))
            return true;
        if (path[i] == u':' && i != 1)
            return true;
    }
    return false;
}

// Host path for a name as a program wrote it, checked as the platform checks
// names: nothing (last error set) for a bad, unplaceable or too long path.
std::optional<fs::path> Resolve(std::u16string_view path, size_t lengthLimit = MAX_PATH) {
    // The checks run in order, so an empty name, reserved characters, an unplaceable path and an
    // overlong path each get their own error.
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (HasReservedCharacters(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    auto host = layer::ToHostPath(path);
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // The limit counts the full drive path and its terminator.
    if (auto full = layer::ToDrivePath(*host); full && full->size() + 1 > lengthLimit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    return host;
}

// A missing name: the file when its folder is there, else the path.
DWORD MissingError(const fs::path& host) {
    std::error_code ec;
    return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Maps errno to platform errors. ENOENT is refined by MissingError, and anything not listed
// becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err, const fs::path& host) {
    switch (err) {
        case ENOENT:
            return MissingError(host);
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ETXTBSY:  // a running program's file, which the platform keeps open too
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// A file with no write bit for anyone reads as read-only. With neither flag set,
// FILE_ATTRIBUTE_NORMAL is returned on its own.
DWORD AttributesOf(mode_t mode) {
    DWORD attributes = 0;
    if (S_ISDIR(mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((mode & 0222) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    // 1601-01-01 to 1970-01-01 in seconds.
    constexpr int64_t kEpochDifference = 11644473600LL;
    // Counts 100 ns ticks. For example, 0 s (the Unix epoch) becomes 116444736000000000, and any
    // earlier time before the 1601 base clamps to 0.
    int64_t ticks = (seconds + kEpochDifference) * 10000000LL + nanoseconds / 100;
    if (ticks < 0)
        ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// ---- sharing ----

// Reserved lock bytes, far beyond any real file's data.
constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 64;
// Offsets from kShareBase, one byte for each right a handle uses or denies.
enum ShareByte { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3, kDeniesDelete = 4 };

// F_OFD_GETLK asks whether a write lock on the byte would conflict. Locks held through this same
// open file description never conflict, so only other handles count. A failed query counts as not
// held.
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

// Read locks let any number of handles publish the same byte, while a probe for a write lock still
// sees them. Being OFD locks, they drop when the descriptor closes, which ends this handle's
// claims.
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

// Checks the other handles' rights against this one's and publishes this
// one's, as one step between processes (the file's flock guards the step).
bool ClaimSharing(int fd, bool reads, bool writes, DWORD share) {
    // The flock on this file serializes check-and-publish among opens of the same file, across
    // processes. It is released at the end whatever the outcome, and an EINTR retries the wait.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Conflicts run both ways: this handle's access against others' denials, and this handle's
    // denials against others' access. For example, an open for reading with share 0 fails if any
    // other handle publishes kReads.
    bool conflict = (reads && HeldByOther(fd, kDeniesRead)) ||
                    (writes && HeldByOther(fd, kDeniesWrite)) ||
                    (!(share & FILE_SHARE_READ) && HeldByOther(fd, kReads)) ||
                    (!(share & FILE_SHARE_WRITE) && HeldByOther(fd, kWrites));
    if (!conflict) {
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
    }
    flock(fd, LOCK_UN);
    return !conflict;
}

// ---- file objects ----

class FileObject : public layer::KernelObject {
  public:
    // Owns fd from here on; OnClose or the destructor closes it.
    FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
    ~FileObject() override { OnClose(); }

    // fd_ is set to -1 under lock_, so later calls fail with ERROR_INVALID_HANDLE rather than
    // touching a descriptor number that has been reused.
    void OnClose() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // Reads until count bytes or end of file. lock_ makes the calls on one handle run one at a
    // time, so each read advances the shared file offset in order.
    BOOL Read(void* buffer, DWORD count, DWORD* done) override {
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

    BOOL Write(const void* buffer, DWORD count, DWORD* done) override {
        *done = 0;
        std::lock_guard<std::mutex> guard(lock_);
        if (fd_ < 0)
            return Fail(ERROR_INVALID_HANDLE);
        if (!(access_ & GENERIC_WRITE))
            return Fail(ERROR_ACCESS_DENIED);
        const auto* at = static_cast<const char*>(buffer);
        while (*done < count) {
            ssize_t n = write(fd_, at + *done, count - *done);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 for a nonzero request is also reported as a write fault.
            if (n <= 0)
                return Fail(n < 0 && (errno == ENOSPC || errno == EDQUOT) ? ERROR_DISK_FULL
                                                                          : ERROR_WRITE_FAULT);
            *done += static_cast<DWORD>(n);
        }
        return TRUE;
    }

    std::optional<struct stat> Stat() {
        std::lock_guard<std::mutex> guard(lock_);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0)
            return std::nullopt;
        return st;
    }

    // Nothing on failure, including a position that would be negative; SetFilePointer reports that
    // as ERROR_NEGATIVE_SEEK.
    std::optional<off_t> Seek(off_t offset, int whence) {
        std::lock_guard<std::mutex> guard(lock_);
        if (fd_ < 0)
            return std::nullopt;
        off_t at = lseek(fd_, offset, whence);
        if (at < 0)
            return std::nullopt;
        return at;
    }

    int Descriptor() {
        std::lock_guard<std::mutex> guard(lock_);
        return fd_;
    }

  private:
    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    std::mutex lock_;
    int fd_;
    DWORD access_;
};

// The steps run in order: checks against the existing file, the open, the sharing claim, and only
// then truncation, so a file whose holders do not share write is never emptied. Dispositions
// outside CREATE_NEW..TRUNCATE_EXISTING, and TRUNCATE_EXISTING without write access, are rejected
// first.
std::shared_ptr<FileObject> OpenFile(const fs::path& host, DWORD access, DWORD share,
                                     DWORD disposition, DWORD attributes) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    bool reads = access & GENERIC_READ;
    bool writes = access & GENERIC_WRITE;

    struct stat st;
    // stat before open lets directories and the read-only attribute get the platform's errors. The
    // fstat after open checks for a directory again, in case the path changed between the two
    // calls.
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

    int flags = O_CLOEXEC | O_NOCTTY;
    if (disposition == CREATE_NEW)
        flags |= O_CREAT | O_EXCL;
    else if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
        flags |= O_CREAT;
    // The mode is used only when the file is created. The new handle still gets the access it
    // asked for, even for a read-only file.
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Readable whenever possible, so that the sharing locks can be taken.
    int fd = open(host.c_str(), flags | ((writes || truncates) ? O_RDWR : O_RDONLY), mode);
    // Falls back to write-only for a file the user may write but not read. Such a handle cannot
    // publish its sharing bytes, as Publish notes.
    if (fd < 0 && errno == EACCES && (writes || truncates))
        fd = open(host.c_str(), flags | O_WRONLY, mode);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return nullptr;
    }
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
    if (truncates && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        SetLastError(ErrorFromErrno(err, host));
        return nullptr;
    }
    // ERROR_ALREADY_EXISTS tells CREATE_ALWAYS and OPEN_ALWAYS callers that an existing file was
    // opened; in every other success case the error is cleared.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return std::make_shared<FileObject>(fd, access);
}

// Device names go to the device table before any path checks, so Resolve never sees them. The
// flags argument reaches OpenFile as its attributes.
HANDLE CreateFileOf(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
    std::string narrow = layer::WideToUtf8(name);
    if (layer::IsDeviceName(narrow))
        return layer::OpenDevice(narrow, access, share, disposition, flags);
    auto host = Resolve(name);
    if (!host)
        return INVALID_HANDLE_VALUE;
    auto file = OpenFile(*host, access, share, disposition, flags);
    if (!file)
        return INVALID_HANDLE_VALUE;
    // The last error that OpenFile set is saved around RegisterHandle, so the caller still sees
    // ERROR_ALREADY_EXISTS.
    DWORD error = GetLastError();
    HANDLE handle = layer::RegisterHandle(std::move(file));
    SetLastError(error);
    return handle;
}

// ---- attributes, folders, deletion ----

DWORD AttributesOfPath(std::u16string_view name) {
    auto host = Resolve(name);
    if (!host)
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // stat follows symbolic links, so a link reports its target's attributes.
    if (stat(host->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, *host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st.st_mode);
}

BOOL MakeFolder(std::u16string_view name) {
    // Room must be left for an 8.3 name inside a new folder.
    auto host = Resolve(name, MAX_PATH - 12);
    if (!host)
        return FALSE;
    // The process umask narrows 0777.
    if (mkdir(host->c_str(), 0777) != 0) {
        int err = errno;
        SetLastError(err == EEXIST                     ? ERROR_ALREADY_EXISTS
                     : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(err, *host));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveFolder(std::u16string_view name) {
    auto host = Resolve(name);
    if (!host)
        return FALSE;
    if (rmdir(host->c_str()) != 0) {
        int err = errno;
        struct stat st;
        // ENOTDIR with the path present means the name is a file, not a missing folder earlier in
        // the path.
        if (err == ENOTDIR && stat(host->c_str(), &st) == 0)
            SetLastError(ERROR_DIRECTORY);  // a file of that name
        else
            SetLastError(err == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(err, *host));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileAt(std::u16string_view name) {
    auto host = Resolve(name);
    if (!host)
        return FALSE;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is unlinked directly and what it points
    // to is never opened.
    if (lstat(host->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, *host));
        return FALSE;
    }
    // The read-only attribute blocks deletion of a regular file, just as it blocks writing in
    // OpenFile.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) {
        // A handle that does not share deletion keeps the file.
        int fd = open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            // The check and the unlink run under the same flock that ClaimSharing takes, so no
            // open can publish a denial in between.
            bool held = HeldByOther(fd, kDeniesDelete);
            int err = 0;
            if (!held && unlink(host->c_str()) != 0)
                err = errno;
            flock(fd, LOCK_UN);
            close(fd);
            if (held) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
            if (err) {
                SetLastError(ErrorFromErrno(err, *host));
                return FALSE;
            }
            return TRUE;
        }
    }
    // Other kinds of entry, and a regular file that could not be opened for the check, are
    // unlinked directly.
    if (unlink(host->c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno, *host));
        return FALSE;
    }
    return TRUE;
}

// ---- search ----

char16_t UpperAscii(char16_t c) {
    // Only ASCII letters fold; every other character compares exactly.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Matches greedily and backs up to the last star on a mismatch, letting it take one more name
// character each time. For example, with "*.TXT" against "a.txt", the star first takes nothing,
// '.' fails on 'a', and then the star takes 'a' and the rest matches case-insensitively. '?'
// matches exactly one character.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    size_t starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// The platform's reading of patterns: a trailing ".*" also matches no
// extension at all, and a trailing "." asks for names without one.
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (Glob(pattern, name))
        return true;
    // For example, "*.*" matches "README" through this case, and "ab." matches "ab" but not
    // "ab.c".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        Glob(pattern.substr(0, pattern.size() - 2), name))
        return true;
    // ".." is left out here, so that pattern matches only the ".." entry literally.
    if (pattern.size() >= 2 && pattern.back() == u'.' && pattern != u".." &&
        name.find(u'.') == std::u16string_view::npos &&
        Glob(pattern.substr(0, pattern.size() - 1), name))
        return true;
    return false;
}

struct FoundEntry {
    std::u16string name;
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME created{}, accessed{}, written{};
};

// Follows links first and falls back to the link itself when the target is gone. Birth time is
// used when the file system reports it; otherwise the write time stands in for creation.
std::optional<FoundEntry> Describe(const fs::path& path, std::u16string name) {
    struct statx sx;
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(AT_FDCWD, path.c_str(), 0, mask, &sx) != 0 &&
        statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
        return std::nullopt;  // gone since the folder was read
    FoundEntry e;
    e.name = std::move(name);
    e.attributes = AttributesOf(sx.stx_mode);
    // Folders report a size of 0.
    e.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    e.created = ToFileTime(born.tv_sec, born.tv_nsec);
    e.accessed = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    e.written = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return e;
}

// Holds a finished listing. Next hands out entries in order under lock_, and the pointers it
// returns stay valid because entries_ never changes after construction.
class FindObject : public layer::KernelObject {
  public:
    explicit FindObject(std::vector<FoundEntry> entries) : entries_(std::move(entries)) {}
    // The next entry, or nothing at the end.
    const FoundEntry* Next() {
        std::lock_guard<std::mutex> guard(lock_);
        return next_ < entries_.size() ? &entries_[next_++] : nullptr;
    }

  private:
    std::mutex lock_;
    std::vector<FoundEntry> entries_;
    size_t next_ = 0;
};

// The listing of a search, or nothing with the last error set.
std::optional<std::vector<FoundEntry>> Search(std::u16string_view wanted) {
    size_t cut = wanted.find_last_of(u"\\/");
    std::u16string_view folder, pattern;
    if (cut != std::u16string_view::npos) {
        folder = wanted.substr(0, cut + 1);
        pattern = wanted.substr(cut + 1);
    } else if (wanted.size() >= 2 && wanted[1] == u':') {
        folder = wanted.substr(0, 2);  // "C:*.txt": the drive's current folder
        pattern = wanted.substr(2);
    } else {
        pattern = wanted;
    }
    if (HasReservedCharacters(pattern, true) || pattern.find(u':') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    // With no folder part, the current folder is searched. The folder is resolved before the
    // pattern is checked for emptiness, so a bad folder reports its own error first.
    std::optional<fs::path> host = Resolve(folder.empty() ? u"." : folder);
    if (!host)
        return std::nullopt;
    // A name ending in a separator, such as "C:\dir\", matches nothing.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_directory(*host, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }

    // Each name is kept twice: its UTF-16 form for matching and reporting, and its host bytes for
    // statx.
    std::vector<std::pair<std::u16string, std::string>> names;  // shown, host
    for (const auto& entry : fs::directory_iterator(*host, ec)) {
        std::string hostName = entry.path().filename().string();
        names.emplace_back(layer::Utf8ToWide(hostName), hostName);
    }
    // Sorts ASCII case-insensitively, putting the shorter name first on a common prefix and using
    // exact order as the final tie-break. For example, "B" sorts before "b", and both before "ba".
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        size_t n = std::min(a.first.size(), b.first.size());
        for (size_t i = 0; i < n; ++i)
            if (UpperAscii(a.first[i]) != UpperAscii(b.first[i]))
                return UpperAscii(a.first[i]) < UpperAscii(b.first[i]);
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size()
                                                : a.first < b.first;
    });
    // A drive's root has no "." or "..".
    auto drivePath = layer::ToDrivePath(*host);
    // A root's drive path, such as "C:\", has three characters. A host folder with no drive path
    // gets both entries, inserted ahead of the sorted names.
    if (!drivePath || drivePath->size() > 3) {
        names.insert(names.begin(), {{u"..", ".."}});
        names.insert(names.begin(), {{u".", "."}});
    }

    std::vector<FoundEntry> found;
    for (auto& [shown, hostName] : names) {
        if (!MatchesPattern(pattern, shown))
            continue;
        if (auto entry = Describe(*host / hostName, std::move(shown)))
            found.push_back(std::move(*entry));
    }
    // With no match, no handle is created and ERROR_FILE_NOT_FOUND is set.
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return found;
}

template <class Data>
void FillCommon(const FoundEntry& e, Data* data) {
    data->dwFileAttributes = e.attributes;
    data->ftCreationTime = e.created;
    data->ftLastAccessTime = e.accessed;
    data->ftLastWriteTime = e.written;
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
    // No short name is ever reported.
    data->cAlternateFileName[0] = 0;
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAW* data) {
    FillCommon(e, data);
    // Names longer than MAX_PATH-1 units are cut so the terminator still fits.
    size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
    std::copy_n(e.name.data(), n, data->cFileName);
    data->cFileName[n] = 0;
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAA* data) {
    FillCommon(e, data);
    // Characters the ANSI page cannot hold become "?", and the cut is made by bytes, which may
    // split a double-byte character.
    std::string name = layer::WideToNarrow(e.name, CP_ACP);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.data(), n, data->cFileName);
    data->cFileName[n] = 0;
}

template <class Data>
HANDLE FindFirst(std::u16string_view wanted, Data* data) {
    auto entries = Search(wanted);
    if (!entries)
        return INVALID_HANDLE_VALUE;
    auto find = std::make_shared<FindObject>(std::move(*entries));
    // Search never returns an empty list, so this first Next always yields an entry, filled before
    // the handle is registered.
    Fill(*find->Next(), data);
    HANDLE handle = layer::RegisterHandle(std::move(find));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

template <class Data>
BOOL FindNext(HANDLE handle, Data* data) {
    // Only a FindObject is accepted, so a file handle gives ERROR_INVALID_HANDLE.
    auto find = layer::LookupHandleAs<FindObject>(handle);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const FoundEntry* e = find->Next();
    if (!e) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(*e, data);
    return TRUE;
}

// ---- copying ----

// The copy is written to a new file beside the target and renamed over it
// only when complete, so a failed or interrupted copy never leaves a
// truncated file under the target's name (at worst a temporary file beside
// it). An existing target is claimed first as an overwrite would claim it:
// one held open by another handle, a running program's file or a read-only
// file stays as it is.
BOOL Copy(std::u16string_view from, std::u16string_view to, BOOL failIfExists) {
    auto source = Resolve(from);
    if (!source)
        return FALSE;
    auto target = Resolve(to);
    if (!target)
        return FALSE;
    // The source is opened sharing only read, so another handle writing it makes the copy fail
    // with a sharing violation.
    auto in = OpenFile(*source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (!in)
        return FALSE;
    std::shared_ptr<FileObject> replaced;
    struct stat existing;
    if (stat(target->c_str(), &existing) == 0) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        // Opening for write with share 0 fails if another handle reads, writes or denies writing
        // the target, or if the target is read-only or a running program's file. The handle stays
        // open until the function returns.
        replaced = OpenFile(*target, GENERIC_WRITE, 0, OPEN_EXISTING, 0);
        if (!replaced)
            return FALSE;
        // Renaming over the target removes it, so a handle that denies deletion blocks the copy,
        // as it blocks DeleteFile.
        if (HeldByOther(replaced->Descriptor(), kDeniesDelete)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    } else if (errno != ENOENT) {
        SetLastError(ErrorFromErrno(errno, *target));
        return FALSE;
    }

    // The temporary file sits in the target's folder, so the final rename stays on one file
    // system.
    std::string temporary = (target->parent_path() / ".kcopy-XXXXXX").string();
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno, *target));
        return FALSE;
    }
    auto out = std::make_shared<FileObject>(fd, GENERIC_WRITE);
    // Unlinks the temporary file but keeps the error that caused the failure.
    auto fail = [&temporary]() {
        DWORD error = GetLastError();
        unlink(temporary.c_str());
        SetLastError(error);
        return FALSE;
    };
    std::vector<char> buffer(64 * 1024);
    while (true) {
        DWORD got = 0, put = 0;
        if (!in->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return fail();
        if (got == 0)
            break;
        if (!out->Write(buffer.data(), got, &put))
            return fail();
    }
    // Copies the permission bits and the modification time, leaving the access time as it is
    // (UTIME_OMIT). Failures at this step are ignored.
    if (auto st = in->Stat()) {
        (void)fchmod(fd, st->st_mode & 07777);
        struct timespec times[2] = {{0, UTIME_OMIT}, st->st_mtim};
        (void)futimens(fd, times);
    }
    // The temporary file is closed before the rename, and fd is not used after this.
    out->OnClose();
    // With failIfExists, RENAME_NOREPLACE closes the gap between the earlier stat and the rename,
    // so a target created in between gives ERROR_FILE_EXISTS.
    int rc = failIfExists ? renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target->c_str(),
                                      RENAME_NOREPLACE)
                          : rename(temporary.c_str(), target->c_str());
    if (rc != 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, *target));
        return fail();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

namespace layer {

// Returns -1 when the handle does not name a FileObject, or once that file is closed.
int FileDescriptor(HANDLE file) {
    auto object = LookupHandleAs<FileObject>(file);
    return object ? object->Descriptor() : -1;
}

}  // namespace layer

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (WideCallsMissing())
        return INVALID_FILE_ATTRIBUTES;
    return AttributesOfPath(View(fileName));
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    return AttributesOfPath(FromAnsi(fileName));
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (WideCallsMissing())
        return FALSE;
    return MakeFolder(View(pathName));
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    return MakeFolder(FromAnsi(pathName));
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    if (WideCallsMissing())
        return FALSE;
    return RemoveFolder(View(pathName));
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    return RemoveFolder(FromAnsi(pathName));
}

BOOL DeleteFileW(LPCWSTR fileName) {
    if (WideCallsMissing())
        return FALSE;
    return DeleteFileAt(View(fileName));
}

BOOL DeleteFileA(LPCSTR fileName) {
    return DeleteFileAt(FromAnsi(fileName));
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (WideCallsMissing())
        return INVALID_HANDLE_VALUE;
    return CreateFileOf(View(fileName), desiredAccess, shareMode, creationDisposition,
                        flagsAndAttributes);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    // Device names are plain ASCII and go to the device table as written.
    if (fileName && layer::IsDeviceName(fileName))
        return layer::OpenDevice(fileName, desiredAccess, shareMode, creationDisposition,
                                 flagsAndAttributes);
    return CreateFileOf(FromAnsi(fileName), desiredAccess, shareMode, creationDisposition,
                        flagsAndAttributes);
}

// Dispatches through KernelObject::Read, so files and serial ports share this entry point.
// *bytesRead is written on every path, and is zero for an unknown handle.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    DWORD done = 0;
    auto object = layer::LookupHandle(file);
    BOOL ok = FALSE;
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    else
        ok = object->Read(buffer, bytesToRead, &done);
    if (bytesRead)
        *bytesRead = done;
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED) {
    DWORD done = 0;
    auto object = layer::LookupHandle(file);
    BOOL ok = FALSE;
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    else
        ok = object->Write(buffer, bytesToWrite, &done);
    if (bytesWritten)
        *bytesWritten = done;
    return ok;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    auto object = layer::LookupHandleAs<FileObject>(file);
    // Any failure of the lookup or of fstat is reported as ERROR_INVALID_HANDLE.
    auto st = object ? object->Stat() : std::nullopt;
    if (!st) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st->st_size);
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    // A size whose low part looks like the failure value is told apart by the
    // last error, as on the platform.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    auto object = layer::LookupHandleAs<FileObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With distanceHigh, the two halves form one signed 64-bit offset; for example, a high half of
    // -1 and a low half of 0xFFFFFFF0 give -16. Without it, distance is a signed 32-bit move.
    int64_t offset = distanceHigh
                         ? static_cast<int64_t>(
                               (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance))
                         : static_cast<int64_t>(distance);
    int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                 : moveMethod == FILE_END     ? SEEK_END
                                              : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    auto at = object->Seek(static_cast<off_t>(offset), whence);
    if (!at) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    uint64_t position = static_cast<uint64_t>(*at);
    // The new position's high half is written back through the same pointer.
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(position >> 32);
    // Cleared so that a position whose low half equals INVALID_SET_FILE_POINTER can be told apart,
    // as in GetFileSize.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    if (WideCallsMissing())
        return INVALID_HANDLE_VALUE;
    return FindFirst(View(fileName), findData);
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    return FindFirst(FromAnsi(fileName), findData);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    if (WideCallsMissing())
        return FALSE;
    return FindNext(findFile, findData);
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    return FindNext(findFile, findData);
}

BOOL FindClose(HANDLE findFile) {
    // The handle is checked as a search handle first, so FindClose cannot release a file or port
    // handle.
    if (!layer::LookupHandleAs<FindObject>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return layer::ReleaseHandle(findFile) ? TRUE : FALSE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    if (WideCallsMissing())
        return FALSE;
    return Copy(View(existingFileName), View(newFileName), failIfExists);
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    return Copy(FromAnsi(existingFileName), FromAnsi(newFileName), failIfExists);
}
