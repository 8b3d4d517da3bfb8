// desk machine create --serial and desk remote: the remote control acting, as
// a separate process, on the port a program of the machine holds open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;

std::string FileText(const fs::path& file) {
    layer::Result<std::string> text = layer::ReadWholeFile(file);
    EXPECT_TRUE(text) << text.status().text();
    return text.value_or("");
}

// Sums user and system CPU time of the calling thread only (RUSAGE_THREAD), seconds plus
// microseconds / 1e6; e.g. 0 s + 20000 µs user and 0 s + 10000 µs system gives 0.03. Called from
// the reader's thread, it excludes the test's main thread.
double ThreadCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A machine made by desk (inside this test's own temporary one) and made this
// process's machine.
class DeskMachine {
  public:
    // The create result is kept in `created` and not asserted here, so each test decides what exit
    // code it expects. ForgetCurrentMachine runs after desk has made the folder, so this process's
    // own device and registry calls that follow use the new machine.
    explicit DeskMachine(const std::vector<std::string>& createArgs) {
        folder_ = isolation_.Folder() / "desk-made";
        setenv("KESTRAND_MACHINE", folder_.c_str(), 1);
        std::vector<std::string> args = {"machine", "create"};
        args.insert(args.end(), createArgs.begin(), createArgs.end());
        created = RunDesk(args);
        layer::ForgetCurrentMachine();
    }
    const fs::path& Folder() const { return folder_; }
    layer::Machine Paths() const { return layer::Machine::At(folder_); }
    testing_support::RunResult created;

  private:
    TempMachine isolation_;
    fs::path folder_;
};

// Share mode 0 asks for exclusive access; without FILE_FLAG_OVERLAPPED every call on the handle is
// synchronous, which Reader's blocking wait relies on.
HANDLE OpenCom1() {
    return CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The controller's way of reading: wait, count, read what is queued. Records
// when each byte was read.
class Reader {
  public:
    // thread_ is the last member, so port_, the flags and the result fields all exist before Run
    // starts on the new thread.
    Reader(HANDLE port, size_t bytes)
        : port_(port), thread_([this, port, bytes] { Run(port, bytes); }) {}
    // A reader left waiting by a failed test is woken by mask changes.
    ~Reader() {
        // stop_ is set before waking the reader, so a woken Run leaves its loop instead of waiting
        // again; join runs only once finished_ is seen.
        stop_ = true;
        WaitFor([this] {
            SetCommMask(port_, EV_RXCHAR);
            return finished_.load();
        });
        thread_.join();
    }
    bool Finished() const { return finished_; }

    // Written only by the reader thread; tests read them after Finished() returns true.
    std::string bytes;
    std::vector<Clock::time_point> arrivals;
    DWORD error = 0;
    double cpuSeconds = 0, wallSeconds = 0;

  private:
    // Ends when `wanted` bytes have arrived, stop_ is set, or a wait or read fails; only a failed
    // wait records its error. An event with nothing queued, such as the wake-up from a mask
    // change, just loops. Reading exactly cbInQue bytes keeps ReadFile from blocking, and more
    // than `wanted` may be kept if more were queued.
    void Run(HANDLE port, size_t wanted) {
        auto start = Clock::now();
        double cpuStart = ThreadCpuSeconds();
        while (bytes.size() < wanted && !stop_) {
            DWORD events = 0;
            if (!WaitCommEvent(port, &events, nullptr)) {
                error = GetLastError();
                break;
            }
            COMSTAT stat;
            if (!ClearCommError(port, nullptr, &stat) || stat.cbInQue == 0)
                continue;
            std::string got(stat.cbInQue, '\0');
            DWORD done = 0;
            if (!ReadFile(port, got.data(), stat.cbInQue, &done, nullptr))
                break;
            for (DWORD i = 0; i < done; ++i)
                arrivals.push_back(Clock::now());
            bytes.append(got, 0, done);
        }
        cpuSeconds = ThreadCpuSeconds() - cpuStart;
        wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Set last: the atomic store makes the results written before it visible to the thread
        // that sees Finished() true.
        finished_ = true;
    }

    HANDLE port_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TEST(DeskMachineCreate, SerialNamesComOneForBothFamilies) {
    struct Case {
        const char* family;
        const char* key;
        const char* value;
        const char* stored;  // the store's form of the text
    } cases[] = {
        {"nt", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1\\Device Parameters",
         "PortName", "\tPortName\tREG_SZ\twide:COM1"},
        {"9x", "HKLM\\Enum\\ACPI\\*PNP0501\\0", "PORTNAME", "\tPORTNAME\tREG_SZ\ttext:COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Each iteration gets its own isolated machine, so the two families never share a store.
        DeskMachine machine({"--family", c.family, "--serial", "pty"});
        ASSERT_EQ(machine.created.exitCode, 0) << machine.created.err;
        EXPECT_NE(FileText(machine.Paths().DevicesFile()).find("COM1\tpty\n"), std::string::npos);
        auto get = RunDesk({"reg", "get", c.key, c.value});
        EXPECT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out, "COM1\n");
        EXPECT_NE(FileText(machine.Paths().RegistryFile()).find(c.stored), std::string::npos);

        // As the programs read it.
        HKEY key = nullptr;
        // substr(5) drops "HKLM\" (5 characters), since the key is opened below HKEY_LOCAL_MACHINE
        // directly.
        ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, std::string(c.key).substr(5).c_str(), &key),
                  ERROR_SUCCESS);
        // Zero-filled, 16 bytes hold "COM1" and its terminator with room to spare.
        char name[16] = {};
        DWORD size = sizeof name, type = 0;
        EXPECT_EQ(
            RegQueryValueExA(key, c.value, nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_STREQ(name, "COM1");
        RegCloseKey(key);
    }
}

TEST(DeskMachineCreate, SerialTakesADevicePathOrPty) {
    DeskMachine host({"--serial", "/dev/ttyS0"});
    ASSERT_EQ(host.created.exitCode, 0) << host.created.err;
    EXPECT_NE(FileText(host.Paths().DevicesFile()).find("COM1\t/dev/ttyS0\n"), std::string::npos);

    // Refused before anything is made: no half-made machine is left.
    DeskMachine relative({"--serial", "ttyS0"});
    EXPECT_EQ(relative.created.exitCode, 2);
    EXPECT_NE(relative.created.err.find("--serial"), std::string::npos) << relative.created.err;
    EXPECT_FALSE(fs::exists(relative.Paths().SettingsFile()));
}

TEST(DeskRemote, UpAndDownArriveFromAnotherProcess) {
    DeskMachine machine({"--serial", "pty"});
    ASSERT_EQ(machine.created.exitCode, 0) << machine.created.err;
    HANDLE port = OpenCom1();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    // Clearing both queues keeps stale bytes from being read as this test's press, and the mask
    // makes WaitCommEvent wake on received characters.
    ASSERT_TRUE(PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR));
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    struct Case {
        const char* button;
        std::string byte;
    } cases[] = {{"up", "\x33"}, {"down", "\xCC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Started before desk runs, so the reader is already waiting when the byte is sent.
        Reader reader(port, 1);
        auto run = RunDesk({"remote", c.button});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(WaitFor([&] { return reader.Finished(); }));
        EXPECT_EQ(reader.bytes, c.byte);
        // The reader slept while desk started and ran: no spinning wait.
        EXPECT_LT(reader.cpuSeconds, reader.wallSeconds / 2 + 0.02)
            << reader.cpuSeconds << " of " << reader.wallSeconds;
    }
    CloseHandle(port);
}

TEST(DeskRemote, BytesKeepTheirOrderAndGap) {
    DeskMachine machine({"--serial", "pty"});
    ASSERT_EQ(machine.created.exitCode, 0) << machine.created.err;
    HANDLE port = OpenCom1();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    {
        Reader reader(port, 4);
        // Byte arguments are hex with an optional 0x prefix, and one digit is enough: "7" is 0x07.
        auto run = RunDesk({"remote", "bytes", "33", "0x0d", "cc", "7"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(WaitFor([&] { return reader.Finished(); }));
        EXPECT_EQ(reader.bytes, "\x33\x0d\xcc\x07");
    }
    {
        // Two gaps of 150 ms: the bytes cannot come closer than that, and a
        // reader late by up to 150 ms for the first one still sees the spread.
        Reader reader(port, 3);
        auto start = Clock::now();
        auto run = RunDesk({"remote", "bytes", "33", "00", "CC", "--gap", "150"});
        auto took = Clock::now() - start;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(WaitFor([&] { return reader.Finished(); }));
        ASSERT_EQ(reader.bytes, std::string("\x33\x00\xCC", 3));
        // Two gaps of 150 ms between three bytes mean desk itself must take at least 300 ms.
        EXPECT_GE(took, std::chrono::milliseconds(300));
        // Indexing is safe here because the assertion above stopped the test unless exactly three
        // bytes had arrived.
        EXPECT_GE(reader.arrivals[2] - reader.arrivals[0], std::chrono::milliseconds(150));
    }
    CloseHandle(port);
}

// Unplugged, the device takes no bytes and the waiting reader keeps waiting;
// plugged in again, the reader gets the next press on the same handle.
TEST(DeskRemote, UnplugAndPlugAgain) {
    DeskMachine machine({"--serial", "pty"});
    ASSERT_EQ(machine.created.exitCode, 0) << machine.created.err;
    HANDLE port = OpenCom1();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    {
        Reader reader(port, 1);
        auto run = RunDesk({"remote", "unplug"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A press while unplugged still exits with 0 but warns on stderr, and no byte reaches the
        // waiting reader.
        auto up = RunDesk({"remote", "up"});
        EXPECT_EQ(up.exitCode, 0);
        EXPECT_NE(up.err.find("unplugged"), std::string::npos) << up.err;
        EXPECT_FALSE(reader.Finished());

        auto plug = RunDesk({"remote", "plug"});
        EXPECT_EQ(plug.exitCode, 0) << plug.err;
        EXPECT_EQ(plug.err, "");
        // Presses are repeated until one gives no warning, so a plug that takes effect late still
        // passes. The presses before it are dropped, and the reader gets just one byte.
        ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "up"}).err.empty(); }));
        ASSERT_TRUE(WaitFor([&] { return reader.Finished(); }));
        EXPECT_EQ(reader.bytes, "\x33");
        // The wait never failed: the same handle stayed usable across the unplug.
        EXPECT_EQ(reader.error, 0u);
    }
    auto again = RunDesk({"remote", "plug"});
    EXPECT_EQ(again.exitCode, 0);
    // Plugging in twice is not an error, only a warning.
    EXPECT_NE(again.err.find("plugged in already"), std::string::npos) << again.err;
    CloseHandle(port);
}

TEST(DeskRemote, WithNoOpenPortBytesAreDroppedAndSaidSo) {
    DeskMachine machine({"--serial", "pty"});
    ASSERT_EQ(machine.created.exitCode, 0) << machine.created.err;
    // With no program holding COM1, each command still exits with 0 but says the bytes went
    // nowhere.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"remote", "up"},
                                                 {"remote", "bytes", "33", "cc"},
                                                 {"remote", "unplug"},
                                                 {"remote", "plug"}}) {
        SCOPED_TRACE(args[1]);
        auto run = RunDesk(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.err.find("no program has COM1 open"), std::string::npos) << run.err;
    }
}

