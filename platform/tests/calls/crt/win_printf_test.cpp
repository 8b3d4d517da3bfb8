// Tests of platform/calls/crt/win_printf.h.
#include "platform/calls/crt/win_printf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_codepage.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::FamilyNt;
using testing_support::TempMachine;

// Every test runs in its own machine so that a conversion never reads the
// default machine folder's code pages.
class Printf : public ::testing::Test {
  protected:
    // Each test gets a fresh default machine, constructed before and destroyed after its body.
    TempMachine machine_;
};

class PrintfJapanese : public ::testing::Test {
  protected:
    // CrossWidthUsesTheAnsiCodePage expects this machine to convert through code page 932.
    TempMachine machine_{FamilyNt(0x0411)};
};

// Buffers are filled with these guards, so any write beyond the expected output shows up as a
// changed guard.
constexpr char kGuard = '#';
constexpr char16_t kWideGuard = u'#';

// Copies each byte into one code unit, so it is only meaningful for ASCII formats.
std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Calls either width with the same (ASCII) format.
template <typename Ch, typename... A>
int Call(Ch* buffer, size_t count, std::string_view format, A... args) {
    // Chosen at compile time, so each width instantiates only its own call.
    if constexpr (std::is_same_v<Ch, char>) {
        return _snprintf(buffer, count, std::string(format).c_str(), args...);
    } else {
        return _snwprintf(buffer, count, Widen(format).c_str(), args...);
    }
}

struct Got {
    int ret;
    std::string text;  // the characters the return counts
};
struct WideGot {
    int ret;
    std::u16string text;
};

// Formats into a roomy buffer and checks the terminator and the guard after it.
template <typename... A>
Got Narrow(const char* format, A... args) {
    char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), kGuard);
    // Passing one less than the size keeps the last slot out of reach; it must still hold the
    // guard afterwards.
    int ret = _snprintf(buffer, sizeof buffer - 1, format, args...);
    EXPECT_EQ(buffer[sizeof buffer - 1], kGuard) << format;
    // A negative return promises no terminator, so no text is taken.
    if (ret < 0)
        return {ret, ""};
    EXPECT_EQ(buffer[ret], '\0') << format;
    return {ret, std::string(buffer, static_cast<size_t>(ret))};
}

template <typename... A>
WideGot Wide(const char16_t* format, A... args) {
    char16_t buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), kWideGuard);
    int ret = _snwprintf(buffer, std::size(buffer) - 1, format, args...);
    EXPECT_EQ(buffer[std::size(buffer) - 1], kWideGuard);
    if (ret < 0)
        return {ret, u""};
    EXPECT_EQ(buffer[ret], u'\0');
    return {ret, std::u16string(buffer, static_cast<size_t>(ret))};
}

// Renders each unit as four hex digits and a space, so a failing comparison shows exact code
// units.
std::string Hex(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(u));
        out += b;
    }
    return out;
}

// The bounds: what is written and returned around the buffer's end, in
// both widths. "ab%dcd" with 7 is five characters.
template <typename Ch>
void CheckBounds() {
    // For "ab%dcd" with 7 (five characters), a count of 5 fits the text but not the terminator and
    // returns 5. A count of 4 writes "ab7c" and returns −1. A count of 0 writes nothing at all.
    struct Case {
        size_t count;
        const char* format;
        int ret;
        const char* stored;  // the first `count` characters after the call
        bool terminated;     // a terminator follows `stored`
    } cases[] = {
        {16, "ab%dcd", 5, "ab7cd", true},
        {6, "ab%dcd", 5, "ab7cd", true},
        {5, "ab%dcd", 5, "ab7cd", false},  // exactly fits: no terminator
        {4, "ab%dcd", -1, "ab7c", false},  // one short
        {1, "ab%dcd", -1, "a", false},
        {0, "ab%dcd", -1, "", false},  // nothing at all is written
        {0, "", 0, "", false},
        {1, "", 0, "", true},
        {8, "%1000000d", -1, "        ", false},  // a huge width stays bounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " count " << c.count);
        Ch buffer[20];
        std::fill(std::begin(buffer), std::end(buffer), Ch(kGuard));
        // Every case passes the single argument 7; a format without a directive ignores it.
        int ret = Call(buffer, c.count, c.format, 7);
        EXPECT_EQ(ret, c.ret);
        size_t n = std::strlen(c.stored);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(buffer[i], Ch(c.stored[i])) << i;
        size_t next = n;
        if (c.terminated) {
            EXPECT_EQ(buffer[next], Ch(0));
            ++next;
        }
        // Everything after the stored text and any terminator must still be guard. This is what
        // catches a count of 0 writing anything.
        for (size_t i = next; i < std::size(buffer); ++i)
            EXPECT_EQ(buffer[i], Ch(kGuard)) << "written past the output at " << i;
    }
}

