// The runtime's bounded printf on one formatter templated over the character
// type. Integers, strings and characters are formatted here; the digits of a
// floating-point number come from the C library's snprintf (always ASCII),
// and padding is applied here so that a large width costs no allocation.
// Text of the other width converts through the ANSI code page; pure ASCII
// skips the conversion, so formatting it needs no machine settings.
#include "platform/calls/crt/win_printf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/calls/kernel/win_codepage.h"

namespace {

// Stores what fits in the caller's buffer and counts everything.
template <typename Ch>
class Output {
  public:
    // An int return cannot report more than INT_MAX, so a larger buffer is
    // used only up to that: a longer output is an overflow, not a wrapped count.
    Output(Ch* buffer, size_t count)
        : buffer_(buffer), count_(buffer ? (count > INT_MAX ? size_t{INT_MAX} : count) : 0) {}

    // Counts every character but stores only those within the buffer, so the final length is the
    // full output length.
    void Put(Ch c) {
        if (length_ < count_)
            buffer_[length_] = c;
        ++length_;
    }
    // Writes at most the room left but counts all `n`, so a huge field width costs no memory or
    // time beyond the buffer.
    void Fill(Ch c, size_t n) {
        size_t room = length_ < count_ ? count_ - length_ : 0;
        for (size_t i = 0; i < n && i < room; ++i)
            buffer_[length_ + i] = c;
        length_ += n;
    }
    // Same-width text, or ASCII of the narrow type into either width.
    template <typename Src>
    void Append(const Src* text, size_t n) {
        // Goes through the unsigned source type so a narrow byte becomes 0..255 in a wide buffer
        // instead of sign-extending.
        size_t room = length_ < count_ ? count_ - length_ : 0;
        for (size_t i = 0; i < n && i < room; ++i)
            buffer_[length_ + i] = static_cast<Ch>(static_cast<std::make_unsigned_t<Src>>(text[i]));
        length_ += n;
    }

    // Once past the end the rest can be neither stored nor reported.
    bool Overflowed() const { return buffer_ && length_ > count_; }

    // With no buffer the call only measures: the full length, or -1 past INT_MAX. With a buffer of
    // 5, "hello" returns 5 with no terminator, while "hello!" stores "hello" and returns -1.
    int Finish() {
        if (!buffer_)
            return length_ > INT_MAX ? -1 : static_cast<int>(length_);
        if (length_ > count_)
            return -1;
        if (length_ < count_)
            buffer_[length_] = Ch(0);
        return static_cast<int>(length_);
    }

  private:
    Ch* buffer_;
    size_t count_;
    size_t length_ = 0;
};

enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPointer, kMax, kLongDouble };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1;  // -1: none
    Size size = Size::kDefault;
};

// Reads decimal digits, saturating at INT_MAX instead of overflowing, and leaves `p` at the first
// non-digit; no digits give 0.
template <typename Ch>
int ParseNumber(const Ch*& p) {
    long long n = 0;
    while (*p >= Ch('0') && *p <= Ch('9')) {
        n = n * 10 + (*p - Ch('0'));
        if (n > INT_MAX)
            n = INT_MAX;
        ++p;
    }
    return static_cast<int>(n);
}

// Types narrower than int arrive promoted to int and are truncated back: "%hhd" with 300 gives 44
// and with 200 gives -56.
int64_t SignedArg(Size size, va_list* args) {
    switch (size) {
        case Size::kChar:
            return static_cast<signed char>(va_arg(*args, int));
        case Size::kShort:
            return static_cast<short>(va_arg(*args, int));
        case Size::kLongLong:
            return va_arg(*args, long long);
        case Size::kPointer:
            return va_arg(*args, ptrdiff_t);
        case Size::kMax:
            return va_arg(*args, intmax_t);
        default:  // `l` too: a LONG is 32 bits on the platform
            return va_arg(*args, int);
    }
}

