// Implements win_thread.h.
#include "platform/calls/kernel/win_thread.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/calls/kernel/handles.h"

namespace {

// What the thread and its handle share; it lives until both are done with it,
// so a thread that outlives its handle still has somewhere to write.
struct ThreadState {
    ThreadState() : event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ThreadState() {
        if (event >= 0)
            close(event);
    }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    const int event;  // readable once the routine has returned; never read
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    DWORD exitCode = STILL_ACTIVE;  // written before `done`, read after it
};

class ThreadObject : public layer::KernelObject {
  public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
    ~ThreadObject() override {
        // Only reached without OnClose when the table itself goes away.
        if (thread_.joinable())
            thread_.detach();
    }

    void Adopt(std::thread thread) { thread_ = std::move(thread); }

    // A finished thread is joined (at most its last few instructions remain);
    // a running one, or one closing its own handle, is let go to end alone.
    void OnClose() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!thread_.joinable())
            return;
        if (state_->done.load(std::memory_order_acquire) &&
            thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        else
            thread_.detach();
    }

    int WaitDescriptor() const override { return state_->event; }
    bool IsSignaled() const override { return state_->done.load(std::memory_order_acquire); }

    DWORD ExitCode() const { return IsSignaled() ? state_->exitCode : STILL_ACTIVE; }

  private:
    std::shared_ptr<ThreadState> state_;
    std::mutex lock_;
    std::thread thread_;
};

std::atomic<int64_t> timeOffsetMs{0};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    if (state->event < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(state);
    try {
        object->Adopt(std::thread([state, start, parameter] {
            state->tid.store(static_cast<pid_t>(gettid()), std::memory_order_release);
            state->tid.notify_all();
            DWORD code = start(parameter);
            state->exitCode = code;
            state->done.store(true, std::memory_order_release);
            uint64_t one = 1;
            (void)!write(state->event, &one, sizeof one);
        }));
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is the thread's own, so wait the moment it takes to learn it.
    state->tid.wait(0, std::memory_order_acquire);
    if (threadId)
        *threadId = static_cast<DWORD>(state->tid.load(std::memory_order_acquire));
    return layer::RegisterHandle(std::move(object));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = layer::LookupHandleAs<ThreadObject>(thread);
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(gettid());
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        while (true)
            pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal handler interrupting the sleep does not shorten it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

DWORD timeGetTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Unsigned arithmetic keeps only the low 32 bits, which is the wrap.
    return static_cast<DWORD>(static_cast<uint64_t>(ms) +
                              static_cast<uint64_t>(timeOffsetMs.load(std::memory_order_relaxed)));
}

namespace layer {

void SetTimeOffsetForTesting(int64_t offsetMs) {
    timeOffsetMs.store(offsetMs, std::memory_order_relaxed);
}

}  // namespace layer
