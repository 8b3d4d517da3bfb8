// A serial line's settings on a Linux terminal (termios): what the
// platform's DCB says about the line itself (baud, byte size, parity, stop
// bits, parity checking) read from and written into a termios, the baud
// rates a port takes, and the raw mode every port works in.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/calls/win_base.h"
#include "platform/calls/win_comm.h"

namespace layer {

// What a DCB says about the line itself.
struct SerialLine {
    DWORD baud = CBR_38400;
    BYTE byteSize = 8;
    BYTE parity = NOPARITY;
    BYTE stopBits = ONESTOPBIT;
    bool checkParity = false;
};

// The termios speed of a baud rate a port takes; nothing for another rate.
std::optional<speed_t> SpeedOf(DWORD rate);
// The baud rate of a termios speed; 0 for one no DCB names.
DWORD RateOf(speed_t speed);
// A terminal starts in a line-editing mode; a port is always binary. Parity,
// stop bits, byte size and flow control stay as the device has them.
void MakeRaw(termios* t);
SerialLine LineOf(const termios& t);
// Sets byte size, parity, stop bits, parity checking and both speeds.
void ApplyLine(const SerialLine& line, speed_t speed, termios* t);
// A byte size, parity and stop bits that go together (as SetCommState takes
// them); the rate is checked with SpeedOf.
bool IsValidLine(const SerialLine& line);

}  // namespace layer
