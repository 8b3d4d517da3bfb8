// Serial ports' calls: a COM name's mapping to its device, and bytes
// through a pseudo-terminal port of a temporary machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/machine/serial_device.h"
#include "platform/tests/calls/kernel/serial_port_support.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace serial_port_support;
using testing_support::TempMachine;
using testing_support::WaitFor;

static_assert(sizeof(DCB) == 28, "DCB keeps the platform's layout");
static_assert(sizeof(COMSTAT) == 12, "COMSTAT keeps the platform's layout");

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

}  // namespace
