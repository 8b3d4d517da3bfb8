// Named mutexes, as far as a program uses one to be the only instance: the
// name is an object of the machine that exists while any handle to it is
// open, in any of the machine's processes. CreateMutexA on a name that
// exists returns a handle to it with ERROR_ALREADY_EXISTS.
//
// On Linux a name is a lock file in the machine's run folder. Every handle
// holds a shared open-file-description lock on its first byte, so the name
// exists exactly while some open description holds that lock, and it dies
// with the last process holding it (killed ones included). Creation is
// serialised by a short exclusive lock on a second byte, so two processes
// racing on one name never both see it new. Ownership and waiting are not
// simulated: a mutex handle is not waitable.
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_files.h"

// A handle to the named (or unnamed, then always new) mutex; NULL on
// failure. GetLastError is ERROR_ALREADY_EXISTS when the name existed.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// Nothing to give up, as ownership is not kept: succeeds on a mutex handle.
BOOL ReleaseMutex(HANDLE mutex);
