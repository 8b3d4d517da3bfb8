// Threads, Sleep and the millisecond clock.
//
// A thread is a real Linux thread (std::thread). Its handle is a waitable
// kernel object: an eventfd that becomes readable once the routine has
// returned, so WaitForSingleObject waits on it as on a process. The handle
// owns the thread: closing it after the routine returned joins the thread;
// closing it while the routine still runs detaches it, and the thread
// releases itself when it ends. Either way nothing is left behind, and
// waiting works as long as the handle is open. There is no forced
// termination: the programs wake their threads and wait for them.
//
// Thread ids are Linux thread ids (the main thread's is the process id, as
// CreateProcess reports it). timeGetTime counts milliseconds of
// CLOCK_MONOTONIC in a DWORD, so it wraps after 2^32 ms as the platform's
// does; tests move it with SetTimeOffsetForTesting to see the wrap.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_files.h"    // LPSECURITY_ATTRIBUTES
#include "platform/calls/kernel/win_process.h"  // WaitForSingleObject, INFINITE, STILL_ACTIVE

typedef size_t SIZE_T;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Starts `start(parameter)` on a new thread. The stack size is not used: a
// Linux thread's default stack is larger than any the programs ask for. No
// creation flag is supported (ERROR_INVALID_PARAMETER otherwise); `threadId`
// may be null. Returns null with the last error set when no thread starts.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
// STILL_ACTIVE while the routine runs, then the value it returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

// Sleeps at least `milliseconds` (INFINITE: for ever); Sleep(0) gives up the
// rest of the time slice.
void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD timeGetTime();

namespace layer {

// Adds `offsetMs` to what timeGetTime returns in this process (tests put the
// clock just before its wrap). 0 restores the real clock.
void SetTimeOffsetForTesting(int64_t offsetMs);

}  // namespace layer
