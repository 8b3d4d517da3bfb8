// A serial port's device: a pseudo-terminal port held for one holder with
// its run-state record, and a host terminal opened raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"
#include "platform/tests/calls/kernel/serial_port_support.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace serial_port_support;
using testing_support::TempMachine;
using testing_support::WaitFor;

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
