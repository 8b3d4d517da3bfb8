// The event loop on Linux: one eventfd for wakes and posted tasks, the
// watched descriptors, and the nearest timer's deadline as poll's time-out.
// Nothing spins: a turn with nothing due sleeps in poll.
//
// Tested through message_loop_test.cpp.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/message_loop.h"

namespace layer {

namespace {

using Clock = std::chrono::steady_clock;

// Post queues a task under lock_ and then writes to the eventfd. Turn copies the watches and the
// earliest timer deadline while holding the lock, and polls without it. It then runs due timers,
// ready watches and posted tasks, in that order. Each callback is copied out under the lock and
// called with the lock released.
class PollLoop : public EventLoop {
  public:
    // Takes ownership of the eventfd from CreateEventLoop; the destructor closes it.
    explicit PollLoop(int wakeFd) : wakeFd_(wakeFd) {}
    ~PollLoop() override { ::close(wakeFd_); }

    void Post(Task task) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.push_back(std::move(task));
        }
        // The wake comes after the task is queued, so a Turn that the write ends always finds the
        // task in tasks_.
        Wake();
    }

    void Wake() override {
        uint64_t one = 1;
        // Fails only when the counter is saturated, which still wakes.
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }

    uint64_t AddTimer(std::chrono::milliseconds interval, Task fire) override {
        // Zero or negative intervals become 1 ms. With an interval of 0, RunDueTimers would set
        // due to now on every fire, Turn would compute a poll time-out of 0, and the loop would
        // spin.
        interval = std::max(interval, std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> guard(lock_);
        // Timers and watches draw from one counter, so ids are unique across both kinds and start
        // at 1.
        uint64_t id = ++lastId_;
        timers_[id] = Timer{interval, Clock::now() + interval, std::move(fire)};
        return id;
    }

    bool RemoveTimer(uint64_t id) override {
        std::lock_guard<std::mutex> guard(lock_);
        return timers_.erase(id) > 0;
    }

    uint64_t Watch(int fd, short events, WatchCallback ready) override {
        std::lock_guard<std::mutex> guard(lock_);
        uint64_t id = ++lastId_;
        watches_[id] = WatchEntry{fd, events, std::move(ready)};
        return id;
    }

    bool Unwatch(uint64_t id) override {
        std::lock_guard<std::mutex> guard(lock_);
        return watches_.erase(id) > 0;
    }

    int Turn(std::span<const int> extra, int timeoutMs) override {
        std::vector<pollfd> fds;
        std::vector<uint64_t> watchIds;
        // Any negative time-out becomes poll's -1, which waits without limit.
        int timeout = timeoutMs < 0 ? -1 : timeoutMs;
        {
            std::lock_guard<std::mutex> guard(lock_);
            fds.push_back({wakeFd_, POLLIN, 0});
            for (const auto& [id, w] : watches_) {
                fds.push_back({w.fd, w.events, 0});
                watchIds.push_back(id);
            }
            if (!timers_.empty()) {
                auto next = std::min_element(timers_.begin(), timers_.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second.due < b.second.due;
                                             })
                                ->second.due;
                // Rounds up so poll does not wake just before the deadline and find nothing due:
                // 2.3 ms left becomes 3. A deadline already past gives a negative count, clamped
                // to 0.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
                int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
                // Takes the sooner of the two limits. With timeoutMs -1 and a timer 50 ms away it
                // waits 50 ms; with timeoutMs 20 it waits 20.
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        // The extra descriptors come after the eventfd and the watches. Their position counted
        // from extraStart is the index Turn returns.
        size_t extraStart = fds.size();
        for (int fd : extra)
            fds.push_back({fd, POLLIN, 0});

        // Polls without the lock, so other threads can Post, Wake and add or remove timers and
        // watches during the wait.
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR) {
            int error = errno;
            std::function<void(int)> handler;
            {
                std::lock_guard<std::mutex> guard(lock_);
                handler = pollFailure_;
            }
            if (handler)
                handler(error);
            rc = 0;  // no descriptor's readiness is known this turn
        }

        // One read resets the eventfd counter to zero, so it takes up every Wake so far. A Wake
        // written after this read keeps the descriptor readable for the next Turn.
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
            (void)ignored;
        }
        // Timers run even when poll timed out or failed, since their deadlines were the time-out.
        RunDueTimers();
        if (rc > 0) {
            for (size_t i = 0; i < watchIds.size(); ++i) {
                // fds[0] is the eventfd, so the watch in watchIds[i] sits at fds[i + 1].
                short revents = fds[i + 1].revents;
                if (revents == 0)
                    continue;
                WatchCallback callback;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    auto it = watches_.find(watchIds[i]);
                    if (it == watches_.end())
                        continue;  // removed by an earlier callback of this turn
                    // A copy, so the callback stays whole even if it unwatches itself while it
                    // runs.
                    callback = it->second.ready;
                }
                callback(revents);
            }
        }
        // Tasks run after timers and watches.
        RunTasks();
        if (rc > 0) {
            for (size_t i = extraStart; i < fds.size(); ++i) {
                // A hang-up or error counts as ready, so a closed extra descriptor is reported
                // instead of ignored. Only the first ready index is returned.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    return static_cast<int>(i - extraStart);
            }
        }
        return -1;
    }

    void SetPollFailureHandler(std::function<void(int error)> handler) override {
        std::lock_guard<std::mutex> guard(lock_);
        pollFailure_ = std::move(handler);
    }

  private:
    struct Timer {
        std::chrono::milliseconds interval;
        Clock::time_point due;
        Task fire;
    };
    struct WatchEntry {
        int fd;
        short events;
        WatchCallback ready;
    };

    void RunDueTimers() {
        std::vector<std::pair<uint64_t, Task>> due;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto now = Clock::now();
            for (auto& [id, t] : timers_) {
                if (t.due > now)
                    continue;
                // Fires once however late, then keeps its rhythm from now.
                t.due += t.interval;
                if (t.due <= now)
                    t.due = now + t.interval;
                // The callback is copied so that removing the timer during an earlier callback
                // does not destroy a function still to be called.
                due.emplace_back(id, t.fire);
            }
        }
        for (auto& [id, fire] : due) {
            bool live;
            {
                std::lock_guard<std::mutex> guard(lock_);
                live = timers_.count(id) > 0;  // an earlier callback may have removed it
            }
            if (live)
                fire();
        }
    }

    void RunTasks() {
        std::deque<Task> tasks;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The swap empties the shared queue under the lock. Tasks posted by these tasks go
            // into the fresh tasks_ and wait for the next Turn, which the Post's wake makes
            // prompt.
            tasks.swap(tasks_);
        }
        for (Task& task : tasks)
            task();
    }

    const int wakeFd_;
    std::mutex lock_;
    uint64_t lastId_ = 0;
    std::map<uint64_t, Timer> timers_;
    std::map<uint64_t, WatchEntry> watches_;
    std::deque<Task> tasks_;
    std::function<void(int)> pollFailure_;
};

}  // namespace

std::unique_ptr<EventLoop> CreateEventLoop() {
    // Non-blocking, so the drain read in Turn never waits. The counter starts at 0, so a new loop
    // is not readable.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PollLoop>(fd);
}

}  // namespace layer
