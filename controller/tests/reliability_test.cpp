// Reliability of the receive path. Each runs briefly in CI; the long runs are
// made by hand with KESTRAND_SOAK_SECONDS (random bytes, unplugged device)
// and KESTRAND_READER_CYCLES (start and stop):
//
//   KESTRAND_SOAK_SECONDS=60 KESTRAND_READER_CYCLES=1000
//       build/bin/controller_tests --gtest_filter='Reliability.*'
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "controller/controller_state.h"
#include "controller/serial_link.h"
#include "controller/tests/pty_port.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

int FromEnvironment(const char* name, int ciValue) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : ciValue;
}

size_t KeyDowns(const TempMachine& machine) {
    size_t n = 0;
    for (const auto& entry : layer::ReadJournal(machine.Paths().JournalFile()))
        n += entry.kind == "key" && entry.fields.size() > 2 && entry.fields[2] == "0x0";
    return n;
}

// Clock ticks of CPU time a process has used (user + system).
long CpuTicks(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(Reliability, RandomBytesAtFullLineRate) {
    TempMachine machine;
    AttachPtyPort(machine);
    RunningProgram host("reader_host", {"/v"});
    ASSERT_EQ(host.ReadLine(), "started");
    layer::SerialRemote remote;
    ASSERT_EQ(remote.Connect(machine.Folder(), "COM1"), layer::SerialRemote::Status::kOk);

    const int seconds = FromEnvironment("KESTRAND_SOAK_SECONDS", 3);
    std::mt19937 random(12345);
    long rssAtStart = -1;
    size_t sent = 0;
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(seconds);
    // 38400 baud carries 3840 bytes a second: 48 bytes every 12.5 ms.
    auto next = start;
    while (std::chrono::steady_clock::now() < end) {
        std::string chunk(48, '\0');
        for (char& c : chunk)
            c = static_cast<char>(random());
        auto status = remote.Send(chunk);
        ASSERT_NE(status, layer::SerialRemote::Status::kFailed);
        ASSERT_NE(status, layer::SerialRemote::Status::kNoPort);
        if (status == layer::SerialRemote::Status::kOk)
            sent += chunk.size();
        if (rssAtStart < 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
            rssAtStart = ResidentKiB(host.Pid());
        next += std::chrono::microseconds(12500);
        std::this_thread::sleep_until(next);
    }
    long rssAtEnd = ResidentKiB(host.Pid());
    ASSERT_TRUE(host.WriteLine("stop"));
    EXPECT_TRUE(host.ReadLine());
    EXPECT_EQ(host.Wait(), 0);
    // Every key needs a burst of its own; a burst takes at least one byte.
    size_t keys = KeyDowns(machine);
    std::printf("random bytes: %zu sent in %d s, %zu keys, resident %ld -> %ld KiB\n", sent,
                seconds, keys, rssAtStart, rssAtEnd);
    EXPECT_LE(keys, sent);
    if (rssAtStart > 0) {
        EXPECT_LT(rssAtEnd - rssAtStart, 4096) << "memory grew";
    }
}

// Unplugged, the reader costs no processor time; plugged in again, a press
// becomes its key within a second, without the reader being restarted, and
// the journal has the loss and the return once each.
TEST(Reliability, AnUnpluggedDeviceCostsNoProcessorTimeAndWorksWhenPluggedIn) {
    TempMachine machine;
    AttachPtyPort(machine);
    RunningProgram host("reader_host", {});
    ASSERT_EQ(host.ReadLine(), "started");
    layer::SerialRemote remote;
    ASSERT_EQ(remote.Connect(machine.Folder(), "COM1"), layer::SerialRemote::Status::kOk);
    ASSERT_EQ(remote.Unplug(), layer::SerialRemote::Status::kOk);

    const int seconds = FromEnvironment("KESTRAND_SOAK_SECONDS", 3);
    long before = CpuTicks(host.Pid());
    auto start = std::chrono::steady_clock::now();
    // Waiting is the point here: the reader must sit still meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = static_cast<double>(CpuTicks(host.Pid()) - before) / sysconf(_SC_CLK_TCK);
    std::printf("unplugged: %.3f s of CPU in %.1f s (%.2f %%)\n", cpu, wall, 100 * cpu / wall);
    EXPECT_LT(cpu, 0.01 * wall + 0.02);  // one clock tick of slack

    ASSERT_EQ(remote.Plug(), layer::SerialRemote::Status::kOk);
    const size_t keysBefore = KeyDowns(machine);
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(remote.Send("\x33"), layer::SerialRemote::Status::kOk);
    ASSERT_TRUE(WaitFor([&] { return KeyDowns(machine) == keysBefore + 1; }));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    std::printf("plugged in again: the press's key after %.3f s\n", took);
    EXPECT_LT(took, 1.0);
    int lost = 0, back = 0;
    for (const auto& entry : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (entry.kind != "serial" || entry.fields.empty())
            continue;
        lost += entry.fields[0] == "lost";
        back += entry.fields[0] == "back";
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 1);

    ASSERT_TRUE(host.WriteLine("stop"));
    EXPECT_TRUE(host.ReadLine());
    EXPECT_EQ(host.Wait(), 0);
}

TEST(Reliability, StartingAndStoppingLeaksNothing) {
    TempMachine machine;
    AttachPtyPort(machine);
    ASSERT_TRUE(OpenSerialPort());
    const int cycles = FromEnvironment("KESTRAND_READER_CYCLES", 100);
    // One cycle first, so that what the layer makes once is already there.
    ASSERT_TRUE(StartSerialReader());
    StopSerialReader();
    size_t fds = testing_support::CountEntries("/proc/self/fd");
    size_t threads = testing_support::CountEntries("/proc/self/task");
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(StartSerialReader());
        StopSerialReader();
    }
    EXPECT_EQ(testing_support::CountEntries("/proc/self/fd"), fds);
    // A thread's entry may linger an instant after it has been joined.
    EXPECT_TRUE(WaitFor([&] {
        return testing_support::CountEntries("/proc/self/task") <= threads;
    })) << testing_support::CountEntries("/proc/self/task")
        << " threads, " << threads << " before";
    std::printf("%d starts and stops: %zu descriptors, %zu threads before and after\n", cycles, fds,
                threads);
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
}

}  // namespace