// The unsigned counterpart: "%hhu" with 300 gives 44, and the default reads a 32-bit unsigned int.
uint64_t UnsignedArg(Size size, va_list* args) {
    switch (size) {
        case Size::kChar:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Size::kShort:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Size::kLongLong:
            return va_arg(*args, unsigned long long);
        case Size::kPointer:
            return va_arg(*args, size_t);
        case Size::kMax:
            return va_arg(*args, uintmax_t);
        default:
            return va_arg(*args, unsigned int);
    }
}

// Writes prefix, zero fill and body inside the field width.
template <typename Ch>
void PutField(Output<Ch>& out, const Spec& spec, std::string_view prefix, size_t zeros,
              std::string_view body, bool zeroPad) {
    // The order is spaces, prefix, zero padding, precision zeros, body, then trailing spaces.
    // Width 8 with zero padding on "-" and "42" gives "-0000042".
    size_t length = prefix.size() + zeros + body.size();
    size_t pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left && !zeroPad)
        out.Fill(Ch(' '), pad);
    out.Append(prefix.data(), prefix.size());
    if (!spec.left && zeroPad)
        out.Fill(Ch('0'), pad);
    out.Fill(Ch('0'), zeros);
    out.Append(body.data(), body.size());
    if (spec.left)
        out.Fill(Ch(' '), pad);
}

template <typename Ch>
void PutInteger(Output<Ch>& out, const Spec& spec, char conversion, va_list* args) {
    bool isSigned = conversion == 'd' || conversion == 'i';
    uint64_t magnitude;
    bool negative = false;
    if (isSigned) {
        int64_t value = SignedArg(spec.size, args);
        negative = value < 0;
        // The magnitude is negated in unsigned arithmetic, so the most negative 64-bit value gives
        // 2^63 without overflow.
        magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        magnitude = UnsignedArg(spec.size, args);
    }
    unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    // Digits are written backwards from the end of the array; 24 places hold the 22 octal digits
    // of a 64-bit value.
    char digits[24];
    size_t n = 0;
    for (uint64_t v = magnitude; v != 0; v /= base)
        digits[sizeof digits - ++n] = digitSet[v % base];
    // Zero with precision 0 has no digits at all, so "%.0d" of 0 prints nothing.
    if (magnitude == 0 && spec.precision != 0)
        digits[sizeof digits - ++n] = '0';
    std::string_view body(digits + sizeof digits - n, n);

    // Precision sets a minimum digit count: "%.5d" of 42 adds 3 zeros, giving "00042".
    size_t zeros = spec.precision > 0 && static_cast<size_t>(spec.precision) > n
                       ? static_cast<size_t>(spec.precision) - n
                       : 0;
    // `#` on octal: the first digit shown is a zero.
    if (conversion == 'o' && spec.alt && zeros == 0 && (n == 0 || body[0] != '0'))
        zeros = 1;

    char prefix[3];
    size_t prefixLength = 0;
    if (negative)
        prefix[prefixLength++] = '-';
    else if (isSigned && spec.plus)
        prefix[prefixLength++] = '+';
    else if (isSigned && spec.space)
        prefix[prefixLength++] = ' ';
    // "0x" or "0X" follows the conversion's case and is added only for a non-zero value under '#'.
    if (base == 16 && spec.alt && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion;
    }
    // The '0' flag pads with zeros only when no precision is given.
    PutField(out, spec, std::string_view(prefix, prefixLength), zeros, body,
             spec.zero && spec.precision < 0);
}

