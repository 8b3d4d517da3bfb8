// Implements win_files.h.
#include "platform/calls/kernel/win_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/calls/kernel/devices.h"
#include "platform/calls/kernel/file_object.h"
#include "platform/calls/kernel/file_paths.h"
#include "platform/calls/kernel/file_sharing.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_codepage.h"

using namespace layer::files;

namespace {

// Device names are recognised in their UTF-8 form before path resolution. Any other name is
// resolved to a host path, opened under the sharing rules, and registered.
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
    // OpenFile may leave ERROR_ALREADY_EXISTS for CREATE_ALWAYS or OPEN_ALWAYS. It is saved around
    // RegisterHandle so the caller still sees it.
    DWORD error = GetLastError();
    HANDLE handle = layer::RegisterHandle(std::move(file));
    SetLastError(error);
    return handle;
}

DWORD AttributesOfPath(std::u16string_view name) {
    auto host = Resolve(name);
    if (!host)
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // stat follows links, so a link to a missing target fails with the error mapped by ErrorOf.
    if (stat(host->c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno, *host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st.st_mode);
}

// Uses lstat, so a link is deleted itself and its target is left alone.
BOOL DeleteFileAt(std::u16string_view name) {
    auto host = Resolve(name);
    if (!host)
        return FALSE;
    struct stat st;
    if (lstat(host->c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno, *host));
        return FALSE;
    }
    // Folders are refused, as are regular files without any write bit (mode & 0222 is 0). So mode
    // 0444 is refused even for root, while 0644 proceeds.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) {
        // A handle that does not share deletion keeps the file.
        int fd = open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // If the file cannot be opened for the sharing check, deletion falls through to the plain
        // unlink below.
        if (fd >= 0) {
            bool held;
            int err = 0;
            {
                // The sharing check and the unlink both run while this SharingStep on fd is alive;
                // the step ends before the descriptor closes.
                SharingStep step(fd);
                held = DeletionRefused(fd);
                if (!held && unlink(host->c_str()) != 0)
                    err = errno;
            }
            close(fd);
            if (held) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
            if (err) {
                SetLastError(ErrorOf(err, *host));
                return FALSE;
            }
            return TRUE;
        }
    }
    // Links, special files and unopenable regular files are unlinked without a sharing check.
    if (unlink(host->c_str()) != 0) {
        SetLastError(ErrorOf(errno, *host));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

namespace layer {

int FileDescriptor(HANDLE file) {
    auto object = LookupHandleAs<files::FileObject>(file);
    // Any handle that is not a FileObject, devices included, gives -1.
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

// Device names are matched as raw ANSI bytes before any code-page conversion.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    // Device names are plain ASCII and go to the device table as written.
    if (fileName && layer::IsDeviceName(fileName))
        return layer::OpenDevice(fileName, desiredAccess, shareMode, creationDisposition,
                                 flagsAndAttributes);
    return CreateFileOf(FromAnsi(fileName), desiredAccess, shareMode, creationDisposition,
                        flagsAndAttributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    // done starts at 0, so a failed or invalid-handle read still reports 0 bytes when bytesRead is
    // given.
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
    // As in ReadFile, bytesWritten receives 0 on failure.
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
    // A non-file handle and a failed Stat both give ERROR_INVALID_HANDLE.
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
    // A size of 0x100000005 sets *sizeHigh to 1 and returns 5.
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}
