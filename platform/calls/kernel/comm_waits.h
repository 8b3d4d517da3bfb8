// A serial port's calls in progress and what wakes them: each blocking call
// has a wake-up of its own, which a change of the event mask or the port's
// close signals, and closing waits until no call is left using the device.
// Tested in comm_waits_test.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/status.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/linux/unique_fd.h"

namespace layer {

// Asked after a wake-up that was not a close, with the generation of the
// event mask then (under the waits' lock: it must not call back into them);
// true ends the wait.
using CommWoken = std::function<bool(uint64_t maskGeneration)>;

class CommWaits {
  public:
    // A call in progress. A blocking one has its own wake-up descriptor; one
    // per call, so that two threads waiting on one port never take each
    // other's wake-up.
    class Call {
      public:
        Call(CommWaits* waits, bool blocking);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // False when the port is closed (or a blocking call got no wake-up).
        bool ok() const { return ok_; }

        // Blocks until `fd` (the device, or what tells of its return) polls
        // `events` (or fails), or the port is woken. Without `woken` a
        // wake-up ends the wait with success (the caller tries again); with
        // it, when it says so. Succeeds when `fd` is ready; fails with
        // ERROR_GEN_FAILURE when it has vanished, ERROR_OPERATION_ABORTED
        // when the port was closed. `timeoutMs` -1 waits without end; a
        // timeout fails with ERROR_TIMEOUT.
        Status Wait(int fd, short events, const CommWoken& woken, int timeoutMs = -1);

      private:
        CommWaits* waits_;
        UniqueFd waker_;
        bool ok_ = false;
    };

    // Wakes every blocked call for good and returns once none is in
    // progress, so that none is left using a descriptor number the process
    // reuses.
    void Close();

    // Sets the event mask and wakes the blocked calls; false when closed.
    bool SetMask(DWORD mask);
    // The event mask, and the generation of the change that set it.
    DWORD Mask(uint64_t* generation = nullptr);

  private:
    static void Wake(int waker);

    std::mutex mu_;
    std::condition_variable idle_;
    int busy_ = 0;
    bool closed_ = false;
    DWORD mask_ = 0;
    uint64_t generation_ = 0;
    std::vector<int> wakers_;
};

}  // namespace layer
