// Messages, the message loop, timers and waits.
//
// Maps onto in-process queues, one per thread (thread_queue.h), each waiting
// in poll() on its EventLoop: an eventfd for posts and wakes, the timers'
// deadlines, and any descriptor the layer watches. A message sent to a
// window from another thread is queued to that thread and served by its
// next GetMessage, PeekMessage, MsgWaitForMultipleObjects, cross-thread
// SendMessage or modal loop, while the sender waits (still serving what is
// sent to it, so two threads sending to each other never deadlock). A
// message posted to a window of another process of the machine goes through
// that process's channel (window_publishing.h).
#pragma once

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_SENDMESSAGE 0x0040
#define QS_ALLINPUT 0x04FF

// > 0 for a message, 0 for WM_QUIT, -1 on error (a bad window filter).
BOOL GetMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// No keyboard messages are generated: always FALSE.
BOOL TranslateMessage(const MSG* message);
// Calls the window's procedure (or a WM_TIMER's TIMERPROC); 0 for a thread message.
LRESULT DispatchMessageA(const MSG* message);
// Any thread. A null window posts to the calling thread.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// WM_TIMER to the window (or to the thread, for a null window) every `ms`
// milliseconds (at least 10), real time. The window's thread only.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Waits for one of `handles` (waitable kernel objects) to be signalled, for
// input of `wakeMask` (QS_*) in the calling thread's queue, or for `ms`.
// Returns WAIT_OBJECT_0 + i for handle i, WAIT_OBJECT_0 + count for input,
// WAIT_TIMEOUT or WAIT_FAILED. Calls other threads send to this one are
// served while it waits. Only waitAll = FALSE is supported.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);
