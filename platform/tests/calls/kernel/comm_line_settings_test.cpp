// A serial port's line settings as the program sets and reads them.
#include <gtest/gtest.h>

#include "platform/tests/calls/kernel/serial_port_support.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace serial_port_support;
using testing_support::TempMachine;
using testing_support::WaitFor;

// A freshly opened port reads back 38400 baud, 8 data bits, no parity, one stop bit, binary mode
// and neither XON/XOFF nor CTS flow control, and GetCommState fills in DCBlength itself.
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

    // Each row is set and then read back field by field. The rows run in order, so the last one,
    // at 115200 baud, is the state that the refused settings below must leave untouched.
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
        // The state is read fresh before each change, so the fields a row does not set keep the
        // values the port already holds.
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

    // Each row breaks one rule: a non-standard rate, 9 or 4 data bits, parity 5, stop bits 3, 1.5
    // stop bits with 8 data bits, or two stop bits with 5 data bits.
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
        // The error is cleared first, so the check below sees the code set by this refusal and not
        // one left over from an earlier call.
        SetLastError(0);
        EXPECT_FALSE(SetCommState(port, &dcb));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, static_cast<DWORD>(CBR_115200));  // the last good line
    }

    // Not a port: the calls refuse the handle.
    SetLastError(0);
    // A handle value that the test never got from an open is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetCommState(reinterpret_cast<HANDLE>(0x7ffc), &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(port);
}

}  // namespace
