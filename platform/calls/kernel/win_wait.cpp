// Waiting and exit codes (see win_wait.h): poll on the object's descriptor
// with the time left, again after a signal.
#include "platform/calls/kernel/win_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/process_children.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = layer::LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // An object already signaled returns at once, even with a zero timeout, without polling its
    // descriptor.
    if (object->IsSignaled())
        return WAIT_OBJECT_0;
    int fd = object->WaitDescriptor();
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so time spent before an interrupting signal still counts against
    // the total; with INFINITE it is never consulted.
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // Rounding up keeps poll from waking early: 2.3 ms left becomes 3. A deadline already
            // passed clamps to 0, a last non-blocking check.
            timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        // POLLNVAL means the descriptor was closed while waiting.
        if (rc < 0 || (p.revents & POLLNVAL)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (rc > 0) {
            object->IsSignaled();  // lets a process record its exit code
            return WAIT_OBJECT_0;
        }
        // A zero timeout was the final check; otherwise a poll that returned early loops with the
        // time left.
        if (timeout == 0 || Clock::now() >= deadline)
            return WAIT_TIMEOUT;
    }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto object = layer::LookupHandleAs<layer::ProcessObject>(process);
    if (!object || !exitCode) {
        // A handle that names no object gives ERROR_INVALID_HANDLE; a good handle with a null
        // exitCode gives ERROR_INVALID_PARAMETER.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->child().ExitCode();
    return TRUE;
}
