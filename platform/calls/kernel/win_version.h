// Version information: GetVersionExA answers the family of the machine's
// settings (family=9x or nt), so a test switches the family by machine.
// Tested through registry_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is the
// record's size, as the platform does.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
