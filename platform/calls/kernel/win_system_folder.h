// The Windows folder: where the system keeps its own programs (Notepad among
// them) and where the system starts programs at log-on. On every machine it
// is C:\Windows, the folder c/Windows of the machine folder, made with the
// machine.
#pragma once

#include "platform/calls/kernel/win_base.h"

// Length without the terminator when it fits; the size needed (terminator
// included) when the buffer is too small. On the 9x family the wide call
// fails with ERROR_CALL_NOT_IMPLEMENTED and returns 0, as it does there.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
