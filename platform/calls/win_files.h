// Files and folders: attributes, folder creation and removal, opening,
// reading and writing files, file search and copying.
//
// Everything runs on the real Linux file system behind the drive paths of
// drive_paths.h (backslashes, drive letters, names of existing files matched
// without regard to case, relative paths against the real current folder).
// A file handle is an open(2) descriptor in the handle table.
//
// Sharing modes hold between every handle of this layer, across processes:
// each handle publishes what it does (reads, writes) and what it refuses to
// others (reading, writing, deleting) as shared open-file-description locks
// on reserved bytes far beyond any real data, and an opener checks those
// before it takes its own. The kernel drops them when the handle closes or
// its process dies, so a killed holder never leaves a file locked.
//
// As on the platform: names holding wildcards or other reserved characters
// are refused (ERROR_INVALID_NAME); a full path of MAX_PATH characters or more
// (248 for a new folder) is too long (ERROR_FILENAME_EXCED_RANGE); a file
// without write permission cannot be opened for writing or deleted, even by
// root; a folder cannot be opened as a file. On the 9x family the wide calls
// fail with ERROR_CALL_NOT_IMPLEMENTED; the narrow calls take names in the
// ANSI code page on both families.
#pragma once

#include "platform/calls/win_base.h"
#include "platform/calls/win_environment.h"

#define ERROR_DISK_FULL 112L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_FILENAME_EXCED_RANGE 206L

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Asynchronous I/O is not offered for files; the record is here so that the
// calls keep their shape.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];  // always empty: no short names here
};
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);

// ERROR_ALREADY_EXISTS when the name is taken, by a folder or a file.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL RemoveDirectoryA(LPCSTR pathName);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL DeleteFileA(LPCSTR fileName);

// Device names ("COM1", "\\.\NAME") go to the device table; everything else is
// a file. CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file with
// ERROR_ALREADY_EXISTS as the last error. The template is not supported.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// On any readable or writable kernel object (files, ports, devices). The
// overlapped record is passed over: files and devices here work synchronously.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);

// Files only: the low part, the high part through `sizeHigh`.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// Patterns: '*' any run of characters, '?' one character, compared without
// regard to case; "*.*" matches every name, "name.*" also "name". A folder
// other than a drive root lists "." and ".." first; the rest come in
// case-insensitive name order. The listing is taken when the search starts.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);

// Copies the content, the permission bits (a program stays runnable) and the
// last write time. The source is read under the same sharing rules as
// CreateFile (others may read it, not write it). The copy is made under a
// temporary name in the target's folder and renamed over the target when
// complete, so a failed copy leaves an existing target as it was; an
// existing target is refused when failIfExists (ERROR_FILE_EXISTS) or when
// an overwrite would be (held open, a running program, read-only).
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);

namespace layer {

// The descriptor behind a file handle (for handing files to child processes),
// or -1 when the handle is not a file of this layer.
int FileDescriptor(HANDLE file);

}  // namespace layer
