// Line settings on termios (see termios_line.h).
#include "platform/linux/termios_line.h"

namespace layer {

namespace {

// Each entry pairs a numeric rate with its termios speed constant. Both lookups scan this one
// table, so a rate missing here is refused by SpeedOf and read back as 0 by RateOf.
struct BaudEntry {
    uint32_t rate;
    speed_t speed;
};
constexpr BaudEntry kBauds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

}  // namespace

std::optional<speed_t> SpeedOf(uint32_t rate) {
    for (const BaudEntry& e : kBauds)
        if (e.rate == rate)
            return e.speed;
    // Any rate not listed, such as 14400, gives nothing, which is how a caller checks the rate.
    return std::nullopt;
}

uint32_t RateOf(speed_t speed) {
    for (const BaudEntry& e : kBauds)
        if (e.speed == speed)
            return e.rate;
    // A speed outside the table, B0 included, reads back as 0.
    return 0;
}

void MakeRaw(termios* t) {
    t->c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CREAD turns the receiver on, and CLOCAL makes the line ignore the modem-control lines.
    t->c_cflag |= CREAD | CLOCAL;
    // VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timer between bytes.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

SerialLine LineOf(const termios& t) {
    SerialLine line;
    // Only the input speed is read back, since ApplyLine always sets both speeds to the same
    // value.
    line.baud = RateOf(cfgetispeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            line.byteSize = 5;
            break;
        case CS6:
            line.byteSize = 6;
            break;
        case CS7:
            line.byteSize = 7;
            break;
        default:
            line.byteSize = 8;
    }
    if (t.c_cflag & PARENB) {
        // With CMSPAR the parity bit is fixed: PARODD set means mark and clear means space, the
        // same pairs ApplyLine writes.
        if (t.c_cflag & CMSPAR)
            line.parity = (t.c_cflag & PARODD) ? Parity::kMark : Parity::kSpace;
        else
            line.parity = (t.c_cflag & PARODD) ? Parity::kOdd : Parity::kEven;
    }
    if (t.c_cflag & CSTOPB)
        line.stopBits = line.byteSize == 5 ? StopBits::kOneAndHalf : StopBits::kTwo;
    line.checkParity = (t.c_iflag & INPCK) != 0;
    return line;
}

void ApplyLine(const SerialLine& line, speed_t speed, termios* t) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Every size, parity and stop flag is cleared first, so old bits cannot mix with the new ones.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // Needs byteSize 5 to 8, as IsValidLine checks: for example, 7 picks kSizes[2], CS7.
    t->c_cflag |= kSizes[line.byteSize - 5];
    switch (line.parity) {
        case Parity::kOdd:
            t->c_cflag |= PARENB | PARODD;
            break;
        case Parity::kEven:
            t->c_cflag |= PARENB;
            break;
        case Parity::kMark:
            t->c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::kSpace:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (line.stopBits != StopBits::kOne)
        t->c_cflag |= CSTOPB;
    if (line.checkParity)
        t->c_iflag |= INPCK;
    else
        t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
}

bool IsValidLine(const SerialLine& line) {
    // The range checks rely on the enums' order. For example, byteSize 5 with kTwo, or byteSize 8
    // with kOneAndHalf, is refused.
    return line.byteSize >= 5 && line.byteSize <= 8 && line.parity <= Parity::kSpace &&
           line.stopBits <= StopBits::kTwo &&
           !(line.stopBits == StopBits::kOneAndHalf && line.byteSize != 5) &&
           !(line.stopBits == StopBits::kTwo && line.byteSize == 5);
}

}  // namespace layer