template <typename Ch>
void PutFloat(Output<Ch>& out, const Spec& spec, char conversion, va_list* args) {
    // Flags and precision go to the C library; the width is ours.
    char format[32];
    size_t f = 0;
    format[f++] = '%';
    if (spec.plus)
        format[f++] = '+';
    if (spec.space)
        format[f++] = ' ';
    if (spec.alt)
        format[f++] = '#';
    format[f++] = '.';
    format[f++] = '*';
    if (spec.size == Size::kLongDouble)
        format[f++] = 'L';
    format[f++] = conversion;
    format[f] = '\0';
    // Without a precision the C default (6) applies, as '.*' with -1 gives.
    int precision = spec.precision;

    // Tries a 64-byte buffer first; when the result needs more, the buffer is grown to the
    // reported length plus the terminator and the value is formatted again. "%f" of 1e300 needs
    // over 300 characters.
    std::string text(64, '\0');
    int n;
    if (spec.size == Size::kLongDouble) {
        long double value = va_arg(*args, long double);
        n = std::snprintf(text.data(), text.size(), format, precision, value);
        if (n >= 0 && static_cast<size_t>(n) >= text.size()) {
            text.resize(static_cast<size_t>(n) + 1);
            n = std::snprintf(text.data(), text.size(), format, precision, value);
        }
    } else {
        double value = va_arg(*args, double);
        n = std::snprintf(text.data(), text.size(), format, precision, value);
        if (n >= 0 && static_cast<size_t>(n) >= text.size()) {
            text.resize(static_cast<size_t>(n) + 1);
            n = std::snprintf(text.data(), text.size(), format, precision, value);
        }
    }
    // A failed snprintf (negative result) leaves the text empty.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);

    // Zeros go after the sign (and a hex float's 0x), and only for finite values.
    size_t prefix = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' '))
        prefix = 1;
    if ((conversion == 'a' || conversion == 'A') && text.size() >= prefix + 2 &&
        text[prefix] == '0' && (text[prefix + 1] == 'x' || text[prefix + 1] == 'X'))
        prefix += 2;
    // Only a digit after the prefix counts as finite, so "inf" and "nan" are padded with spaces:
    // "-inf" at width 6 under '0' gives "  -inf".
    bool finite = text.size() > prefix && text[prefix] >= '0' && text[prefix] <= '9';
    std::string_view all(text);
    PutField(out, spec, all.substr(0, prefix), 0, all.substr(prefix), spec.zero && finite);
}

// Text of the function's own width goes out as it is.
template <typename Ch>
void PutText(Output<Ch>& out, const Spec& spec, const Ch* text, size_t n) {
    // Left-justified text is always followed by spaces, and the '0' fill applies only before the
    // text.
    size_t pad = spec.width > n ? spec.width - n : 0;
    // The platform pads strings with zeros under the `0` flag too.
    Ch fill = spec.zero ? Ch('0') : Ch(' ');
    if (!spec.left)
        out.Fill(fill, pad);
    out.Append(text, n);
    if (spec.left)
        out.Fill(Ch(' '), pad);
}

bool IsAscii(std::u16string_view text) {
    for (char16_t u : text)
        if (u >= 0x80)
            return false;
    return true;
}
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Cross-width conversion. Never fails: should the code page be unavailable,
// every non-ASCII character is replaced.
std::string ToOutputWidth(std::u16string_view text, char*) {
    // Pure ASCII skips the code page. A conversion that yields nothing falls back to '?' for each
    // non-ASCII character, with a surrogate pair counted as one; the unused pointer parameter
    // picks the overload by output width.
    std::string narrow;
    if (!IsAscii(text))
        narrow = layer::WideToNarrow(text, CP_ACP);
    if (narrow.empty()) {
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t u = text[i];
            narrow.push_back(u < 0x80 ? static_cast<char>(u) : '?');
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF)
                ++i;
        }
    }
    return narrow;
}
std::u16string ToOutputWidth(std::string_view text, char16_t*) {
    std::u16string wide;
    if (!IsAscii(text))
        wide = layer::NarrowToWide(text, CP_ACP);
    // The fallback turns each byte from 0x80 up into U+FFFD.
    if (wide.empty()) {
        for (char c : text)
            wide.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c)
                                                                : u'\xFFFD');
    }
    return wide;
}

