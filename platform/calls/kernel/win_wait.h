// Waiting for kernel objects (processes, threads) and a process's exit code.
// A waitable object of the layer has a descriptor that polls readable once
// it is signalled (a pidfd for processes).
//
// Tested through win_thread_test.cpp and win_process_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"

#define STILL_ACTIVE 259
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Waits for any waitable kernel object of the layer (processes, threads).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