TEST(DeskRemote, NeedsAPtyPortAndRightUsage) {
    {
        // A machine made without --serial has no port to drive, so exit code 1 is expected.
        DeskMachine plain(std::vector<std::string>{});
        auto run = RunDesk({"remote", "up"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("not connected"), std::string::npos) << run.err;
    }
    DeskMachine host({"--serial", "/dev/ttyS0"});
    auto run = RunDesk({"remote", "down"});
    EXPECT_EQ(run.exitCode, 1);
    // A port backed by a host device path is refused with that path named.
    EXPECT_NE(run.err.find("/dev/ttyS0"), std::string::npos) << run.err;

    // Each line is wrong usage (exit code 2): an unknown button, extra words, no bytes, a non-hex
    // or three-digit byte, and a --gap that is missing, negative or has no bytes before it.
    const std::vector<std::vector<std::string>> wrong = {
        {"remote"},
        {"remote", "left"},
        {"remote", "up", "twice"},
        {"remote", "bytes"},
        {"remote", "bytes", "3g"},
        {"remote", "bytes", "123"},
        {"remote", "bytes", "33", "--gap"},
        {"remote", "bytes", "33", "--gap", "-5"},
        {"remote", "bytes", "--gap", "10"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(RunDesk(args).exitCode, 2);
    }
}

}  // namespace
