// The layer's service loop: one background thread per process that serves
// everything the layer does behind the program's back. It stands in for the
// system's own service threads: requests from desk and other programs (the
// process channel), reaping ended children, the far end of pseudo-terminal
// ports, close signals. Each is a watch on one EventLoop (message_loop.h:
// poll on Linux), so they share one thread, one place for EINTR and one
// place where failures are journaled (kind `service`).
//
// Requests are answered here, never on a program's thread: a program busy
// copying files still answers desk. Callbacks must therefore never block
// waiting for a program's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/status.h"
#include "platform/linux/message_loop.h"

namespace layer {

class ServiceLoop {
  public:
    // Called on the service thread with poll's revents whenever the
    // descriptor is ready; returning false ends the watch.
    using Callback = std::function<bool(short revents)>;
    using Task = EventLoop::Task;

    // The process's service loop, its thread started at the first call. A
    // failure when the kernel refuses the loop's descriptor or a thread.
    static Result<ServiceLoop*> Get();

    // Watches `fd` for `events` (POLLIN, POLLOUT). The descriptor must stay
    // open until the watch ends; one found closed (POLLNVAL) is journaled and
    // its watch dropped. Ids are never 0.
    uint64_t Watch(int fd, short events, Callback ready);
    // Ends a watch. When it returns, the callback is not running and never
    // runs again, so its descriptor may be closed.
    void Unwatch(uint64_t id);
    // Runs `task` on the service thread and waits for it (at once when
    // called from the service thread itself).
    void RunAndWait(const Task& task);
    bool OnServiceThread() const;

    ServiceLoop(const ServiceLoop&) = delete;
    ServiceLoop& operator=(const ServiceLoop&) = delete;

  private:
    explicit ServiceLoop(std::unique_ptr<EventLoop> loop);
    void Run();
    void OnPollFailure(int error);
    // Ends a watch; on the service thread.
    void Drop(uint64_t id);

    struct Shared;
    std::unique_ptr<EventLoop> loop_;
    std::shared_ptr<Shared> shared_;
};

// Reports a failure of the layer's background work, since no caller is there
// to hear of it: to the reporter set (the machine's journal sets itself, kind
// `service`: what, then the error's text), else as a warning.
void JournalServiceFailure(const std::string& what, const Status& status);

using ServiceFailureReporter = void (*)(const std::string& what, const Status& status);
void SetServiceFailureReporter(ServiceFailureReporter reporter);

}  // namespace layer
