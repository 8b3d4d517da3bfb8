// Implements win_file_copy.h.
#include "platform/calls/kernel/win_file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/calls/kernel/file_object.h"
#include "platform/calls/kernel/file_paths.h"
#include "platform/calls/kernel/file_sharing.h"
#include "platform/linux/unique_fd.h"

using namespace layer::files;

namespace {

// Copies what `in` holds from its position on to `out`. A regular file's
// bytes go from file to file inside the kernel (copy_file_range), without
// passing through this process; what that cannot copy (another file system
// that refuses it, a file whose size says nothing, such as those of /proc)
// and whatever the file grew by meanwhile is read and written until the end.
bool CopyContent(FileObject& in, FileObject& out) {
    int from = in.Descriptor();
    int to = out.Descriptor();
    struct stat st;
    if (from >= 0 && to >= 0 && fstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        off_t left = st.st_size;
        while (left > 0) {
            ssize_t n = copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && left == st.st_size &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                break;  // not offered here: read and write below
            if (n < 0) {
                SetLastError(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL
                                                                : ERROR_WRITE_FAULT);
                return false;
            }
            if (n == 0)
                break;  // shorter than it said: the rest, if any, below
            left -= n;
        }
    }
    std::vector<char> buffer(64 * 1024);
    while (true) {
        DWORD got = 0, put = 0;
        if (!in.Read(buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return false;
        if (got == 0)
            return true;
        if (!out.Write(buffer.data(), got, &put))
            return false;
    }
}

constexpr char kTemporaryPrefix[] = ".kcopy-";

// Removes the temporary files that copies killed half-way left in `folder`.
// A live copier holds a lock on its temporary file for as long as it writes
// it, so only abandoned ones can be locked here; each is removed while the
// lock is held. Done by the first copy of a process into a folder: a later
// run of the copier clears what an earlier one left.
void RemoveAbandonedTemporaries(const std::string& folder) {
    struct Cleared {
        std::mutex lock;
        std::set<std::string> folders;
    };
    static layer::Lasting<Cleared> cleared;
    {
        std::lock_guard<std::mutex> guard(cleared->lock);
        if (!cleared->folders.insert(folder).second)
            return;
    }
    layer::UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return;  // the copy itself says what is wrong with the folder
    DIR* dir = fdopendir(dup(dirFd.get()));
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(kTemporaryPrefix, 0) == 0 && name.size() == sizeof kTemporaryPrefix - 1 + 6)
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        layer::UniqueFd file(
            openat(dirFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // a copier is writing it
        (void)unlinkat(dirFd.get(), name.c_str(), 0);
    }
}

// Makes the copy's temporary file in `folder`, locked for as long as the
// returned descriptor (or a duplicate of it) stays open. The lock is taken
// after the name exists, so another copier's clean-up may remove the file
// in between: then the name no longer leads to it, and another is made.
int MakeLockedTemporary(const std::string& folder, std::string* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *path = folder + "/" + kTemporaryPrefix + "XXXXXX";
        int fd = mkostemp(path->data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat mine, named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0 && stat(path->c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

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
        replaced = OpenFile(*target, GENERIC_WRITE, 0, OPEN_EXISTING, 0);
        if (!replaced)
            return FALSE;
        if (DeletionRefused(replaced->Descriptor())) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    } else if (errno != ENOENT) {
        SetLastError(ErrorOf(errno, *target));
        return FALSE;
    }

    const std::string folder = target->parent_path().string();
    RemoveAbandonedTemporaries(folder);
    std::string temporary;
    int fd = MakeLockedTemporary(folder, &temporary);
    if (fd < 0) {
        SetLastError(ErrorOf(errno, *target));
        return FALSE;
    }
    // Holds the lock until the file has its final name, after `out` closes.
    layer::UniqueFd writing(dup(fd));
    auto out = std::make_shared<FileObject>(fd, GENERIC_WRITE);
    auto fail = [&temporary]() {
        DWORD error = GetLastError();
        unlink(temporary.c_str());
        SetLastError(error);
        return FALSE;
    };
    if (!CopyContent(*in, *out))
        return fail();
    if (auto st = in->Stat()) {
        (void)fchmod(fd, st->st_mode & 07777);
        struct timespec times[2] = {{0, UTIME_OMIT}, st->st_mtim};
        (void)futimens(fd, times);
    }
    out->OnClose();
    int rc = failIfExists ? renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target->c_str(),
                                      RENAME_NOREPLACE)
                          : rename(temporary.c_str(), target->c_str());
    if (rc != 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOf(errno, *target));
        return fail();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    if (WideCallsMissing())
        return FALSE;
    return Copy(View(existingFileName), View(newFileName), failIfExists);
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    return Copy(FromAnsi(existingFileName), FromAnsi(newFileName), failIfExists);
}
