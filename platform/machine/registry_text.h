// String values for a person: what a family's programs store, to and from
// UTF-8.
// Tested through reg_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace layer {

struct Settings;

// String data as a family's programs store it, to and from UTF-8 for a person:
// UTF-16 on the NT family, narrow bytes in the ANSI code page on the 9x family
// (as the narrow calls convert). The text for a person stops at the first
// terminator; a REG_MULTI_SZ's strings are returned one per element.
std::string StoredTextToUtf8(std::string_view data, const Settings& settings);
std::vector<std::string> StoredMultiTextToUtf8(std::string_view data, const Settings& settings);
// With the terminator.
std::string Utf8ToStoredText(std::string_view text, const Settings& settings);

}  // namespace layer