// A string argument of type Src, bounded by the precision (in Src units).
template <typename Ch, typename Src>
void PutString(Output<Ch>& out, const Spec& spec, const Src* text) {
    static const char kNull[] = "(null)";
    // Precision counts source units before any conversion, so the converted length can differ. A
    // null pointer prints "(null)" cut to the precision: "%.3s" gives "(nu".
    size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    if (!text) {
        size_t n = std::min(limit, sizeof kNull - 1);
        std::basic_string<Ch> null(kNull, kNull + n);
        PutText(out, spec, null.data(), n);
        return;
    }
    size_t n = 0;
    // Reads no further than the terminator or the precision, whichever comes first.
    while (n < limit && text[n])
        ++n;
    if constexpr (std::is_same_v<Ch, Src>) {
        PutText(out, spec, text, n);
    } else {
        auto converted =
            ToOutputWidth(std::basic_string_view<Src>(text, n), static_cast<Ch*>(nullptr));
        PutText(out, spec, converted.data(), converted.size());
    }
}

template <typename Ch, typename Src>
void PutCharacter(Output<Ch>& out, const Spec& spec, Src c) {
    if constexpr (std::is_same_v<Ch, Src>) {
        PutText(out, spec, &c, 1);
    } else if (c == 0) {
        Ch zero = 0;
        PutText(out, spec, &zero, 1);
    } else {
        auto converted =
            ToOutputWidth(std::basic_string_view<Src>(&c, 1), static_cast<Ch*>(nullptr));
        PutText(out, spec, converted.data(), converted.size());
    }
}

