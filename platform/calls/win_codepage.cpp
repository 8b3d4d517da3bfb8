// Code-page conversion on iconv. Converters are opened once per thread and
// code page; runs of ASCII skip iconv entirely (every supported code page
// keeps ASCII as it is).
#include "platform/calls/win_codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/machine/machine.h"

namespace {

// Converts between code-page bytes and UTF-16 units for MultiByteToWideChar, WideCharToMultiByte
// and the layer's narrow and wide helpers. CP_ACP and CP_OEMCP are first resolved to the machine's
// configured pages. Decode or Encode then walks the input one character at a time: ASCII goes
// straight across, and anything else goes through an iconv descriptor that Converter opens lazily
// and caches per thread, code page and direction. Each character is converted on a freshly reset
// descriptor, so one bad byte or unit gets a substitute instead of failing the string. The API
// wrappers convert in full into a temporary string, then either report the size needed or copy the
// result out.
UINT ResolveCodePage(UINT codePage) {
    if (codePage == CP_ACP)
        return static_cast<UINT>(layer::CurrentMachine().settings().ansiCp);
    if (codePage == CP_OEMCP)
        return static_cast<UINT>(layer::CurrentMachine().settings().oemCp);
    return codePage;
}

// Builds iconv's name for a page: UTF-8 by name, any other number as "CP" plus its digits, e.g.
// 1252 gives "CP1252". Whether iconv knows that name only shows when Converter opens it.
std::string IconvName(UINT cp) {
    if (cp == CP_UTF8)
        return "UTF-8";
    return "CP" + std::to_string(cp);
}

// Pages whose non-ASCII characters Decode tries as one byte and then as two. IsDBCSLeadByteEx
// treats the same four pages as double-byte.
bool IsDoubleByte(UINT cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// Per-thread cache of iconv descriptors, with one map per direction keyed by resolved code page.
// The destructor closes every descriptor in both maps when the thread ends.
struct Converters {
    std::map<UINT, iconv_t> toWide;
    std::map<UINT, iconv_t> fromWide;
    ~Converters() {
        for (auto& [cp, cd] : toWide)
            iconv_close(cd);
        for (auto& [cp, cd] : fromWide)
            iconv_close(cd);
    }
};

// Returns the cached descriptor for cp in the requested direction, opening it on first use. toWide
// converts from the page into UTF-16LE, and the other direction converts back. A failed open is
// stored as well, so later calls return the same failure value without retrying.
iconv_t Converter(UINT cp, bool toWide) {
    // thread_local gives each thread its own descriptors and shift state, so no lock guards the
    // maps.
    thread_local Converters converters;
    auto& table = toWide ? converters.toWide : converters.fromWide;
    auto it = table.find(cp);
    if (it != table.end())
        return it->second;
    std::string name = IconvName(cp);
    iconv_t cd =
        toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
    table.emplace(cp, cd);
    return cd;
}

// iconv_open reports failure as (iconv_t)-1, which is what a name iconv does not know produces.
bool Unsupported(iconv_t cd) {
    return cd == reinterpret_cast<iconv_t>(-1);
}

// Decodes `src` completely into UTF-16 units. False when the code page is
// not supported.
bool Decode(UINT cp, const char* src, size_t len, std::u16string* out) {
    out->clear();
    // Reserves one unit per input byte, which is exact for pure ASCII input.
    out->reserve(len);
    size_t i = 0;
    iconv_t cd = nullptr;
    while (i < len) {
        unsigned char b = static_cast<unsigned char>(src[i]);
        if (b < 0x80) {
            out->push_back(static_cast<char16_t>(b));
            ++i;
            continue;
        }
        // The descriptor is fetched only at the first non-ASCII byte, so pure ASCII decodes even
        // on a page iconv cannot open.
        if (!cd) {
            cd = Converter(cp, true);
            if (Unsupported(cd))
                return false;
        }
        // Convert one character: one byte, two for a double-byte lead, or
        // the length a UTF-8 lead byte announces.
        size_t want = 1;
        if (IsDoubleByte(cp))
            want = 2;
        else if (cp == CP_UTF8)
            want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        // Clamped so that a character cut off at the end is never read past len. For example, a
        // UTF-8 lead of 0xE2 with one byte left gives want 1.
        want = std::min(want, len - i);
        char16_t units[4];
        bool done = false;
        // Tries the shortest length first. On a double-byte page, a byte that converts alone is
        // one character; otherwise two bytes are tried. For UTF-8, prefixes shorter than the lead
        // announces are incomplete, so only the full length can succeed.
        for (size_t take = 1; take <= want && !done; ++take) {
            // Resets the shift state before each attempt, so an earlier failed try cannot colour
            // this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(src + i);
            size_t inLeft = take;
            char* outp = reinterpret_cast<char*>(units);
            size_t outLeft = sizeof units;
            size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
            // Success needs all `take` bytes consumed; a partial or failed conversion moves on to
            // the next length.
            if (r != static_cast<size_t>(-1) && inLeft == 0) {
                // Output bytes divided by two gives the units written: one, or two for a surrogate
                // pair.
                size_t n = (sizeof units - outLeft) / 2;
                out->append(units, n);
                i += take;
                done = true;
            }
        }
        // On double-byte and UTF-8 pages, an unconvertible sequence becomes U+FFFD and only its
        // first byte is skipped, so the bytes after it are decoded afresh.
        if (!done) {
            // Undefined in a single-byte table: the byte keeps its value.
            out->push_back(IsDoubleByte(cp) || cp == CP_UTF8 ? u'\xFFFD'
                                                             : static_cast<char16_t>(b));
            ++i;
        }
    }
    return true;
}

// Encodes UTF-16 units into page bytes. Anything the page cannot hold exactly is replaced by the
// default string, and *usedDefault is set. It returns false only when the page cannot be opened,
// and only once a non-ASCII unit is met.
bool Encode(UINT cp, const char16_t* src, size_t len, const char* defaultChar, std::string* out,
            bool* usedDefault) {
    out->clear();
    out->reserve(len);
    iconv_t cd = nullptr;
    // A null or empty default falls back to "?". A longer default is appended whole for each
    // substitution.
    std::string fallback = defaultChar && *defaultChar ? std::string(defaultChar) : "?";
    size_t i = 0;
    while (i < len) {
        char16_t u = src[i];
        if (u < 0x80) {
            out->push_back(static_cast<char>(u));
            ++i;
            continue;
        }
        if (!cd) {
            cd = Converter(cp, false);
            if (Unsupported(cd))
                return false;
        }
        // A high surrogate followed by a low one is converted as one character (take 2), e.g. D83D
        // DE00.
        size_t take = 1;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF)
            take = 2;
        // An unpaired surrogate never reaches iconv and always gets the default.
        bool lone = (u >= 0xD800 && u <= 0xDFFF) && take == 1;
        // Holds one character's output. A character that needs more room fails the conversion and
        // gets the default.
        char bytes[8];
        bool ok = false;
        if (!lone) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src + i));
            // iconv counts input in bytes, two per unit.
            size_t inLeft = take * 2;
            char* outp = bytes;
            size_t outLeft = sizeof bytes;
            size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
            if (r != static_cast<size_t>(-1) && inLeft == 0) {
                // iconv's transliteration would count as a best fit: accept
                // only exact conversions (r == 0 irreversible count).
                if (r == 0) {
                    out->append(bytes, sizeof bytes - outLeft);
                    ok = true;
                }
            }
        }
        // *usedDefault is only ever set to true here, so the callers start it at false.
        if (!ok) {
            out->append(fallback);
            if (usedDefault)
                *usedDefault = true;
        }
        i += take;
    }
    return true;
}

}  // namespace