TEST_F(Printf, BoundsNarrow) {
    CheckBounds<char>();
}

TEST_F(Printf, BoundsWide) {
    CheckBounds<char16_t>();
}

TEST_F(Printf, NullBufferMeasures) {
    // A null buffer with a count of 0 only measures: "12345-abc" is 9.
    EXPECT_EQ(_snprintf(nullptr, 0, "%d-%s", 12345, "abc"), 9);
    // The measured length can be far larger than any buffer; here it is the full width of 1000000.
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%1000000d", 1), 1000000);
}

TEST_F(Printf, HugeCountIsBoundedByTheReturnType) {
    char buffer[4] = {kGuard, kGuard, kGuard, kGuard};
    // With a count of SIZE_MAX, only "42" and its terminator are written; buffer[3] keeps its
    // guard.
    EXPECT_EQ(_snprintf(buffer, SIZE_MAX, "%d", 42), 2);
    EXPECT_EQ(std::string(buffer), "42");
    EXPECT_EQ(buffer[3], kGuard);
}

// Integer directives agree with the C library (whose rules the platform's
// runtime shares for these), in both widths.
TEST_F(Printf, IntegersMatchTheCLibrary) {
    // Formats use at most three ints; the extra arguments are ignored, as C's snprintf ignores
    // them too.
    const char* formats[] = {
        "%d",     "%i",
        "%5d",    "%-5d|",
        "%05d",   "%+d",
        "% d",    "% 5d",
        "%+05d",  "%.3d",
        "%8.3d",  "%-8.3d|",
        "%08.3d", "%.0d|",
        "%u",     "%5u",
        "%x",     "%X",
        "%#x",    "%#X",
        "%#08x",  "%-#8X|",
        "%.0x|",  "%o",
        "%#o",    "%#.0o",
        "%#5o",   "%02X",
        "%d%%",   "%hd",
        "%hu",    "%hx",
        "%hhd",   "%hhu",
        "%hhX",   "%-+6d|",
        "%-05d|", "[%02X][%02X][%02X]=",
    };
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 256, 65535, 65536, 0x12345, INT_MAX, INT_MIN};
    for (const char* format : formats) {
        for (int value : values) {
            char expected[64];
            // The host C library's text and return value are the reference for the narrow result.
            int expectedRet = std::snprintf(expected, sizeof expected, format, value, value, value);
            Got narrow = Narrow(format, value, value, value);
            EXPECT_EQ(narrow.text, expected) << format << " " << value;
            EXPECT_EQ(narrow.ret, expectedRet) << format << " " << value;
            // Only the wide text is compared here, not its return value.
            WideGot wide = Wide(Widen(format).c_str(), value, value, value);
            EXPECT_EQ(wide.text, Widen(expected)) << format << " " << value;
        }
    }
}

TEST_F(Printf, IntegerSizes) {
    const long long values[] = {0, -1, 4000000000LL, LLONG_MIN, LLONG_MAX, 0x123456789abLL};
    // The platform's 64-bit and pointer-sized spellings against C's.
    struct Pair {
        const char* ours;
        const char* c;
    } pairs[] = {{"%lld", "%lld"},  {"%I64d", "%lld"}, {"%I64u", "%llu"},
                 {"%I64X", "%llX"}, {"%llx", "%llx"},  {"%020I64d", "%020lld"},
                 {"%zu", "%zu"},    {"%Iu", "%zu"},    {"%zx", "%zx"}};
    for (const Pair& pair : pairs) {
        for (long long value : values) {
            char expected[64];
            // The C spelling of the same conversion produces the expected text.
            std::snprintf(expected, sizeof expected, pair.c, value);
            EXPECT_EQ(Narrow(pair.ours, value).text, expected) << pair.ours << " " << value;
        }
    }
    // `l` is 32 bits, as a LONG or DWORD is on the platform.
    LONG negative = -5;
    DWORD big = 4000000000u;
    // 4000000000 is 0xEE6B2800, which %lu and %lX print unsigned. The −5 passes through both %ld
    // and %I32d.
    EXPECT_EQ(Narrow("%ld %lu %lX %I32d", negative, big, big, negative).text,
              "-5 4000000000 EE6B2800 -5");
}