template <typename Ch>
int Format(Ch* buffer, size_t count, const Ch* format, va_list* args) {
    Output<Ch> out(buffer, count);
    // A null format produces an empty output, returning 0 or writing a lone terminator.
    if (!format)
        return out.Finish();
    const Ch* p = format;
    // With a buffer, formatting stops once past its end because the result will be -1 anyway;
    // without one it keeps counting.
    while (*p && !out.Overflowed()) {
        if (*p != Ch('%')) {
            // Literal text up to the next '%' is copied in a single run.
            const Ch* run = p;
            while (*p && *p != Ch('%'))
                ++p;
            out.Append(run, static_cast<size_t>(p - run));
            continue;
        }
        const Ch* start = p++;
        Spec spec;
        // Flags may come in any order and may repeat.
        for (bool more = true; more;) {
            switch (*p) {
                case Ch('-'):
                    spec.left = true;
                    break;
                case Ch('+'):
                    spec.plus = true;
                    break;
                case Ch(' '):
                    spec.space = true;
                    break;
                case Ch('#'):
                    spec.alt = true;
                    break;
                case Ch('0'):
                    spec.zero = true;
                    break;
                default:
                    more = false;
                    continue;
            }
            ++p;
        }
        if (*p == Ch('*')) {
            ++p;
            int width = va_arg(*args, int);
            if (width < 0) {
                // A negative width from the list means left-justified.
                spec.left = true;
                // INT_MIN is turned into 2^31 directly, because negating it as an int would
                // overflow.
                spec.width = width == INT_MIN ? size_t{1} + INT_MAX : static_cast<size_t>(-width);
            } else {
                spec.width = static_cast<size_t>(width);
            }
        } else {
            spec.width = static_cast<size_t>(ParseNumber(p));
        }
        if (*p == Ch('.')) {
            ++p;
            if (*p == Ch('*')) {
                ++p;
                int precision = va_arg(*args, int);
                // A negative precision from the arguments means no precision.
                spec.precision = precision < 0 ? -1 : precision;
            } else {
                spec.precision = ParseNumber(p);
            }
        }
        if (*p == Ch('h')) {
            ++p;
            spec.size = Size::kShort;
            if (*p == Ch('h')) {
                ++p;
                spec.size = Size::kChar;
            }
        } else if (*p == Ch('l')) {
            ++p;
            spec.size = Size::kLong;
            if (*p == Ch('l')) {
                ++p;
                spec.size = Size::kLongLong;
            }
        } else if (*p == Ch('w')) {
            ++p;
            spec.size = Size::kLong;
        } else if (*p == Ch('I')) {
            ++p;
            spec.size = Size::kPointer;
            // "I64" selects 64 bits and "I32" 32 bits, while a plain "I" means pointer size.
            if (p[0] == Ch('6') && p[1] == Ch('4')) {
                p += 2;
                spec.size = Size::kLongLong;
            } else if (p[0] == Ch('3') && p[1] == Ch('2')) {
                p += 2;
                spec.size = Size::kDefault;
            }
        } else if (*p == Ch('z') || *p == Ch('t')) {
            ++p;
            spec.size = Size::kPointer;
        } else if (*p == Ch('j')) {
            ++p;
            spec.size = Size::kMax;
        } else if (*p == Ch('L')) {
            ++p;
            spec.size = Size::kLongDouble;
        }

        Ch conversion = *p;
        if (conversion == Ch(0)) {
            // A directive cut short by the end of the format stays as written.
            out.Append(start, static_cast<size_t>(p - start));
            break;
        }
        ++p;
        // Which width a string or character argument has: the function's own
        // for s/c, the other for S/C, narrow under `h`, wide under `l`/`w`.
        bool upper = conversion == Ch('S') || conversion == Ch('C');
        // In the narrow functions 's' reads char* and 'S' reads WCHAR*, and the wide functions do
        // the opposite; 'h' forces narrow and 'l' or 'w' forces wide, so "%ls" in _snprintf reads
        // WCHAR*.
        bool wideArgument = std::is_same_v<Ch, char16_t> != upper;
        if (spec.size == Size::kShort)
            wideArgument = false;
        else if (spec.size == Size::kLong)
            wideArgument = true;

        switch (conversion) {
            case Ch('d'):
            case Ch('i'):
            case Ch('u'):
            case Ch('x'):
            case Ch('X'):
            case Ch('o'):
                PutInteger(out, spec, static_cast<char>(conversion), args);
                break;
            case Ch('p'): {
                // All the pointer's hex digits, upper case, no prefix.
                Spec pointer = spec;
                pointer.alt = false;
                // The precision is twice the pointer's byte size, so on 64 bits the value 0x1A
                // prints as "000000000000001A".
                pointer.precision = 2 * sizeof(void*);
                pointer.size = Size::kPointer;
                PutInteger(out, pointer, 'X', args);
                break;
            }
            case Ch('e'):
            case Ch('E'):
            case Ch('f'):
            case Ch('F'):
            case Ch('g'):
            case Ch('G'):
            case Ch('a'):
            case Ch('A'):
                PutFloat(out, spec, static_cast<char>(conversion), args);
                break;
            case Ch('s'):
            case Ch('S'):
                if (wideArgument)
                    PutString(out, spec, va_arg(*args, const WCHAR*));
                else
                    PutString(out, spec, va_arg(*args, const char*));
                break;
            case Ch('c'):
            case Ch('C'):
                if (wideArgument)
                    PutCharacter(out, spec, static_cast<WCHAR>(va_arg(*args, int)));
                else
                    PutCharacter(out, spec, static_cast<char>(va_arg(*args, int)));
                break;
            case Ch('%'):
                // "%%" yields a single '%' after any flags or width, which are ignored.
                out.Put(Ch('%'));
                break;
            default:
                // An unknown conversion is copied as written, flags included, and consumes no
                // argument.
                out.Append(start, static_cast<size_t>(p - start));
                break;
        }
    }
    return out.Finish();
}

}  // namespace

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    va_list list;
    // Format advances the list through a pointer across its helpers, so it works on a copy and the
    // caller's va_list is left as it was.
    va_copy(list, args);
    int result = Format(buffer, count, format, &list);
    va_end(list);
    return result;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    // The variadic forms own their list and pass it directly.
    va_start(args, format);
    int result = Format(buffer, count, format, &args);
    va_end(args);
    return result;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    va_list list;
    va_copy(list, args);
    int result = Format(buffer, count, format, &list);
    va_end(list);
    return result;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Format(buffer, count, format, &args);
    va_end(args);
    return result;
}
