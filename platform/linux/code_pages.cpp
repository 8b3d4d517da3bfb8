// Code-page conversion on iconv (see code_pages.h). Converters are opened
// once per thread and code page; runs of ASCII skip iconv entirely (every
// supported code page keeps ASCII as it is).
#include "platform/linux/code_pages.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/base/win_errors.h"

namespace layer {

namespace {

// 1252 gives "CP1252"; the UTF-8 code page gives "UTF-8".
std::string IconvName(uint32_t cp) {
    if (cp == kUtf8CodePage)
        return "UTF-8";
    return "CP" + std::to_string(cp);
}

// Code pages in which one character may take two bytes.
bool IsDoubleByte(uint32_t cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

struct Converters {
    std::map<uint32_t, iconv_t> toWide;
    std::map<uint32_t, iconv_t> fromWide;
    ~Converters() {
        for (auto& [cp, cd] : toWide)
            iconv_close(cd);
        for (auto& [cp, cd] : fromWide)
            iconv_close(cd);
    }
};

iconv_t Converter(uint32_t cp, bool toWide) {
    // thread_local because an iconv descriptor carries conversion state; each thread opens its
    // own, and they close when the thread exits.
    thread_local Converters converters;
    auto& table = toWide ? converters.toWide : converters.fromWide;
    auto it = table.find(cp);
    if (it != table.end())
        return it->second;
    std::string name = IconvName(cp);
    iconv_t cd =
        toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
    // Failed opens are stored as well, so an unsupported code page is not reopened on every call.
    table.emplace(cp, cd);
    return cd;
}

bool Unsupported(iconv_t cd) {
    return cd == reinterpret_cast<iconv_t>(-1);
}

// Decodes `src` completely into UTF-16 units. False when the code page is
// not supported.
bool DecodeInto(uint32_t cp, const char* src, size_t len, std::u16string* out) {
    out->clear();
    out->reserve(len);
    size_t i = 0;
    // Opened only at the first non-ASCII byte, so all-ASCII input succeeds even for an unsupported
    // code page.
    iconv_t cd = nullptr;
    while (i < len) {
        unsigned char b = static_cast<unsigned char>(src[i]);
        if (b < 0x80) {
            out->push_back(static_cast<char16_t>(b));
            ++i;
            continue;
        }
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
        else if (cp == kUtf8CodePage)
            want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        // Capped at the bytes left, so a truncated sequence at the end is tried only as far as it
        // goes.
        want = std::min(want, len - i);
        char16_t units[4];
        bool done = false;
        // Tries growing prefixes and keeps the shortest that converts whole; in 932 the lead 0x82
        // fails alone and converts with its trail byte.
        for (size_t take = 1; take <= want && !done; ++take) {
            // Resets the shift state so a failed attempt does not affect the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(src + i);
            size_t inLeft = take;
            char* outp = reinterpret_cast<char*>(units);
            size_t outLeft = sizeof units;
            size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
            // Counts only when the whole prefix was consumed, not a partial one.
            if (r != static_cast<size_t>(-1) && inLeft == 0) {
                // Units written, at two bytes each.
                size_t n = (sizeof units - outLeft) / 2;
                out->append(units, n);
                i += take;
                done = true;
            }
        }
        // Nothing converted: multibyte pages emit U+FFFD for the lead byte alone, and the next
        // byte is tried as a character of its own.
        if (!done) {
            // Undefined in a single-byte table: the byte keeps its value.
            out->push_back(IsDoubleByte(cp) || cp == kUtf8CodePage ? u'\xFFFD'
                                                                   : static_cast<char16_t>(b));
            ++i;
        }
    }
    return true;
}

bool EncodeInto(uint32_t cp, const char16_t* src, size_t len, const char* defaultChar,
                std::string* out, bool* usedDefault) {
    out->clear();
    out->reserve(len);
    iconv_t cd = nullptr;
    // "?" when defaultChar is null or empty.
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
        size_t take = 1;
        // A high surrogate followed by a low one is converted as one pair, four bytes of UTF-16LE.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF)
            take = 2;
        // An unpaired surrogate is never passed to iconv; it gets the fallback.
        bool lone = (u >= 0xD800 && u <= 0xDFFF) && take == 1;
        char bytes[8];
        bool ok = false;
        if (!lone) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src + i));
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
        if (!ok) {
            out->append(fallback);
            if (usedDefault)
                *usedDefault = true;
        }
        // Skips both units of a pair.
        i += take;
    }
    return true;
}

Status Unknown(uint32_t codePage) {
    return Status::Failure(ERROR_INVALID_PARAMETER,
                           "code page " + std::to_string(codePage) + " is not supported");
}

}  // namespace

// Fails only for a code page iconv cannot open, and only when non-ASCII bytes reach it.
Result<std::u16string> DecodeCodePage(uint32_t codePage, std::string_view bytes) {
    std::u16string out;
    if (!DecodeInto(codePage, bytes.data(), bytes.size(), &out))
        return Unknown(codePage);
    return out;
}

Result<std::string> EncodeCodePage(uint32_t codePage, std::u16string_view text,
                                   const char* defaultChar, bool* usedDefault) {
    std::string out;
    // Reset first, so true means this call used the fallback.
    if (usedDefault)
        *usedDefault = false;
    if (!EncodeInto(codePage, text.data(), text.size(), defaultChar, &out, usedDefault))
        return Unknown(codePage);
    return out;
}

// Lead-byte ranges of 932 (0x81-0x9F, 0xE0-0xFC) and of 936, 949, 950 (0x81-0xFE); every other
// page, UTF-8 included, answers false.
bool IsLeadByte(uint32_t codePage, uint8_t byte) {
    switch (codePage) {
        case 932:
            return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        case 936:
        case 949:
        case 950:
            return byte >= 0x81 && byte <= 0xFE;
        default:
            return false;
    }
}

// An unsupported code page gives an empty string, the same as empty input.
std::u16string CodePageToWide(std::string_view bytes, uint32_t codePage) {
    Result<std::u16string> wide = DecodeCodePage(codePage, bytes);
    return wide ? std::move(*wide) : std::u16string();
}

std::string WideToCodePage(std::u16string_view text, uint32_t codePage) {
    Result<std::string> narrow = EncodeCodePage(codePage, text);
    return narrow ? std::move(*narrow) : std::string();
}

std::u16string Utf8ToWide(std::string_view text) {
    return CodePageToWide(text, kUtf8CodePage);
}

// Unpaired surrogates come out as "?", the default fallback.
std::string WideToUtf8(std::u16string_view text) {
    return WideToCodePage(text, kUtf8CodePage);
}

}  // namespace layer
