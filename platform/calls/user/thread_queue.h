// A thread's message queue, the layer's inside of GetMessage and friends:
// posted messages, the quit flag, the thread's timers, and calls other
// threads send to it (cross-thread SendMessage), over the thread's EventLoop.
//
// Every thread gets its queue at its first use of a message call; the queue
// goes when the thread ends, completing (with 0) any call still waiting for
// it so that no sender hangs on a thread that has gone.
//
// Retrieval order, as the platform has it: calls sent from other threads are
// served first (they never come out as messages), then posted messages in
// order, then WM_QUIT once nothing is posted, then due timers (WM_TIMER).
//
// Tested through win_message_test.cpp.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/calls/user/win_window.h"
#include "platform/linux/message_loop.h"

namespace layer {

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
  public:
    // The calling thread's queue, created at the first call.
    static std::shared_ptr<ThreadQueue> Current();
    // The queue of a live thread, or null.
    static std::shared_ptr<ThreadQueue> OfThread(DWORD threadId);
    // Called on a thread that ends while it still has a queue, before the
    // queue goes (the window unit drops the thread's windows).
    static void OnThreadEnd(std::function<void(DWORD threadId)> hook);

    explicit ThreadQueue(DWORD threadId);
    ~ThreadQueue();

    DWORD ThreadId() const { return threadId_; }
    EventLoop& Loop() { return *loop_; }

    // Any thread. False when the thread has ended.
    bool Post(const MSG& message);
    // The owning thread: WM_QUIT comes out once nothing is posted.
    void PostQuit(int exitCode);

    // Runs `call` on this queue's thread at its next retrieval and waits for
    // its result, serving calls sent to the calling thread meanwhile (two
    // threads sending to each other never deadlock). Called from another
    // thread; 0 when this thread ends first.
    LRESULT SendAndWait(std::function<LRESULT()> call);
    // Runs the calls other threads sent to this (the calling) thread.
    // True when it ran any.
    bool ServeSent();

    // Timers of the owning thread. SetTimer returns the id (a fresh one for a
    // thread timer, hwnd null, when `id` is 0).
    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    void KillTimersOf(HWND hwnd);

    // Takes (or, without PM_REMOVE, copies) the next message for `hwnd`
    // (null: any) within [first, last] (both 0: any). Serves sent calls first.
    bool Take(MSG* message, HWND hwnd, UINT first, UINT last, bool remove);
    // What MsgWaitForMultipleObjects waits for: input of `mask` waiting.
    bool HasInput(DWORD mask);

  private:
    struct SentCall;
    struct TimerEntry {
        uint64_t loopTimer = 0;
        TIMERPROC proc = nullptr;
        bool due = false;
    };

    void End();

    const DWORD threadId_;
    std::unique_ptr<EventLoop> loop_;
    std::mutex lock_;
    bool ended_ = false;
    std::deque<MSG> posted_;
    std::deque<std::shared_ptr<SentCall>> sent_;
    bool quit_ = false;
    int quitCode_ = 0;
    std::map<std::pair<HWND, UINT_PTR>, TimerEntry> timers_;
    UINT_PTR nextThreadTimer_ = 1;

    friend struct QueueHolder;
};

// Milliseconds since boot, as message times carry them.
DWORD MessageTime();

}  // namespace layer
