// The registry file's own text codec: strict UTF-8 and UTF-16 (so that the
// file gives back exactly the code units that were stored) and the escapes
// that keep a field on one line (\\ \t \n \r \0 and \xHH).
//
// Tested through the registry store's format (win_registry_test.cpp, and
// the registry fuzz target registry_fuzz.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace layer {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// A control character, escaped in every field.
inline bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// UTF-16LE bytes into code points; false for an odd length or a lone
// surrogate.
bool DecodeUtf16(std::string_view bytes, std::vector<uint32_t>* cps);
// UTF-8 into UTF-16 code units. Strict: false for anything malformed;
// otherwise each malformed byte becomes U+FFFD.
bool DecodeUtf8(std::string_view text, std::u16string* out, bool strict);
// Wide text as UTF-16LE bytes, as the store keeps text on the NT family.
std::string Utf16LeBytes(std::u16string_view wide);
// Strict UTF-8 into UTF-16LE bytes; false for what does not decode.
bool Utf8ToUtf16Bytes(std::string_view text, std::string* out);

// Bytes escaped onto one line; bytes above 0x7F kept when `keepHigh`.
std::string EscapeBytes(std::string_view bytes, bool keepHigh);
// Code points as UTF-8, escaped onto one line.
std::string EscapeCodePoints(const std::vector<uint32_t>& cps);
// The escapes undone; false for a malformed one.
bool Unescape(std::string_view text, std::string* out);

}  // namespace layer
