// Environment variables and the current folder, in the platform's form.
//
// Variables live in the real process environment (so children inherit them).
// Names compare without regard to ASCII case. PATH is shown in the platform's
// form: the host's ':'-separated folders as ';'-separated drive paths, and
// set back the same way. The current folder is the real one, named by its
// drive path. On the 9x family the wide calls fail with
// ERROR_CALL_NOT_IMPLEMENTED, as they do there.
//
// Tested through win_process_test.cpp and family_calls_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"

#define MAX_PATH 260

// Length without the terminator when it fits; the size needed (terminator
// included) when the buffer is too small; 0 when unset (ERROR_ENVVAR_NOT_FOUND).
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
BOOL SetCurrentDirectoryA(LPCSTR path);
