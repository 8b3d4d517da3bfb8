// Folders: creating and removing them, on the real Linux file system behind
// the drive paths (see win_files.h for how names are checked and placed).
// A new folder's full path must leave room for an 8.3 name inside it (248
// characters with the terminator); removing a file by this call is
// ERROR_DIRECTORY, a folder with anything in it ERROR_DIR_NOT_EMPTY.
#pragma once

#include "platform/calls/kernel/win_files.h"

// ERROR_ALREADY_EXISTS when the name is taken, by a folder or a file.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL RemoveDirectoryA(LPCSTR pathName);
