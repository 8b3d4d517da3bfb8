// A serial line's settings on a Linux terminal (termios): the line itself
// (baud, byte size, parity, stop bits, parity checking) read from and
// written into a termios, the baud rates a port takes, and the raw mode
// every port works in. The serial calls map the platform's DCB onto it.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace layer {

// Numbered as the platform numbers them, so that its values map across.
enum class Parity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits : uint8_t { kOne, kOneAndHalf, kTwo };

struct SerialLine {
    uint32_t baud = 38400;
    uint8_t byteSize = 8;
    Parity parity = Parity::kNone;
    StopBits stopBits = StopBits::kOne;
    bool checkParity = false;
};

// The termios speed of a baud rate a port takes; nothing for another rate.
std::optional<speed_t> SpeedOf(uint32_t rate);
// The baud rate of a termios speed; 0 for one a port does not take.
uint32_t RateOf(speed_t speed);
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
