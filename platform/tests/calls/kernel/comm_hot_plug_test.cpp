// A serial port's device going and coming back: a pseudo-terminal port
// unplugged and plugged in by the remote's end, and a host terminal whose
// path vanishes and returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine/journal.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/run_state.h"
#include "platform/machine/serial_device.h"
#include "platform/tests/calls/kernel/serial_port_support.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace serial_port_support;
using testing_support::TempMachine;
using testing_support::WaitFor;

double ThreadCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The controller's reader: waits for events and reads what they announce,
// counting failed waits (after which it pauses 20 ms), until stopped.
class EventReader {
  public:
    explicit EventReader(HANDLE port) : port_(port), thread_([this] { Run(); }) {}
    ~EventReader() { Stop(); }
    void Stop() {
        stop_ = true;
        SetCommMask(port_, EV_RXCHAR);  // wakes a waiting WaitCommEvent
        if (thread_.joinable())
            thread_.join();
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes_;
    }
    int failures() const { return failures_; }
    double cpuSeconds = 0;
    double wallSeconds = 0;

  private:
    void Run() {
        auto start = std::chrono::steady_clock::now();
        double cpuStart = ThreadCpuSeconds();
        while (!stop_) {
            DWORD events = 0;
            if (!WaitCommEvent(port_, &events, nullptr)) {
                ++failures_;
                poll(nullptr, 0, 20);
                continue;
            }
            DWORD queued = Queued(port_);
            if (queued == 0 || queued == ~0u)
                continue;
            std::string got = ReadBytes(port_, queued);
            std::lock_guard<std::mutex> guard(lock_);
            bytes_ += got;
        }
        cpuSeconds = ThreadCpuSeconds() - cpuStart;
        wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    HANDLE port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> failures_{0};
    std::mutex lock_;
    std::string bytes_;
    std::thread thread_;
};

// How many `serial` journal lines say `what` (lost, back).
int SerialLines(const TempMachine& machine, const std::string& what) {
    int n = 0;
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        n += e.kind == "serial" && !e.fields.empty() && e.fields[0] == what;
    return n;
}

void SetBaud(HANDLE port, DWORD baud) {
    DCB dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = baud;
    ASSERT_TRUE(SetCommState(port, &dcb));
}

DWORD BaudOf(HANDLE port) {
    DCB dcb;
    return GetCommState(port, &dcb) ? dcb.BaudRate : 0;
}

// Unplugged, the reader's wait sleeps (no failed waits, no processor time)
// while reads fail at once; plugged in again, the same handle receives with
// the line settings it had, and the loss and the return are journaled once.
TEST(SerialPort, AnUnpluggedDeviceWaitsUntilItIsPluggedInAgain) {
    PtyMachine machine;
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(SetBaud(port, CBR_9600));
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    EventReader reader(port);
    ASSERT_EQ(machine.Send("\x33"), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return reader.Bytes() == "\x33"; }));

    ASSERT_EQ(machine.Unplug(), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "lost") == 1; }));
    // Reads of the empty queue fail at once instead of hanging.
    char byte;
    DWORD done = 5;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(port, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(machine.Send("\x33"), Status::kUnplugged);
    poll(nullptr, 0, 300);  // a while unplugged, for the processor time below

    layer::SerialRemote remote;
    ASSERT_EQ(remote.Connect(machine.Folder(), "COM1"), Status::kOk);
    bool wasIn = true;
    ASSERT_EQ(remote.Plug(&wasIn), Status::kOk);
    EXPECT_FALSE(wasIn);
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "back") == 1; }));
    ASSERT_EQ(machine.Send("\xCC"), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return reader.Bytes() == "\x33\xCC"; })) << reader.Bytes();
    EXPECT_EQ(BaudOf(port), static_cast<DWORD>(CBR_9600));
    EXPECT_EQ(remote.Baud(), static_cast<DWORD>(CBR_9600));
    ASSERT_EQ(remote.Plug(&wasIn), Status::kOk);
    EXPECT_TRUE(wasIn);

    reader.Stop();
    EXPECT_EQ(reader.failures(), 0);
    EXPECT_EQ(SerialLines(machine, "lost"), 1);
    EXPECT_EQ(SerialLines(machine, "back"), 1);
    // The thread slept through the loss.
    EXPECT_LT(reader.cpuSeconds, 0.05) << reader.cpuSeconds << " of " << reader.wallSeconds;
    std::printf("reader thread: %.3f s of CPU in %.2f s, unplugged for 0.3 s of it\n",
                reader.cpuSeconds, reader.wallSeconds);
    ASSERT_TRUE(CloseHandle(port));
}

