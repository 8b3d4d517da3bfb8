// A serial port's device going and coming back (see comm_hot_plug.h): its
// return is watched with inotify (a host terminal) or the pty line's plug
// signal, and flaps are held off and folded into the journal's next line.
#include "platform/calls/kernel/comm_hot_plug.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/calls/kernel/comm_device.h"
#include "platform/machine/journal.h"
#include "platform/machine/serial_device.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// A device lost again within this of coming back flaps (see comm_hot_plug.h).
constexpr uint64_t kFlapMicros = 1000000;

}  // namespace

bool CommHotPlug::IsLost() {
    std::lock_guard<std::mutex> guard(mu_);
    return lost_;
}

void CommHotPlug::MarkLost() {
    {
        std::lock_guard<std::mutex> guard(mu_);
        if (lost_)
            return;
        lost_ = true;
        if (backAtMicros_ != 0 && MonotonicMicros() - backAtMicros_ < kFlapMicros) {
            flapping_ = true;
            ++folded_;
            return;
        }
    }
    JournalChange("lost");
}

void CommHotPlug::JournalChange(const char* what) {
    int folded;
    {
        std::lock_guard<std::mutex> guard(mu_);
        folded = folded_;
        folded_ = 0;
    }
    std::vector<std::string> fields = {
        what, device_->comName(), device_->pty() ? std::string(kPtyDevice) : device_->devicePath()};
    if (folded > 0)
        fields.push_back(std::to_string(folded));
    Journal("serial", fields);
}

int CommHotPlug::HoldMs() {
    std::lock_guard<std::mutex> guard(mu_);
    if (!flapping_)
        return 0;
    uint64_t now = MonotonicMicros(), until = backAtMicros_ + kFlapMicros;
    return now >= until ? 0 : static_cast<int>((until - now + 999) / 1000);
}

// The pty line's plug signal, or inotify on every existing folder from the
// device's own up to the top (/dev/serial/by-id goes with the last adapter;
// /dev stays). Without one the caller looks once a second.
int CommHotPlug::ReturnDescriptor() {
    if (PtyLine* pty = device_->pty())
        return pty->PlugDescriptor();
    if (!watch_)
        watch_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_)
        return -1;
    const uint32_t events = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    for (fs::path folder = fs::path(device_->devicePath()).parent_path();
         !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
        inotify_add_watch(watch_.get(), folder.c_str(), events);
    return watch_.get();
}

// The returns are the pty line's plugs, or a host device's creations under
// its name: for the count of folded changes.
int CommHotPlug::DrainReturnDescriptor(int fd) {
    if (fd < 0)
        return 0;
    if (device_->pty()) {
        // The plug signal's count; the plugged line stays for TakePlugged.
        uint64_t count = 0;
        return read(fd, &count, sizeof count) == sizeof count ? static_cast<int>(count) : 0;
    }
    const std::string name = fs::path(device_->devicePath()).filename().string();
    int returns = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(fd, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0 && name == e->name)
                ++returns;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return returns;
}

bool CommHotPlug::Reopen() {
    if (!device_->OpenAgain(line_))
        return false;
    {
        std::lock_guard<std::mutex> guard(mu_);
        lost_ = false;
        flapping_ = false;
        backAtMicros_ = MonotonicMicros();
    }
    watch_.Reset();
    JournalChange("back");
    return true;
}

Status CommHotPlug::AwaitReturn(CommWaits::Call& call, const CommWoken& woken) {
    while (true) {
        int fd = ReturnDescriptor();  // armed before looking: no change is missed
        int holdMs = HoldMs();
        if (holdMs == 0) {
            if (Reopen())
                return Status::Ok();
            bool sayLost = false;
            {
                std::lock_guard<std::mutex> guard(mu_);
                sayLost = flapping_;
                flapping_ = false;
            }
            if (sayLost)
                JournalChange("lost");
        }
        bool wokenUp = false;
        Status waited = call.Wait(
            fd, POLLIN,
            [&](uint64_t maskGeneration) {
                wokenUp = woken(maskGeneration);
                return wokenUp;
            },
            holdMs > 0 ? holdMs
            : fd < 0   ? 1000
                       : -1);
        if (waited.code() == ERROR_OPERATION_ABORTED || wokenUp)
            return waited;
        int returns = DrainReturnDescriptor(fd);
        if (holdMs > 0 && returns > 0) {
            std::lock_guard<std::mutex> guard(mu_);
            folded_ += returns;
        }
    }
}

}  // namespace layer
