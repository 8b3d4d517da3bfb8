// Serial ports: pseudo-terminal ports of a temporary machine, driven from the
// remote's end as `desk remote` drives them, and a host terminal device.
#include <dirent.h>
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

#include "platform/machine/journal.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/run_state.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using Status = layer::SerialRemote::Status;
using testing_support::TempMachine;
using testing_support::WaitFor;

static_assert(sizeof(DCB) == 28, "DCB keeps the platform's layout");
static_assert(sizeof(COMSTAT) == 12, "COMSTAT keeps the platform's layout");

// A machine whose COM1 is a pseudo-terminal.
class PtyMachine : public TempMachine {
  public:
    PtyMachine() { EXPECT_TRUE(layer::AssignSerialDevice(Folder(), "COM1", layer::kPtyDevice)); }

    // Acts as the remote: sends `bytes` into the open port's line.
    Status Send(const std::string& bytes) const {
        layer::SerialRemote remote;
        Status s = remote.Connect(Folder(), "COM1");
        return s == Status::kOk ? remote.Send(bytes) : s;
    }
    Status Unplug() const {
        layer::SerialRemote remote;
        Status s = remote.Connect(Folder(), "COM1");
        return s == Status::kOk ? remote.Unplug() : s;
    }
};

HANDLE OpenPort(const char* name = "COM1") {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The receive queue's length; ~0 when the call fails.
DWORD Queued(HANDLE port) {
    COMSTAT stat;
    DWORD errors = 77;
    if (!ClearCommError(port, &errors, &stat))
        return ~0u;
    EXPECT_EQ(errors, 0u);
    return stat.cbInQue;
}

std::string ReadBytes(HANDLE port, DWORD count) {
    std::string out(count, '\0');
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(port, out.data(), count, &done, nullptr)) << GetLastError();
    out.resize(done);
    return out;
}

