// Per-thread message queues (see thread_queue.h).
#include "platform/calls/user/thread_queue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/calls/user/win_message.h"

namespace layer {

namespace {

// Maps a thread id to its queue. The entries are weak, so the thread's QueueHolder alone keeps a
// queue alive, and OfThread gives null once the holder has let it go.
struct Registry {
    std::mutex lock;
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    // Only one hook is kept: each OnThreadEnd call replaces the one before.
    std::function<void(DWORD)> endHook;
};

Registry& Queues() {
    static layer::Lasting<Registry> registry;
    return *registry;
}

// Minimum and default period of a timer, as on the platform.
constexpr UINT kMinTimerMs = 10;

}  // namespace

// A call another thread sent, waiting for this thread to run it.
struct ThreadQueue::SentCall {
    std::function<LRESULT()> call;
    std::shared_ptr<ThreadQueue> sender;
    std::mutex lock;
    bool done = false;
    LRESULT result = 0;

    // Runs at most once per call, whether the target served it or its End orphaned it with 0. The
    // first value wins. The sender's loop is woken outside the lock so that SendAndWait's wait
    // returns and it rereads Done.
    void Complete(LRESULT value) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (done)
                return;
            done = true;
            result = value;
        }
        sender->Loop().Wake();
    }
    bool Done() {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }
};

// Owns the thread's queue; its destructor runs when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    // Runs as the thread ends. The entry leaves the registry first, so no new sender finds the
    // queue. The hook is called outside the registry lock, because std::mutex is not recursive and
    // the hook may reach the registry again. End then completes any waiting senders.
    ~QueueHolder() {
        if (!queue)
            return;
        std::function<void(DWORD)> hook;
        {
            Registry& r = Queues();
            std::lock_guard<std::mutex> guard(r.lock);
            r.queues.erase(queue->ThreadId());
            hook = r.endHook;
        }
        if (hook)
            hook(queue->ThreadId());
        queue->End();
    }
};

namespace {
thread_local QueueHolder holder;
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
    if (!holder.queue) {
        // The queue is keyed by the kernel thread id, the same value EndDialog compares with
        // gettid.
        auto queue = std::make_shared<ThreadQueue>(static_cast<DWORD>(::gettid()));
        Registry& r = Queues();
        std::lock_guard<std::mutex> guard(r.lock);
        r.queues[queue->ThreadId()] = queue;
        holder.queue = std::move(queue);
    }
    return holder.queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::OfThread(DWORD threadId) {
    Registry& r = Queues();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second.lock();
}

void ThreadQueue::OnThreadEnd(std::function<void(DWORD)> hook) {
    Registry& r = Queues();
    std::lock_guard<std::mutex> guard(r.lock);
    r.endHook = std::move(hook);
}

ThreadQueue::ThreadQueue(DWORD threadId) : threadId_(threadId), loop_(CreateEventLoop()) {
    if (!loop_) {
        // Without an eventfd no message call can ever wait: nothing sensible
        // is left to do for a program built around its message loop.
        layer::Warn("cannot create a message queue (out of descriptors)");
        std::abort();
    }
}

ThreadQueue::~ThreadQueue() = default;

void ThreadQueue::End() {
    // Pending sent calls are swapped out under the lock and completed after it is released,
    // because Complete takes each call's own lock and wakes another thread. Once ended_ is set,
    // later Post and SendAndWait calls fail at once.
    std::deque<std::shared_ptr<SentCall>> orphans;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        orphans.swap(sent_);
        posted_.clear();
        for (auto& [key, timer] : timers_)
            loop_->RemoveTimer(timer.loopTimer);
        timers_.clear();
    }
    for (auto& call : orphans)
        call->Complete(0);
}

bool ThreadQueue::Post(const MSG& message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ended_)
            return false;
        posted_.push_back(message);
    }
    loop_->Wake();
    return true;
}

void ThreadQueue::PostQuit(int exitCode) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        quitCode_ = exitCode;
    }
    loop_->Wake();
}

LRESULT ThreadQueue::SendAndWait(std::function<LRESULT()> call) {
    // The sender's own queue. Its loop is what Complete wakes, and its sent calls are served while
    // this call waits.
    auto self = Current();
    auto sent = std::make_shared<SentCall>();
    sent->call = std::move(call);
    sent->sender = self;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The target has already ended, so the result is 0 without waiting.
        if (ended_)
            return 0;
        sent_.push_back(sent);
    }
    loop_->Wake();
    while (true) {
        // Serve first: the target may be waiting for a call of ours.
        self->ServeSent();
        if (sent->Done())
            break;
        // Sleeps on the caller's loop until something wakes it: Complete, a post, or a call sent
        // here.
        self->Loop().Turn({}, -1);
    }
    std::lock_guard<std::mutex> guard(sent->lock);
    return sent->result;
}

