// Implements win_folders.h.
#include "platform/calls/kernel/win_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/calls/kernel/file_paths.h"

using namespace layer::files;

namespace {

// The limit of MAX_PATH - 12 is passed to Resolve. mkdir uses 0777, which the process umask
// narrows.
BOOL MakeFolder(std::u16string_view name) {
    // Room must be left for an 8.3 name inside a new folder.
    auto host = Resolve(name, MAX_PATH - 12);
    if (!host)
        return FALSE;
    if (mkdir(host->c_str(), 0777) != 0) {
        int err = errno;
        // EEXIST covers an existing file or folder of that name. ENOENT (missing parent) and
        // ENOTDIR (a file in the path) both become ERROR_PATH_NOT_FOUND.
        SetLastError(err == EEXIST                     ? ERROR_ALREADY_EXISTS
                     : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorOf(err, *host));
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
        // ENOTDIR with an existing name means the name itself is a file. EEXIST, which rmdir may
        // report for a non-empty folder, becomes ERROR_DIR_NOT_EMPTY; other codes go through
        // ErrorOf.
        if (err == ENOTDIR && stat(host->c_str(), &st) == 0)
            SetLastError(ERROR_DIRECTORY);  // a file of that name
        else
            SetLastError(err == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorOf(err, *host));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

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