// dstLen 0 asks only for the number of units needed. Otherwise the result is copied only if it
// fits whole; if it does not, nothing is written and ERROR_INSUFFICIENT_BUFFER is set. The flags
// argument is ignored.
int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // srcLen -1 means a terminated string. The terminator is counted and converted too, so "ab"
    // gives 3 units, the last one zero.
    size_t len =
        srcLen == -1 ? std::char_traits<char>::length(src) + 1 : static_cast<size_t>(srcLen);
    std::u16string wide;
    // A code page iconv cannot open is reported as ERROR_INVALID_PARAMETER.
    if (!Decode(ResolveCodePage(codePage), src, len, &wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The count must fit the int return value.
    if (wide.size() > 0x7fffffff) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int need = static_cast<int>(wide.size());
    if (dstLen == 0)
        return need;
    if (need > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::char_traits<char16_t>::copy(dst, wide.data(), wide.size());
    return need;
}

// Mirrors MultiByteToWideChar. *usedDefaultChar is written whenever the conversion succeeds, even
// if the buffer then proves too small.
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As with the narrow input, srcLen -1 counts and converts the zero terminator.
    size_t len = srcLen == -1 ? layer::WideLength(src) + 1 : static_cast<size_t>(srcLen);
    std::string narrow;
    bool used = false;
    if (!Encode(ResolveCodePage(codePage), src, len, defaultChar, &narrow, &used)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefaultChar)
        *usedDefaultChar = used ? TRUE : FALSE;
    if (narrow.size() > 0x7fffffff) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int need = static_cast<int>(narrow.size());
    if (dstLen == 0)
        return need;
    if (need > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::char_traits<char>::copy(dst, narrow.data(), narrow.size());
    return need;
}

namespace layer {

size_t WideLength(LPCWSTR text) {
    // A null pointer counts as empty text rather than being read.
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

std::u16string NarrowToWide(std::string_view text, UINT codePage) {
    std::u16string out;
    // Any failure gives an empty string, which the caller cannot tell apart from empty input.
    if (!Decode(ResolveCodePage(codePage), text.data(), text.size(), &out))
        out.clear();
    return out;
}

std::string WideToNarrow(std::u16string_view text, UINT codePage) {
    std::string out;
    // No default string is passed, so unmappable characters become "?".
    if (!Encode(ResolveCodePage(codePage), text.data(), text.size(), nullptr, &out, nullptr))
        out.clear();
    return out;
}

std::u16string Utf8ToWide(std::string_view text) {
    return NarrowToWide(text, CP_UTF8);
}
std::string WideToUtf8(std::u16string_view text) {
    return WideToNarrow(text, CP_UTF8);
}

}  // namespace layer

// Answers from fixed lead-byte ranges per page rather than asking iconv, e.g. 0x85 on page 932 is
// a lead byte. Every other page, UTF-8 included, reports no lead bytes.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
    switch (ResolveCodePage(codePage)) {
        case 932:
            return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
        case 936:
        case 949:
        case 950:
            return testChar >= 0x81 && testChar <= 0xFE;
        default:
            return FALSE;
    }
}
