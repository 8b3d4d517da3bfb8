// Implements win_version.h.
#include "platform/calls/kernel/win_version.h"

#include <cstring>

#include "platform/machine/machine.h"

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record keeps the platform's size");

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    // A null record fails with the same error as a wrong size, and nothing is written.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The family is read from the current machine on each call, so switching machines changes the
    // answer without restarting.
    const bool is9x = layer::CurrentMachine().settings().Is9x();
    // Windows 98 and Windows XP stand for the two families.
    info->dwMajorVersion = is9x ? 4 : 5;
    info->dwMinorVersion = is9x ? 10 : 1;
    info->dwBuildNumber = is9x ? 0x040A08AE : 2600;
    info->dwPlatformId = is9x ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    // The service-pack string is cleared to all zeros, so callers read it as empty.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}