// A star takes an int from the argument list ahead of the value. A negative width means
// left-justify; a negative precision means none.
TEST_F(Printf, StarWidthAndPrecision) {
    struct Case {
        Got got;
        std::string want;
    } cases[] = {
        {Narrow("%*d|", 5, 42), "   42|"},
        {Narrow("%*d|", -5, 42), "42   |"},  // negative width: left-justified
        {Narrow("%.*d", 4, 42), "0042"},
        {Narrow("%.*d", -1, 42), "42"},  // negative precision: none
        {Narrow("%*.*s|", 6, 2, "abcdef"), "    ab|"},
        {Narrow("%-*s|%d", 4, "x", 9), "x   |9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want);
        EXPECT_EQ(c.got.ret, static_cast<int>(c.want.size()));
    }
}

TEST_F(Printf, FloatsMatchTheCLibrary) {
    const char* formats[] = {"%f",    "%.2f",    "%10.3f", "%-10.2f|", "%010.2f",   "%+.1e",
                             "%e",    "%E",      "%g",     "%G",       "%#g",       "%.0f",
                             "%#.0f", "% 08.1f", "%12g",   "%a",       "%-+12.3e|", "%-08.2f|"};
    const double values[] = {0.0, -3.5, 12345.678, 1e-10, 6.02e23, INFINITY, -INFINITY, NAN};
    for (const char* format : formats) {
        for (double value : values) {
            char expected[128];
            std::snprintf(expected, sizeof expected, format, value);
            EXPECT_EQ(Narrow(format, value).text, expected) << format << " " << value;
            EXPECT_EQ(Wide(Widen(format).c_str(), value).text, Widen(expected))
                << format << " " << value;
        }
    }
    // The L modifier reads a long double.
    EXPECT_EQ(Narrow("%Lf", 2.5L).text, "2.500000");
}

TEST_F(Printf, NarrowTextAndOtherDirectives) {
    const char* nullText = nullptr;
    const WCHAR* nullWide = nullptr;
    struct Case {
        Got got;
        std::string want;
    } cases[] = {
        {Narrow("%s", "abc"), "abc"},
        {Narrow("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
        {Narrow("%.2s|%5.1s", "abc", "xyz"), "ab|    x"},
        {Narrow("%05s", "ab"), "000ab"},  // the platform pads strings with zeros too
        {Narrow("%s", nullText), "(null)"},
        {Narrow("%.3s", nullText), "(nu"},
        {Narrow("%S", nullWide), "(null)"},
        {Narrow("%hs|%ls|%ws", "n", u"w", u"v"), "n|w|v"},
        {Narrow("%S", u"wide"), "wide"},
        {Narrow("%.2S", u"wide"), "wi"},
        {Narrow("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |"},
        {Narrow("%C%lc", u'x', u'y'), "xy"},
        {Narrow("a%cb", 0), std::string("a\0b", 3)},  // a zero character is output
        {Narrow("100%%"), "100%"},
        {Narrow("%p", reinterpret_cast<void*>(0xbeef)),
         std::string(2 * sizeof(void*) - 4, '0') + "BEEF"},
        {Narrow("%y|%-5k|%"), "%y|%-5k|%"},  // unknown or unfinished: as written
        {Narrow("%ly%d", 3), "%ly3"},
    };
    // Each return value equals the text's length, including the embedded zero in "a\0b", which
    // counts as 3.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want);
        EXPECT_EQ(c.got.ret, static_cast<int>(c.want.size()));
    }
}

TEST_F(Printf, WideTextAndCrossWidth) {
    const WCHAR* nullWide = nullptr;
    const char* nullText = nullptr;
    // G, r, ü, ß, e and a space are six units, and the emoji is a surrogate pair of two. So %10s
    // adds two spaces, and %.4s keeps "Grüß".
    const char16_t* greeting = u"Gr\u00FC\u00DFe \U0001F600";  // 8 units: one surrogate pair
    struct Case {
        WideGot got;
        std::u16string want;
    } cases[] = {
        {Wide(u"%s!", greeting), u"Gr\u00FC\u00DFe \U0001F600!"},
        {Wide(u"%10s|", greeting), u"  Gr\u00FC\u00DFe \U0001F600|"},  // width counts units
        {Wide(u"%ls|%.4s", u"\u65E5\u672C", greeting), u"\u65E5\u672C|Gr\u00FC\u00DF"},
        {Wide(u"%S|%hs", "caf\xE9", "x"), u"caf\u00E9|x"},  // through code page 1252
        {Wide(u"%.3S", "caf\xE9"), u"caf"},
        {Wide(u"%s|%S", nullWide, nullText), u"(null)|(null)"},
        {Wide(u"%c%C%hc", u'\u00E9', '\xE9', 'a'), u"\u00E9\u00E9a"},
        {Wide(u"%c%c", 0xD83D, 0xDE00), u"\U0001F600"},  // units pass as they are
        {Wide(u"[%02X][%02X][%02X]=", 0x12, 0xAB, 0), u"[12][AB][00]="},
        {Wide(u"%d%%", 50), u"50%"},
        {Wide(u"%-4s|%04s", u"\u00E9", u"ab"), u"\u00E9   |00ab"},
        {Wide(u"%\u00E9%d", 1), u"%\u00E91"},  // unknown directive, non-ASCII
    };
    // Compared as hex so that a mismatch shows individual code units.
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.got.text), Hex(c.want));
        EXPECT_EQ(c.got.ret, static_cast<int>(c.want.size()));
    }
}

