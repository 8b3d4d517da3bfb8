// Text in code pages and UTF-16 on iconv: the conversion engine beneath the
// code-page calls (calls/kernel/win_codepage.h) and the machine's stored text.
//
// Code pages are the platform's numbers (1252, 932, 65001 for UTF-8), never
// the placeholders for the machine's own pages, which the calls resolve. A
// byte sequence the code page cannot decode becomes U+FFFD (an undefined byte
// of a single-byte code page keeps its own value, as the platform's tables
// do); a character the code page cannot hold becomes the default character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace layer {

// The code page's number for UTF-8.
constexpr uint32_t kUtf8CodePage = 65001;

// Decodes the bytes completely; fails only when the code page is unknown and
// needed (ASCII is the same in every page and never asks for one).
Result<std::u16string> DecodeCodePage(uint32_t codePage, std::string_view bytes);
// Encodes the text completely, `defaultChar` (or '?') for what the code page
// cannot hold; *usedDefault says whether it was needed. Fails as decoding does.
Result<std::string> EncodeCodePage(uint32_t codePage, std::u16string_view text,
                                   const char* defaultChar = nullptr, bool* usedDefault = nullptr);
// True when the byte starts a two-byte character in that code page.
bool IsLeadByte(uint32_t codePage, uint8_t byte);

// Whole texts, empty when the code page is unknown.
std::u16string CodePageToWide(std::string_view bytes, uint32_t codePage);
std::string WideToCodePage(std::u16string_view text, uint32_t codePage);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

}  // namespace layer
