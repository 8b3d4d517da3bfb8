// The registry file's text codec (see registry_codec.h).
#include "platform/machine/registry_codec.h"

#include "platform/machine/journal.h"

namespace layer {

// ---- strict UTF-8 <-> UTF-16, so that the file gives back exactly the
// code units that were stored ----

static void AppendUtf8(std::string* out, uint32_t cp) {
    // Writes one code point as 1 to 4 bytes, with no range check here. For example, U+00E9 gives
    // 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE bytes to code points; false for an odd length or a lone surrogate.
bool DecodeUtf16(std::string_view bytes, std::vector<uint32_t>* cps) {
    // UTF-16 needs whole two-byte units. Points decoded before a later failure stay in *cps.
    if (bytes.size() % 2 != 0)
        return false;
    size_t n = bytes.size() / 2;
    // Each unit is little-endian: bytes 0x41 0x00 give 0x0041.
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        // A high surrogate needs a low one right after it. For example, D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and i skips the low unit.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n)
                return false;
            uint32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cps->push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            cps->push_back(u);
        }
    }
    return true;
}

// UTF-8 to UTF-16. Strict: false for anything malformed. Otherwise each
// malformed byte becomes U+FFFD.
bool DecodeUtf8(std::string_view text, std::u16string* out, bool strict) {
    // Minimum values by sequence length reject overlong forms. For example, C0 80 decodes to 0,
    // which is below kMin[2] = 0x80.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        // Continuation bytes and leads of 0xF8 and above get length 0, which makes them malformed.
        size_t len = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
        bool ok = len > 0 && i + len <= text.size();
        if (ok) {
            // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07
            // for 4.
            cp = len == 1 ? b : b & (0xFF >> (len + 1));
            for (size_t k = 1; k < len && ok; ++k) {
                unsigned char c = static_cast<unsigned char>(text[i + k]);
                ok = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
            // Also rejects values above U+10FFFF and encoded surrogates, so the result always
            // converts to valid UTF-16.
            ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // In the non-strict case, each bad byte yields one U+FFFD and decoding restarts at the
        // next byte.
        if (!ok) {
            if (strict)
                return false;
            out->push_back(u'\xFFFD');
            ++i;
            continue;
        }
        // Code points above the BMP become a surrogate pair, the reverse of the combination in
        // DecodeUtf16.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

// The low byte of each unit comes first (UTF-16LE).
std::string Utf16LeBytes(std::u16string_view wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

// Always strict: a malformed input returns false and leaves *out untouched.
bool Utf8ToUtf16Bytes(std::string_view text, std::string* out) {
    std::u16string wide;
    if (!DecodeUtf8(text, &wide, true))
        return false;
    *out = Utf16LeBytes(wide);
    return true;
}

// ---- escapes: \\ \t \n \r \0 and \xHH keep a field on one line ----

static void AppendEscapedChar(std::string* out, uint32_t c) {
    // Five characters get named escapes. Any other value becomes \x followed by the hex digits of
    // its low eight bits; for example, 0x1B gives \x plus the digits for 1 and B.
    switch (c) {
        case '\\':
            *out += "\\\\";
            return;
        case '\t':
            *out += "\\t";
            return;
        case '\n':
            *out += "\\n";
            return;
        case '\r':
            *out += "\\r";
            return;
        case 0:
            *out += "\\0";
            return;
    }
    *out += "\\x";
    out->push_back(kHexDigits[(c >> 4) & 0xF]);
    out->push_back(kHexDigits[c & 0xF]);
}

// Bytes as text: printable ASCII stays; with `keepHigh` (UTF-8 names) bytes
// from 0x80 stay too, otherwise they become \xHH.
std::string EscapeBytes(std::string_view bytes, bool keepHigh) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        // The backslash is always escaped, so Unescape can never mistake a literal one for the
        // start of an escape.
        if (c == '\\' || IsControl(c) || (c >= 0x80 && !keepHigh))
            AppendEscapedChar(&out, c);
        else
            out.push_back(ch);
    }
    return out;
}

std::string EscapeCodePoints(const std::vector<uint32_t>& cps) {
    std::string out;
    for (uint32_t cp : cps) {
        // Only the backslash, C0 controls and DEL are escaped. Every other code point, including
        // non-ASCII ones, is written as UTF-8.
        if (cp == '\\' || cp < 0x20 || cp == 0x7f)
            AppendEscapedChar(&out, cp);
        else
            AppendUtf8(&out, cp);
    }
    return out;
}

// Reverses the escapes above. It returns false for a trailing backslash, an unknown escape, or a
// \x without two hex digits, in which case *out holds the part already decoded.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
            case '\\':
                out->push_back('\\');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case '0':
                out->push_back('\0');
                break;
            case 'x': {
                // i is at the 'x', so both i+1 and i+2 must lie inside the text.
                if (i + 2 >= text.size())
                    return false;
                int hi = HexDigitValue(text[i + 1]);
                int lo = HexDigitValue(text[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                // For example, \x4A gives 4*16 + 10 = 0x4A. Then i += 2 skips the digits, and the
                // loop's ++i moves past them.
                out->push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace layer