int CountEntries(const char* folder) {
    int n = 0;
    DIR* dir = opendir(folder);
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

double ThreadCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One WaitCommEvent on a thread of its own.
struct Waiter {
    explicit Waiter(HANDLE port)
        : thread([this, port] {
              ok = WaitCommEvent(port, &events, nullptr);
              error = GetLastError();
              done = true;
          }) {}
    ~Waiter() {
        if (thread.joinable())
            thread.join();
    }
    DWORD events = 77;
    BOOL ok = FALSE;
    DWORD error = 0;
    std::atomic<bool> done{false};
    std::thread thread;
};

TEST(SerialPort, OpensUnderEveryNameForOneHolderAtATime) {
    PtyMachine machine;
    for (const char* name : {"COM1", "com1", "\\\\.\\COM1"}) {
        SCOPED_TRACE(name);
        HANDLE port = OpenPort(name);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        auto records = layer::ListSerialPortRecords(machine.Folder());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].comName, "COM1");
        EXPECT_EQ(records[0].device, "pty");
        EXPECT_FALSE(records[0].socket.empty());
        EXPECT_EQ(records[0].terminal.rfind("/dev/pts/", 0), 0u) << records[0].terminal;
        EXPECT_EQ(records[0].pid, getpid());

        // Exclusive, for root too, under every name and through either call.
        SetLastError(0);
        EXPECT_EQ(OpenPort("\\\\.\\COM1"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        SetLastError(0);
        EXPECT_EQ(CreateFileW(u"COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

        ASSERT_TRUE(CloseHandle(port));
        EXPECT_TRUE(layer::ListSerialPortRecords(machine.Folder()).empty());
        EXPECT_EQ(machine.Send("\x33"), Status::kNoPort);
    }
}

TEST(SerialPort, UnmappedOrMissingDevicesAreNotFound) {
    PtyMachine machine;
    const fs::path plainFile = machine.Folder() / "not-a-terminal";
    {
        std::FILE* f = std::fopen(plainFile.c_str(), "w");
        std::fclose(f);
    }
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM3", "/nonexistent/ttyS9"));
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "com4", plainFile.string()));
    for (const char* name : {"COM2", "COM3", "\\\\.\\COM4"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    // Remapping a name replaces its line and keeps the others.
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM3", "/dev/ttyS7"));
    std::string device;
    EXPECT_EQ(layer::SerialDeviceOf(machine.Folder(), "com3").value_or("<unreadable>"),
              "/dev/ttyS7");
    EXPECT_EQ(layer::SerialDeviceOf(machine.Folder(), "COM1").value_or("<unreadable>"), "pty");
}

TEST(SerialPort, LineSettingsRoundTrip) {
    PtyMachine machine;
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(CBR_38400));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);

    struct Line {
        DWORD baud;
        BYTE size, parity, stop, check;
    } lines[] = {
        {CBR_38400, 8, EVENPARITY, ONESTOPBIT, 1},
        {CBR_9600, 7, ODDPARITY, TWOSTOPBITS, 0},
        {CBR_1200, 5, MARKPARITY, ONE5STOPBITS, 1},
        {CBR_115200, 8, NOPARITY, ONESTOPBIT, 0},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.baud);
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = l.baud;
        dcb.ByteSize = l.size;
        dcb.Parity = l.parity;
        dcb.StopBits = l.stop;
        dcb.fParity = l.check;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.EvtChar = 0x0D;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, l.baud);
        EXPECT_EQ(back.ByteSize, l.size);
        EXPECT_EQ(back.Parity, l.parity);
        EXPECT_EQ(back.StopBits, l.stop);
        EXPECT_EQ(back.fParity, l.check);
        EXPECT_EQ(back.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(back.EvtChar, 0x0D);
    }

    struct Bad {
        DWORD baud;
        BYTE size, parity, stop;
    } bad[] = {
        {12345, 8, NOPARITY, ONESTOPBIT},      {CBR_38400, 9, NOPARITY, ONESTOPBIT},
        {CBR_38400, 4, NOPARITY, ONESTOPBIT},  {CBR_38400, 8, 5, ONESTOPBIT},
        {CBR_38400, 8, NOPARITY, 3},           {CBR_38400, 8, NOPARITY, ONE5STOPBITS},
        {CBR_38400, 5, NOPARITY, TWOSTOPBITS},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message()
                     << b.baud << " " << int(b.size) << " " << int(b.parity) << " " << int(b.stop));
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = b.baud;
        dcb.ByteSize = b.size;
        dcb.Parity = b.parity;
        dcb.StopBits = b.stop;
        SetLastError(0);
        EXPECT_FALSE(SetCommState(port, &dcb));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, static_cast<DWORD>(CBR_115200));  // the last good line
    }

    // Not a port: the calls refuse the handle.
    SetLastError(0);
    EXPECT_FALSE(GetCommState(reinterpret_cast<HANDLE>(0x7ffc), &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(port);
}

TEST(SerialPort, BytesArriveUntranslatedAndAreCountedReadAndPurged) {
    PtyMachine machine;
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR));
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(port, &mask));
    EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));
    {
        Waiter waiter(port);
        ASSERT_EQ(machine.Send(std::string("\x33\x00\xCC", 3)), Status::kOk);
        ASSERT_TRUE(WaitFor([&] { return waiter.done.load(); }));
        EXPECT_TRUE(waiter.ok) << waiter.error;
        EXPECT_EQ(waiter.events, static_cast<DWORD>(EV_RXCHAR));
    }
    EXPECT_TRUE(WaitFor([&] { return Queued(port) == 3; }));
    EXPECT_EQ(ReadBytes(port, 3), std::string("\x33\x00\xCC", 3));
    EXPECT_EQ(Queued(port), 0u);

    // A raw line: no echo, no line editing, no CR/NL translation, no signal or
    // flow-control characters taken out of the data.
    const std::string raw("\r\n\x03\x13\x11\x7f\x04\xff", 8);
    ASSERT_EQ(machine.Send(raw), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return Queued(port) == raw.size(); }));
    EXPECT_EQ(ReadBytes(port, static_cast<DWORD>(raw.size())), raw);

    // Bytes already queued: the wait returns at once.
    ASSERT_EQ(machine.Send("\x33\xCC"), Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return Queued(port) == 2; }));
    DWORD events = 0;
    EXPECT_TRUE(WaitCommEvent(port, &events, nullptr));
    EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
    EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    EXPECT_EQ(Queued(port), 0u);
    SetLastError(0);
    EXPECT_FALSE(PurgeComm(port, 0x10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // What the program writes goes out on the line.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, "\x01\x02", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    CloseHandle(port);
}

TEST(SerialPort, MaskChangeOrCloseEndsABlockedWait) {
    PtyMachine machine;
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    {
        Waiter waiter(port);
        // Changing the mask again until the waiter has seen one: it may not
        // have started waiting when the first change comes.
        ASSERT_TRUE(WaitFor([&] {
            SetCommMask(port, EV_RXCHAR);
            return waiter.done.load();
        }));
        EXPECT_TRUE(waiter.ok) << waiter.error;
        EXPECT_EQ(waiter.events, 0u);
    }
    // An empty mask has nothing to wait for.
    ASSERT_TRUE(SetCommMask(port, 0));
    DWORD events = 77;
    SetLastError(0);
    EXPECT_FALSE(WaitCommEvent(port, &events, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetCommMask(port, 0x10000));

    // A blocked wait and a blocked read end when the handle is closed, and the
    // port is free again at once.
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    std::atomic<bool> readDone{false};
    BOOL readOk = TRUE;
    std::thread reader([&] {
        char buf[4];
        DWORD done = 0;
        readOk = ReadFile(port, buf, sizeof buf, &done, nullptr);
        readDone = true;
    });
    {
        Waiter waiter(port);
        ASSERT_TRUE(CloseHandle(port));
        ASSERT_TRUE(WaitFor([&] { return waiter.done.load() && readDone.load(); }));
        EXPECT_FALSE(waiter.ok);
        // Closed while waiting, or before the wait looked the handle up.
        EXPECT_TRUE(waiter.error == ERROR_OPERATION_ABORTED || waiter.error == ERROR_INVALID_HANDLE)
            << waiter.error;
        EXPECT_FALSE(readOk);
    }
    reader.join();
    HANDLE again = OpenPort();
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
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
    for (int i = 0; i < 50; ++i) {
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

TEST(SerialPort, OpenCloseCyclesLeaveNoDescriptorOrThread) {
    PtyMachine machine;
    int rounds = 200;
    if (const char* env = std::getenv("KESTRAND_SERIAL_ROUNDS"))
        rounds = std::atoi(env);
    HANDLE warm = OpenPort();
    ASSERT_NE(warm, INVALID_HANDLE_VALUE);
    CloseHandle(warm);
    const int fds = CountEntries("/proc/self/fd");
    const int tasks = CountEntries("/proc/self/task");
    for (int i = 0; i < rounds; ++i) {
        HANDLE port = OpenPort();
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "round " << i << ": " << GetLastError();
        ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
        if (i % 50 == 0) {  // now and then a byte through the whole path
            ASSERT_EQ(machine.Send("\xCC"), Status::kOk);
            DWORD events = 0;
            ASSERT_TRUE(WaitCommEvent(port, &events, nullptr));
            EXPECT_EQ(ReadBytes(port, 1), "\xCC");
        }
        ASSERT_TRUE(CloseHandle(port));
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_EQ(CountEntries("/proc/self/task"), tasks);
    EXPECT_TRUE(layer::ListSerialPortRecords(machine.Folder()).empty());
}

// A host terminal device (here a pseudo-terminal the test holds both sides of)
// opens raw, keeping the line settings it has (a pseudo-terminal drops parity
// itself, so stop bits, parity checking and flow control show it).
TEST(SerialPort, HostDeviceOpensRawKeepingItsLine) {
    TempMachine machine;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios t;
    ASSERT_EQ(tcgetattr(terminal, &t), 0);
    t.c_iflag |= IXON | ICRNL | INPCK;
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &t), 0);
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM2", name));

    HANDLE port = OpenPort("COM2");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(tcgetattr(terminal, &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(t.c_iflag & ICRNL);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.fOutX, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));

    SetLastError(0);
    EXPECT_EQ(OpenPort("COM2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_EQ(write(master, "\r\x33", 2), 2);
    ASSERT_TRUE(WaitFor([&] { return Queued(port) == 2; }));
    EXPECT_EQ(ReadBytes(port, 2), "\r\x33");
    CloseHandle(port);
    close(terminal);
    close(master);
}

}  // namespace
