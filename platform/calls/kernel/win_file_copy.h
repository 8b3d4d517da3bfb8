// Copying a file: CopyFile on the real Linux file system behind the drive
// paths, under the sharing modes of this layer's handles (file_sharing.h).
#pragma once

#include "platform/calls/kernel/win_files.h"

// Copies the content, the permission bits (a program stays runnable) and the
// last write time. The source is read under the same sharing rules as
// CreateFile (others may read it, not write it). The copy is made under a
// temporary name in the target's folder and renamed over the target when
// complete, so a failed copy leaves an existing target as it was; an
// existing target is refused when failIfExists (ERROR_FILE_EXISTS) or when
// an overwrite would be (held open, a running program, read-only).
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