bool ThreadQueue::ServeSent() {
    bool any = false;
    while (true) {
        std::shared_ptr<SentCall> next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (sent_.empty())
                return any;
            // One call is taken under the lock and run outside it, so the call itself can post or
            // send to this queue. Calls that arrive while it runs are served by the same loop.
            next = std::move(sent_.front());
            sent_.pop_front();
        }
        any = true;
        next->Complete(next->call());
    }
}

UINT_PTR ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    std::lock_guard<std::mutex> guard(lock_);
    // A thread timer with id 0, or with an id not yet in use, gets a fresh id. Naming an existing
    // thread timer resets it instead. Example: timers {null,1} and {null,2} exist and
    // nextThreadTimer_ is 1; the loop skips to 3, returns 3 and leaves 4 as the next candidate.
    if (!hwnd && (id == 0 || !timers_.count({nullptr, id}))) {
        // A new thread timer gets an id of its own, never one in use.
        while (timers_.count({nullptr, nextThreadTimer_}) || nextThreadTimer_ == 0)
            ++nextThreadTimer_;
        id = nextThreadTimer_++;
    }
    auto key = std::make_pair(hwnd, id);
    auto it = timers_.find(key);
    if (it != timers_.end())
        loop_->RemoveTimer(it->second.loopTimer);  // a new period replaces the old
    TimerEntry& entry = timers_[key];
    entry.proc = proc;
    entry.due = false;
    std::weak_ptr<ThreadQueue> weak = weak_from_this();
    entry.loopTimer =
        loop_->AddTimer(std::chrono::milliseconds(std::max(ms, kMinTimerMs)), [weak, key] {
            auto queue = weak.lock();
            if (!queue)
                return;
            std::lock_guard<std::mutex> guard(queue->lock_);
            auto found = queue->timers_.find(key);
            if (found != queue->timers_.end())
                found->second.due = true;
        });
    return id == 0 ? 1 : id;
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = timers_.find({hwnd, id});
    if (it == timers_.end())
        return false;
    loop_->RemoveTimer(it->second.loopTimer);
    timers_.erase(it);
    return true;
}

void ThreadQueue::KillTimersOf(HWND hwnd) {
    std::lock_guard<std::mutex> guard(lock_);
    // erase returns the next iterator, so removing while walking skips nothing.
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first == hwnd) {
            loop_->RemoveTimer(it->second.loopTimer);
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ThreadQueue::Take(MSG* message, HWND hwnd, UINT first, UINT last, bool remove) {
    // Sent calls run before any message is looked at, and they never come out as messages.
    ServeSent();
    auto wanted = [&](HWND h, UINT m) {
        if (hwnd && h != hwnd)
            return false;
        // Both bounds 0 means any message. Otherwise the range is inclusive: first=last=WM_TIMER
        // matches only WM_TIMER.
        return (first == 0 && last == 0) || (m >= first && m <= last);
    };
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (!wanted(it->hwnd, it->message))
            continue;
        *message = *it;
        if (remove)
            posted_.erase(it);
        return true;
    }
    // WM_QUIT is reported only when no wanted posted message is left. A peek without remove leaves
    // the flag set.
    if (quit_) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime(), {0, 0}};
        if (remove)
            quit_ = false;
        return true;
    }
    // Due timers are scanned in map order, by hwnd and then id. WM_TIMER carries the timer id as
    // wParam and the TIMERPROC as lParam.
    for (auto& [key, timer] : timers_) {
        if (!timer.due || !wanted(key.first, WM_TIMER))
            continue;
        *message = MSG{key.first,     WM_TIMER, key.second, reinterpret_cast<LPARAM>(timer.proc),
                       MessageTime(), {0, 0}};
        if (remove)
            timer.due = false;
        return true;
    }
    return false;
}

bool ThreadQueue::HasInput(DWORD mask) {
    std::lock_guard<std::mutex> guard(lock_);
    if ((mask & QS_SENDMESSAGE) && !sent_.empty())
        return true;
    if ((mask & QS_POSTMESSAGE) && (!posted_.empty() || quit_))
        return true;
    if (mask & QS_TIMER) {
        for (const auto& entry : timers_) {
            if (entry.second.due)
                return true;
        }
    }
    return false;
}

DWORD MessageTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic time in milliseconds. The cast keeps the low 32 bits, so the value wraps after
    // about 49.7 days.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<DWORD>(ms);  // wraps at 2^32 as the platform's tick count does
}

}  // namespace layer
