// Reads a PNG file back with an independent decoder (platform/tests/
// png_check.py, on Python's zlib and struct), for the picture tests.
#pragma once

#include <string>

namespace testing_support {

// Whether python3 with zlib is there; tests that need it skip without it.
bool HavePython();
// The checker's output for `file` ("WIDTH HEIGHT", then a line of RRGGBB
// pixels per row), or its reason for refusing the file; true when it read it.
bool DecodePng(const std::string& file, std::string* output);
// The colour of pixel (x, y) in such output, as 0x00BBGGRR; ~0u outside.
unsigned DecodedPixel(const std::string& output, int x, int y);

}  // namespace testing_support
