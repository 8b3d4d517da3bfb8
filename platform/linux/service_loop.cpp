// The service loop (see service_loop.h): one detached thread turning one
// EventLoop for ever. Watches are added and removed on that thread itself
// (through posted tasks), which both wakes its poll to take a new descriptor
// in and makes Unwatch a barrier: posted tasks run after the turn's ready
// callbacks.
#include "platform/linux/service_loop.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"

namespace layer {

struct ServiceLoop::Shared {
    std::atomic<std::thread::id> thread;
    std::atomic<uint64_t> lastId{0};
    // Touched on the service thread only.
    std::map<uint64_t, uint64_t> loopIds;  // our watch ids to the loop's
    std::set<uint64_t> cancelled;          // unwatched before their making ran
    std::mutex lock;
    std::set<int> reportedPollErrors;
    std::atomic<bool> pollFailed{false};
};

Result<ServiceLoop*> ServiceLoop::Get() {
    static std::once_flag once;
    static ServiceLoop* service = nullptr;  // its thread outlives static destructors
    static Lasting<Status> failure;
    std::call_once(once, [] {
        std::unique_ptr<EventLoop> loop = CreateEventLoop();
        if (!loop) {
            *failure = Status::FromErrno("cannot start the layer's service loop");
            return;
        }
        auto* made = new ServiceLoop(std::move(loop));
        try {
            // Not waited for: nothing runs on the loop before its thread does,
            // and a program's first window must not wait for a thread to start.
            std::thread([made] {
                made->shared_->thread = std::this_thread::get_id();
                made->Run();
            }).detach();
        } catch (const std::system_error& e) {
            *failure = Status::FromErrno(e.code().value(), "cannot start the layer's service loop");
            delete made;
            return;
        }
        service = made;
    });
    if (!service)
        return *failure;
    return service;
}

ServiceLoop::ServiceLoop(std::unique_ptr<EventLoop> loop)
    : loop_(std::move(loop)), shared_(std::make_shared<Shared>()) {
    loop_->SetPollFailureHandler([this](int error) { OnPollFailure(error); });
}

void ServiceLoop::Run() {
    while (true) {
        loop_->Turn({}, -1);
        // A poll that keeps failing (no memory) must not spin a core: try
        // again a little later.
        if (shared_->pollFailed.exchange(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ServiceLoop::OnPollFailure(int error) {
    shared_->pollFailed = true;
    bool first;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        first = shared_->reportedPollErrors.insert(error).second;
    }
    if (first)  // once per kind of failure: a lasting one must not fill the journal
        JournalServiceFailure("poll", Status::FromErrno(error, "poll failed"));
}

bool ServiceLoop::OnServiceThread() const {
    return std::this_thread::get_id() == shared_->thread;
}

void ServiceLoop::RunAndWait(const Task& task) {
    if (OnServiceThread()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    loop_->Post([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

uint64_t ServiceLoop::Watch(int fd, short events, Callback ready) {
    // The watch is made on the service thread, which wakes its poll to take
    // the descriptor in; the caller does not wait for that. Our ids map to
    // the loop's there, so Unwatch can find a watch made after it was asked.
    uint64_t id = shared_->lastId.fetch_add(1) + 1;
    Task make = [this, id, fd, events, ready = std::move(ready)] {
        if (shared_->cancelled.erase(id))
            return;  // unwatched before it was made
        uint64_t loopId = loop_->Watch(fd, events, [this, id, fd, ready](short revents) {
            bool keep = true;
            if (revents & POLLNVAL) {
                JournalServiceFailure("watch",
                                      Status::FromErrno(EBADF, "descriptor " + std::to_string(fd) +
                                                                   " closed under its watch"));
                keep = false;
            } else {
                keep = ready(revents);
            }
            if (!keep)
                Drop(id);
        });
        shared_->loopIds[id] = loopId;
    };
    if (OnServiceThread())
        make();
    else
        loop_->Post(std::move(make));
    return id;
}

void ServiceLoop::Drop(uint64_t id) {
    auto it = shared_->loopIds.find(id);
    if (it == shared_->loopIds.end()) {
        shared_->cancelled.insert(id);  // its making is still posted
        return;
    }
    loop_->Unwatch(it->second);
    shared_->loopIds.erase(it);
}

void ServiceLoop::Unwatch(uint64_t id) {
    RunAndWait([&] { Drop(id); });
}

namespace {

std::atomic<ServiceFailureReporter> failureReporter{nullptr};

}  // namespace

void SetServiceFailureReporter(ServiceFailureReporter reporter) {
    failureReporter.store(reporter);
}

void JournalServiceFailure(const std::string& what, const Status& status) {
    if (ServiceFailureReporter report = failureReporter.load())
        report(what, status);
    else
        Warn(what + ": " + status.text());
}

}  // namespace layer
