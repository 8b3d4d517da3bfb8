// The children this layer starts, behind process and thread handles. A
// child is a real process with a pidfd, which polls readable when it ends
// (what makes its handles waitable); it is reaped as soon as it ends, on the
// layer's service loop, so none is left a zombie whether or not anyone waits
// for it. A child ended by a signal has 128 + the signal's number as its exit
// code.
//
// Tested through win_process_test.cpp.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/status.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_wait.h"

namespace layer {

class Child {
  public:
    Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    // A request that started nothing (the recording viewer): already done.
    static std::shared_ptr<Child> Finished(DWORD exitCode) {
        auto child = std::make_shared<Child>(0, -1);
        child->exited_ = true;
        child->exitCode_ = exitCode;
        return child;
    }
    ~Child() {
        if (pidfd_ >= 0)
            close(pidfd_);
    }

    pid_t Pid() const { return pid_; }
    int Descriptor() const { return pidfd_; }

    // Reaps the child when it has ended; true once it has.
    bool Reap() {
        std::lock_guard<std::mutex> guard(lock_);
        if (exited_)
            return true;
        siginfo_t info{};
        int rc = pidfd_ >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG)
                             : waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
        if (rc != 0) {
            if (errno == ECHILD) {  // reaped by someone else: the code is lost
                exited_ = true;
                exitCode_ = 0;
            } else {
                reapErrno_ = errno;
            }
            return exited_;
        }
        if (info.si_pid == 0)
            return false;
        exited_ = true;
        exitCode_ = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                               : static_cast<DWORD>(128 + info.si_status);
        return true;
    }

    // Why the last Reap could not tell whether the child has ended.
    Status ReapFailure() {
        std::lock_guard<std::mutex> guard(lock_);
        if (reapErrno_ == 0)
            return Status::Ok();
        return Status::FromErrno(reapErrno_, "cannot reap process " + std::to_string(pid_));
    }

    DWORD ExitCode() {
        Reap();
        std::lock_guard<std::mutex> guard(lock_);
        return exited_ ? exitCode_ : STILL_ACTIVE;
    }

  private:
    pid_t pid_;
    int pidfd_;
    std::mutex lock_;
    bool exited_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    int reapErrno_ = 0;
};

class ProcessObject : public KernelObject {
  public:
    explicit ProcessObject(std::shared_ptr<Child> child) : child_(std::move(child)) {}
    int WaitDescriptor() const override { return child_->Descriptor(); }
    bool IsSignaled() const override { return child_->Reap(); }
    Child& child() const { return *child_; }

  private:
    std::shared_ptr<Child> child_;
};

// The child's main thread ends with it.
class ThreadObject : public KernelObject {
  public:
    explicit ThreadObject(std::shared_ptr<Child> child) : child_(std::move(child)) {}
    int WaitDescriptor() const override { return child_->Descriptor(); }
    bool IsSignaled() const override { return child_->Reap(); }

  private:
    std::shared_ptr<Child> child_;
};

// Watches the child on the service loop and reaps it when it ends.
void ReapWhenEnded(const std::shared_ptr<Child>& child);

}  // namespace layer
