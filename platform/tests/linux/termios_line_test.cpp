// A serial line's settings on a termios: written and read back the same,
// the rates a port takes, the combinations that do not go together.
#include "platform/linux/termios_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using layer::Parity;
using layer::SerialLine;
using layer::StopBits;

TEST(TermiosLine, ALineReadsBackAsWritten) {
    // Each line tries other field values; fields it does not name keep SerialLine's defaults.
    const SerialLine lines[] = {
        {.baud = 38400},
        {.baud = 9600, .byteSize = 7, .parity = Parity::kEven, .checkParity = true},
        {.baud = 115200, .parity = Parity::kOdd, .stopBits = StopBits::kTwo},
        {.baud = 1200, .byteSize = 5, .parity = Parity::kMark, .stopBits = StopBits::kOneAndHalf},
        {.baud = 300, .byteSize = 6, .parity = Parity::kSpace},
    };
    for (const SerialLine& line : lines) {
        termios t;
        // Zeroed and made raw first, so ApplyLine starts from the same termios for every line and
        // LineOf reads back only what ApplyLine wrote.
        std::memset(&t, 0, sizeof t);
        layer::MakeRaw(&t);
        // SpeedOf turns a rate in baud into its termios speed constant, and every rate in this
        // list must be accepted.
        std::optional<speed_t> speed = layer::SpeedOf(line.baud);
        ASSERT_TRUE(speed) << line.baud;
        layer::ApplyLine(line, *speed, &t);
        SerialLine back = layer::LineOf(t);
        EXPECT_EQ(back.baud, line.baud);
        EXPECT_EQ(back.byteSize, line.byteSize) << line.baud;
        EXPECT_EQ(back.parity, line.parity) << line.baud;
        EXPECT_EQ(back.stopBits, line.stopBits) << line.baud;
        EXPECT_EQ(back.checkParity, line.checkParity) << line.baud;
    }
}

TEST(TermiosLine, OnlyTheRatesAPortTakes) {
    EXPECT_TRUE(layer::SpeedOf(110));
    EXPECT_TRUE(layer::SpeedOf(230400));
    // A rate with no termios constant, such as 14400, gives no speed, and so does 0.
    EXPECT_FALSE(layer::SpeedOf(14400));
    EXPECT_FALSE(layer::SpeedOf(0));
    EXPECT_EQ(layer::RateOf(B19200), 19200u);
    // RateOf goes the other way, and the test expects B50 to give 0.
    EXPECT_EQ(layer::RateOf(B50), 0u);
}

TEST(TermiosLine, SettingsThatDoNotGoTogether) {
    struct Case {
        SerialLine line;
        bool valid;
    };
    // Byte sizes run from 5 to 8; one and a half stop bits goes only with 5-bit bytes, and two
    // stop bits does not go with them; parity and stop-bit values past their enumerators are
    // refused.
    const Case cases[] = {
        {{.byteSize = 8}, true},
        {{.byteSize = 4}, false},
        {{.byteSize = 9}, false},
        {{.byteSize = 5, .stopBits = StopBits::kOneAndHalf}, true},
        {{.byteSize = 8, .stopBits = StopBits::kOneAndHalf}, false},
        {{.byteSize = 5, .stopBits = StopBits::kTwo}, false},
        {{.parity = static_cast<Parity>(5)}, false},
        {{.stopBits = static_cast<StopBits>(3)}, false},
    };
    // int() prints the byte size and the enum values as numbers.
    for (const Case& c : cases)
        EXPECT_EQ(layer::IsValidLine(c.line), c.valid)
            << int(c.line.byteSize) << " " << int(c.line.stopBits) << " " << int(c.line.parity);
}

}  // namespace
