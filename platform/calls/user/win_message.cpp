// Messages, timers and waits (see win_message.h).
#include "platform/calls/user/win_message.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_process.h"
#include "platform/calls/user/thread_queue.h"
#include "platform/calls/user/window_publishing.h"
#include "platform/calls/user/window_table.h"
#include "platform/machine/window_record.h"

using namespace layer::window_table;
using layer::ThreadQueue;

namespace {

// WM_PAINT for the calling thread's oldest visible invalid window that the
// filters admit; it stays invalid until painted, as on the platform.
bool PaintMessage(MSG* message, HWND hwnd, UINT first, UINT last) {
    // With both filters zero every message passes, so WM_PAINT is offered; otherwise WM_PAINT must
    // lie within first..last.
    if ((first || last) && (WM_PAINT < first || WM_PAINT > last))
        return false;
    DWORD self = ThisThread();
    HWND found = nullptr;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [handle, w] : t.windows) {
            if (w->thread != self || !w->invalid || !w->visible || w->destroying)
                continue;
            if (hwnd && w->handle != hwnd)
                continue;
            // The lowest handle number wins whatever order the table is walked in, so repeated
            // calls settle on the same window.
            if (!found || handle < reinterpret_cast<uintptr_t>(found))
                found = w->handle;
        }
    }
    if (!found)
        return false;
    *message = MSG{found, WM_PAINT, 0, 0, layer::MessageTime(), {0, 0}};
    return true;
}

}  // namespace

BOOL GetMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A window filter naming no window of this process fails with -1 rather than waiting for ever.
    if (hwnd && !Lookup(hwnd))
        return -1;
    auto queue = ThreadQueue::Current();
    // Queued messages come before WM_PAINT, and paint is only looked for when none passes the
    // filters; with neither, the loop sleeps with no timeout until something wakes it.
    while (!queue->Take(message, hwnd, filterMin, filterMax, true) &&
           !PaintMessage(message, hwnd, filterMin, filterMax))
        queue->Loop().Turn({}, -1);
    // WM_QUIT is still copied out, but returns 0 so a `while (GetMessage(...) > 0)` loop ends.
    return message->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hwnd && !Lookup(hwnd))
        return FALSE;
    auto queue = ThreadQueue::Current();
    // Without this turn a due timer would not be queued yet, and a PeekMessage polling loop would
    // never see WM_TIMER.
    queue->Loop().Turn({}, 0);  // due timers and watches, without waiting
    bool found = queue->Take(message, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ||
                 PaintMessage(message, hwnd, filterMin, filterMax);
    return found ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A non-zero lParam on WM_TIMER holds the TIMERPROC given to SetTimer, which is called instead
    // of the window's procedure.
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam,
                                                     layer::MessageTime());
        return 0;
    }
    if (!message->hwnd)
        return 0;
    auto window = Lookup(message->hwnd);
    if (!window)
        return 0;
    return CallProc(window, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG posted{hwnd, message, wParam, lParam, layer::MessageTime(), {0, 0}};
    // No window: a thread message to the caller's own queue, found later by GetMessage with a null
    // window filter.
    if (!hwnd)
        return ThreadQueue::Current()->Post(posted) ? TRUE : FALSE;
    auto window = Lookup(hwnd);
    if (!window) {
        // A window of another process: through its process channel, which
        // carries plain numbers only (a pointer parameter would mean nothing
        // there).
        auto remote = RemoteWindow(hwnd);
        if (!remote)
            return FALSE;
        if (layer::Status s =
                layer::PostToWindow(remote->owner, HandleNumber(hwnd), message, wParam, lParam);
            !s) {
            SetLastError(s.code());
            return FALSE;
        }
        return TRUE;
    }
    // A window owned by another thread is posted to that thread's queue; no queue for it fails as
    // a bad window.
    auto queue = window->thread == ThisThread() ? ThreadQueue::Current()
                                                : ThreadQueue::OfThread(window->thread);
    if (!queue || !queue->Post(posted)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = ThreadQueue::OfThread(threadId);
    if (!queue ||
        !queue->Post(MSG{nullptr, message, wParam, lParam, layer::MessageTime(), {0, 0}})) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

// Within this process only: no program sends to another process's window,
// and a call that waits for another process's answer would need a reply path
// the process channel does not have. A remote handle fails as an unknown one.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = Lookup(hwnd);
    if (!window)
        return 0;
    // On the window's own thread the procedure runs at once, without queueing.
    if (window->thread == ThisThread())
        return CallProc(window, message, wParam, lParam);
    auto queue = ThreadQueue::OfThread(window->thread);
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The window may be gone by the time its thread gets to the call.
    return queue->SendAndWait([hwnd, message, wParam, lParam]() -> LRESULT {
        auto target = Lookup(hwnd);
        return target ? CallProc(target, message, wParam, lParam) : 0;
    });
}

void PostQuitMessage(int exitCode) {
    ThreadQueue::Current()->PostQuit(exitCode);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    if (hwnd) {
        auto window = Lookup(hwnd);
        if (!window)
            return 0;
        if (window->thread != ThisThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    return ThreadQueue::Current()->SetTimer(hwnd, id, ms, proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd && !Lookup(hwnd))
        return FALSE;
    if (!ThreadQueue::Current()->KillTimer(hwnd, id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask) {
    // Waiting for all handles is refused outright; a non-zero count needs a handles array.
    if (waitAll || (count && !handles)) {
        SetLastError(waitAll ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<layer::KernelObject>> objects;
    std::vector<int> fds;
    for (DWORD i = 0; i < count; ++i) {
        auto object = layer::LookupHandle(handles[i]);
        // Only objects with a descriptor can be polled alongside the queue's EventLoop; any other
        // handle fails the whole call before waiting.
        if (!object || object->WaitDescriptor() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back(object->WaitDescriptor());
        // The objects are held here so none is freed while its descriptor is being polled.
        objects.push_back(std::move(object));
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto queue = ThreadQueue::Current();
    if (ms == 0)
        queue->Loop().Turn(fds, 0);  // a poll: lets due timers count as input
    while (true) {
        // Handles are checked in array order, so when several are signalled the lowest index is
        // returned.
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignaled())
                return WAIT_OBJECT_0 + i;
        }
        // Served here whatever the mask: a thread waiting for another that
        // is sending to it would otherwise wait for ever.
        bool served = queue->ServeSent();
        // A served send counts as input only when the mask asks for QS_SENDMESSAGE; otherwise it
        // is handled and the wait goes on.
        if ((served && (wakeMask & QS_SENDMESSAGE)) || queue->HasInput(wakeMask))
            return WAIT_OBJECT_0 + count;
        int timeout = -1;
        if (ms != INFINITE) {
            // Rounding up keeps a remainder such as 0.3 ms from becoming a zero timeout that would
            // spin; at zero or below the wait is over.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return WAIT_TIMEOUT;
            // poll takes an int, so a long wait (ms up to 0xFFFFFFFE) is split: the clamped turn
            // returns and the loop computes the rest.
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        }
        queue->Loop().Turn(fds, timeout);
    }
}