TEST_F(Printf, UnconvertibleCharactersAreReplacedNotAnError) {
    // Code page 1252 holds neither Chinese nor an emoji: each gives one '?'.
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kGuard);
    EXPECT_EQ(_snprintf(buffer, 4, "%S!", u"\u4E2D\U0001F600\u00E9"), 4);
    EXPECT_EQ(std::string(buffer, 4), "??\xE9!");
    EXPECT_EQ(buffer[4], kGuard);
    EXPECT_EQ(Narrow("%C|%S", u'\u4E2D', u"a\xD800z").text, "?|a?z");  // a lone surrogate too
    // Bytes 1252 leaves undefined keep their value; they still count.
    EXPECT_EQ(Wide(u"%S", "\x81").ret, 1);
}

TEST_F(PrintfJapanese, CrossWidthUsesTheAnsiCodePage) {
    // Code page 932: U+65E5 U+672C are 93 FA 96 7B.
    EXPECT_EQ(Narrow("%S|%4S|", u"\u65E5\u672C", u"\u65E5").text, "\x93\xFA\x96\x7B|  \x93\xFA|");
    // The same bytes read back through 932 give the two wide characters.
    EXPECT_EQ(Hex(Wide(u"%S", "\x93\xFA\x96\x7B").text), Hex(u"\u65E5\u672C"));
    EXPECT_EQ(Narrow("%S", u"\u00E9").text, "?");
}

// A caller that doubles its buffer on -1, formatting from fresh copies of
// its argument list each time.
std::u16string Grow(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // Starts at 2 units and doubles on each −1. For "model=12345, code=BEEF" (22 units), the sizes
    // go 2, 4, 8, 16, 32.
    std::vector<WCHAR> buffer(2);
    int ret;
    for (;;) {
        va_list copy;
        // A va_list consumed by one call cannot be read again, so each attempt formats from its
        // own copy of args.
        va_copy(copy, args);
        ret = _vsnwprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (ret >= 0)
            break;
        buffer.resize(buffer.size() * 2);
    }
    va_end(args);
    return std::u16string(buffer.data(), static_cast<size_t>(ret));
}

std::string VNarrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[64];
    // Any output longer than 64 characters returns −1, which is reported as the marker string.
    int ret = _vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return ret < 0 ? "<overflow>" : std::string(buffer, static_cast<size_t>(ret));
}

TEST_F(Printf, ListFormsAndRetries) {
    EXPECT_EQ(Grow(u"%s=%d, %S=%04X", u"model", 12345, "code", 0xBEEF), u"model=12345, code=BEEF");
    // The expectation requires 0x80 and 0xFF to map to U+20AC and U+00FF on every retry, not just
    // the first.
    EXPECT_EQ(Grow(u"%S", "\x80\xFF"), u"\u20AC\u00FF");  // converted afresh on each retry
    EXPECT_EQ(VNarrow("%s-%d-%c", "x", -3, 'z'), "x--3-z");
}

}  // namespace
