// A serial port's blocked calls: what ends them, and what is left after
// many openings and closings.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/machine/serial_port_record.h"
#include "platform/tests/calls/kernel/serial_port_support.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace serial_port_support;
using testing_support::TempMachine;
using testing_support::WaitFor;

int CountEntries(const char* folder) {
    int n = 0;
    DIR* dir = opendir(folder);
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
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

}  // namespace
