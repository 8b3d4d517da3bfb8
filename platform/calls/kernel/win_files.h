// Files: opening, reading and writing them, their attributes and deletion.
// Folders, file search and copying have units of their own (win_folders.h,
// win_file_search.h, win_file_copy.h); this one holds what they share.
//
// Everything runs on the real Linux file system behind the drive paths of
// drive_paths.h (backslashes, drive letters, names of existing files matched
// without regard to case, relative paths against the real current folder).
// A file handle is an open(2) descriptor in the handle table
// (file_object.h).
//
// Sharing modes hold between every handle of this layer, across processes,
// through open-file-description locks (file_sharing.h).
//
// As on the platform: names holding wildcards or other reserved characters
// are refused (ERROR_INVALID_NAME); a full path of MAX_PATH characters or more
// (248 for a new folder) is too long (ERROR_FILENAME_EXCED_RANGE); a file
// without write permission cannot be opened for writing or deleted, even by
// root; a folder cannot be opened as a file. On the 9x family the wide calls
// fail with ERROR_CALL_NOT_IMPLEMENTED; the narrow calls take names in the
// ANSI code page on both families.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_environment.h"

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

DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);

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

namespace layer {

// The descriptor behind a file handle (for handing files to child processes),
// or -1 when the handle is not a file of this layer.
int FileDescriptor(HANDLE file);

}  // namespace layer
