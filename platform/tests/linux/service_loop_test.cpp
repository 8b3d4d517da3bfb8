// Tests of platform/linux/service_loop.h.
#include "platform/linux/service_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::CountEntries;
using testing_support::JournalEntries;
using testing_support::TempMachine;
using testing_support::WaitFor;

layer::ServiceLoop& Service() {
    auto service = layer::ServiceLoop::Get();
    EXPECT_TRUE(service.ok()) << service.status().text();
    return **service;
}

class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    int in() const { return fds_[0]; }
    int out() const { return fds_[1]; }
    void Put() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

  private:
    int fds_[2] = {-1, -1};
};

TEST(ServiceLoop, CallbacksRunOnItsThreadUntilTheyDecline) {
    TempMachine machine;
    Pipe pipe;
    std::atomic<int> calls{0};
    std::atomic<bool> onServiceThread{false};
    uint64_t id = Service().Watch(pipe.in(), POLLIN, [&](short) {
        char byte;
        while (::read(pipe.in(), &byte, 1) == 1) {
        }
        onServiceThread = Service().OnServiceThread();
        return calls.fetch_add(1) + 1 < 2;  // the second call ends the watch
    });
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(Service().OnServiceThread());
    for (int round = 1; round <= 2; ++round) {
        pipe.Put();
        ASSERT_TRUE(WaitFor([&] { return calls.load() == round; })) << round;
    }
    EXPECT_TRUE(onServiceThread.load());
    // Ended: a further byte calls nobody (a barrier shows the loop saw it).
    pipe.Put();
    Service().RunAndWait([] {});
    Service().RunAndWait([] {});
    EXPECT_EQ(calls.load(), 2);
}

// Unwatch waits for a callback in progress, so the caller may close the
// descriptor and free what the callback uses as soon as it returns.
TEST(ServiceLoop, UnwatchWaitsForARunningCallback) {
    TempMachine machine;
    Pipe pipe;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    uint64_t id = Service().Watch(pipe.in(), POLLIN, [&, released](short) {
        entered.set_value();
        released.wait();
        finished = true;
        return false;
    });
    pipe.Put();
    entered.get_future().wait();
    std::thread releaser([&] {
        // Unwatch below must still be waiting when this lets the callback go.
        std::this_thread::yield();
        release.set_value();
    });
    Service().Unwatch(id);
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(ServiceLoop, ADescriptorClosedUnderItsWatchIsJournaledAndDropped) {
    TempMachine machine;
    std::atomic<int> calls{0};
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Service().Watch(fds[0], POLLIN, [&](short) {
        calls.fetch_add(1);
        return true;
    });
    ::close(fds[0]);
    ::close(fds[1]);
    Service().RunAndWait([] {});  // wakes the loop to poll the closed descriptor
    ASSERT_TRUE(WaitFor([&] { return !JournalEntries(machine, "service").empty(); }));
    auto entries = JournalEntries(machine, "service");
    EXPECT_EQ(entries[0].fields.at(0), "watch");
    EXPECT_EQ(calls.load(), 0);
    Service().RunAndWait([] {});
    EXPECT_EQ(JournalEntries(machine, "service").size(), 1u);
}

// Pseudo-terminal ports are served by the one service thread: opening more
// of them starts no thread.
TEST(ServiceLoop, PortsAddWatchesNotThreads) {
    TempMachine machine;
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM1", "pty"));
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM2", "pty"));
    Service();
    size_t before = CountEntries("/proc/self/task");
    HANDLE one =
        CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE two =
        CreateFileA("COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(one, INVALID_HANDLE_VALUE);
    ASSERT_NE(two, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CountEntries("/proc/self/task"), before);
    // And both answer their remotes.
    for (const char* com : {"COM1", "COM2"}) {
        layer::SerialRemote remote;
        ASSERT_EQ(remote.Connect(machine.Folder(), com), layer::SerialRemote::Status::kOk) << com;
        EXPECT_EQ(remote.Baud(), 38400u) << com;
    }
    CloseHandle(one);
    CloseHandle(two);
}

}  // namespace
