// A serial port's calls in progress and their wake-ups (see comm_waits.h):
// poll on the device and on one eventfd per blocked call.
#include "platform/calls/kernel/comm_waits.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace layer {

// The eventfd is made before taking the lock; a call on a closed port, or a blocking call whose
// eventfd failed, stays not ok_ and is not counted in busy_, so its destructor does nothing. A
// non-blocking call is counted but has no waker.
CommWaits::Call::Call(CommWaits* waits, bool blocking) : waits_(waits) {
    if (blocking)
        waker_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::lock_guard<std::mutex> guard(waits_->mu_);
    if (waits_->closed_ || (blocking && !waker_))
        return;
    ok_ = true;
    ++waits_->busy_;
    if (waker_)
        waits_->wakers_.push_back(waker_.get());
}

CommWaits::Call::~Call() {
    if (!ok_)
        return;
    std::lock_guard<std::mutex> guard(waits_->mu_);
    auto& w = waits_->wakers_;
    w.erase(std::remove(w.begin(), w.end(), waker_.get()), w.end());
    // The last call to leave wakes Close, which waits on idle_ for busy_ to reach zero.
    if (--waits_->busy_ == 0)
        waits_->idle_.notify_all();
}

Status CommWaits::Call::Wait(int fd, short events, const CommWoken& woken, int timeoutMs) {
    while (true) {
        // For a non-blocking call waker_ holds -1, which poll ignores, so only the device can end
        // the wait.
        pollfd fds[2] = {{fd, events, 0}, {waker_.get(), POLLIN, 0}};
        int ready = poll(fds, 2, timeoutMs);
        if (ready == 0)
            return Status::Failure(ERROR_TIMEOUT, "nothing ready in time");
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Status::FromErrnoAs(ERROR_GEN_FAILURE, errno, "poll");
        }
        // The waker is looked at before the device, so a close or mask change wins even when the
        // device is ready too. Reading resets the eventfd's count, so the next poll blocks again;
        // when woken says false, the loop polls once more.
        if (fds[1].revents) {
            uint64_t count;
            (void)!read(waker_.get(), &count, sizeof count);
            std::lock_guard<std::mutex> guard(waits_->mu_);
            if (waits_->closed_)
                return Status::Failure(ERROR_OPERATION_ABORTED, "the port was closed");
            if (!woken || woken(waits_->generation_))
                return Status::Ok();
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Bytes still queued are read before the hang-up is heard of.
            if ((fds[0].revents & POLLIN) && events == POLLIN)
                return Status::Ok();
            return Status::Failure(ERROR_GEN_FAILURE, "the device has vanished");
        }
        // Any other readiness (POLLOUT, POLLPRI) counts as ready.
        if (fds[0].revents)
            return Status::Ok();
    }
}

void CommWaits::Close() {
    std::unique_lock<std::mutex> guard(mu_);
    // closed_ is set before the wake-ups, so a call reading its waker finds the port closed;
    // idle_.wait releases mu_ so that the calls can finish.
    closed_ = true;
    for (int waker : wakers_)
        Wake(waker);
    // The calls in progress return at once now.
    idle_.wait(guard, [this] { return busy_ == 0; });
}

bool CommWaits::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> guard(mu_);
    if (closed_)
        return false;
    mask_ = mask;
    // The generation lets a woken callback tell a mask set after its wait began from one it
    // already knew.
    ++generation_;
    for (int waker : wakers_)
        Wake(waker);
    return true;
}

DWORD CommWaits::Mask(uint64_t* generation) {
    std::lock_guard<std::mutex> guard(mu_);
    if (generation)
        *generation = generation_;
    return mask_;
}

void CommWaits::Wake(int waker) {
    uint64_t one = 1;
    (void)!write(waker, &one, sizeof one);
}

}  // namespace layer
