// The event loop behind every thread's message queue: one small interface
// (post a task, repeating timers, descriptor watches, wake) and one Linux
// implementation (message_loop_linux.cpp: poll on an eventfd, the watched
// descriptors and the nearest timer's deadline).
//
// A loop belongs to one thread, which calls Turn. Post and Wake may be called
// from any thread; the other calls too, under the loop's own lock. Callbacks
// run on the loop's thread inside Turn with no lock held, so they may call
// back into the loop (add or remove timers and watches, turn it again).
//
// Usage, the pattern every waiter follows (a Wake between the check and the
// Turn is never lost: the eventfd stays readable until the next Turn):
//
//   while (!Ready())
//       loop->Turn({}, -1);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace layer {

class EventLoop {
  public:
    using Task = std::function<void()>;
    using WatchCallback = std::function<void(short revents)>;

    virtual ~EventLoop() = default;

    // Runs `task` on the loop's thread at its next Turn; wakes it.
    virtual void Post(Task task) = 0;
    // Ends the current Turn early, or the next one if none is waiting.
    virtual void Wake() = 0;

    // A repeating timer: `fire` runs each `interval` from now. A late turn
    // fires a timer once, not once per missed interval. Ids are never 0.
    virtual uint64_t AddTimer(std::chrono::milliseconds interval, Task fire) = 0;
    virtual bool RemoveTimer(uint64_t id) = 0;

    // Calls `ready` with poll's revents whenever `fd` is ready for `events`
    // (POLLIN, POLLOUT) during a Turn. Ids are never 0.
    virtual uint64_t Watch(int fd, short events, WatchCallback ready) = 0;
    virtual bool Unwatch(uint64_t id) = 0;

    // Waits until the loop is woken, a timer falls due, a watched descriptor
    // or one of `extra` polls readable, or `timeoutMs` passes (negative: no
    // limit; 0: only looks); then runs due timers, ready watches and posted
    // tasks. Returns the index in `extra` of the first readable descriptor,
    // else -1.
    virtual int Turn(std::span<const int> extra, int timeoutMs) = 0;

    // Called on the loop's thread with errno when poll fails for another
    // reason than a signal (no memory, a descriptor limit); that turn then
    // runs only what is due and posted. Without a handler the failure goes
    // unreported, as a thread's message queue has nobody to tell.
    virtual void SetPollFailureHandler(std::function<void(int error)> handler) = 0;
};

// The loop of this system (Linux: eventfd + poll). Null when the kernel
// refuses an eventfd (descriptor limit), with errno set.
std::unique_ptr<EventLoop> CreateEventLoop();

}  // namespace layer
