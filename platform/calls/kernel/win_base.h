// The last-error slot and closing any kernel object, over the platform's
// basic types and error codes (platform/base/), which every call header gets
// through this one.
//
// Tested through win_files_test.cpp and win_thread_test.cpp.
#pragma once

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Closes any kernel object of the handle table.
BOOL CloseHandle(HANDLE handle);