// A host terminal behind a /dev/serial/by-id-like path whose folders vanish
// with the device: the port finds it again when the path reappears.
TEST(SerialPort, AHostTerminalThatVanishesIsOpenedAgainWhenItsPathReturns) {
    TempMachine machine;
    const fs::path byId = machine.Folder() / "dev" / "serial" / "by-id";
    const fs::path link = byId / "usb-remote";
    // A pseudo-terminal stands in for the adapter: closing its controlling
    // side hangs the line up as a pulled-out adapter does.
    auto plugIn = [&](int* master) {
        *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(*master, 0);
        ASSERT_EQ(grantpt(*master), 0);
        ASSERT_EQ(unlockpt(*master), 0);
        char name[128];
        ASSERT_EQ(ptsname_r(*master, name, sizeof name), 0);
        fs::create_directories(byId);
        fs::create_symlink(name, link);
    };
    int master = -1;
    ASSERT_NO_FATAL_FAILURE(plugIn(&master));
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM1", link.string()));
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(SetBaud(port, CBR_9600));
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    EventReader reader(port);
    ASSERT_EQ(write(master, "\x33", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reader.Bytes() == "\x33"; }));

    close(master);
    fs::remove_all(machine.Folder() / "dev" / "serial");
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "lost") == 1; }));
    ASSERT_NO_FATAL_FAILURE(plugIn(&master));
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "back") == 1; }));
    ASSERT_EQ(write(master, "\xCC", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reader.Bytes() == "\x33\xCC"; })) << reader.Bytes();
    EXPECT_EQ(BaudOf(port), static_cast<DWORD>(CBR_9600));
    // The line is as the program set it, and held for it alone again.
    termios t;
    int probe = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {  // TIOCEXCL refuses others than root outright
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
        ASSERT_EQ(tcgetattr(probe, &t), 0);
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
        close(probe);
    }
    reader.Stop();
    EXPECT_EQ(reader.failures(), 0);
    CloseHandle(port);
    close(master);
}

// The `serial` lines (lost, back) in order, each with its count of folded
// changes (0 when it has none).
std::vector<std::pair<std::string, int>> SerialChanges(const TempMachine& machine) {
    std::vector<std::pair<std::string, int>> changes;
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        if (e.kind == "serial" && e.fields.size() >= 3)
            changes.emplace_back(e.fields[0],
                                 e.fields.size() > 3 ? std::atoi(e.fields[3].c_str()) : 0);
    return changes;
}

// A receiver that flaps, out and in fifty times as fast as desk can say it:
// the journal gets a line or two a second, the rest folded into a count; the
// reader's waits never fail, and once it stays in, the port receives again.
TEST(SerialPort, AFlappingDeviceIsJournaledAtMostTwiceASecondAndWorksWhenItSettles) {
    PtyMachine machine;
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    EventReader reader(port);
    layer::SerialRemote remote;
    ASSERT_EQ(remote.Connect(machine.Folder(), "COM1"), Status::kOk);
    const auto start = std::chrono::steady_clock::now();
    // The first time out and in is seen through, so that the reader is back
    // on the line when the rest come: flaps that all pass before it first
    // looks are one loss and one return to it, nothing to fold.
    ASSERT_EQ(remote.Unplug(), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "lost") == 1; }));
    ASSERT_EQ(remote.Plug(), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return SerialLines(machine, "back") == 1; }));
    for (int i = 1; i < 50; ++i) {
        ASSERT_EQ(remote.Unplug(), Status::kOk) << i;
        ASSERT_EQ(remote.Plug(), Status::kOk) << i;
    }
    const double flapSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Settled in: the last line says so, and bytes arrive.
    ASSERT_TRUE(WaitFor([&] {
        auto changes = SerialChanges(machine);
        return !changes.empty() && changes.back().first == "back";
    }));
    ASSERT_TRUE(WaitFor([&] {
        machine.Send("\x33");
        return reader.Bytes().find('\x33') != std::string::npos;
    }));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader.Stop();
    auto changes = SerialChanges(machine);
    int folded = 0;
    for (const auto& [what, count] : changes)
        folded += count;
    EXPECT_LE(changes.size(), static_cast<size_t>(2 + 2 * (seconds + 1)))
        << changes.size() << " lines in " << seconds << " s";
    EXPECT_GT(folded, 0);
    EXPECT_LE(folded + static_cast<int>(changes.size()), 100);
    EXPECT_EQ(reader.failures(), 0);
    std::printf("50 flaps in %.2f s: %zu serial lines, %d changes folded, settled after %.2f s\n",
                flapSeconds, changes.size(), folded, seconds);
    ASSERT_TRUE(CloseHandle(port));
}

}  // namespace
