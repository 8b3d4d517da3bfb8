// Reads a PNG file back through libpng's reading side, for the picture
// tests: any compression, every row filter, the CRC-32 of every chunk and
// the zlib stream's Adler-32 checked.
#pragma once

#include <string>

namespace testing_support {

// The picture in `file` as text ("WIDTH HEIGHT", then a line of RRGGBB
// pixels per row, from the top), or libpng's reason for refusing the file;
// true when it read it. Only 8-bit RGB without interlace, as the layer
// writes, is accepted.
bool DecodePng(const std::string& file, std::string* output);
// The colour of pixel (x, y) in such output, as 0x00BBGGRR; ~0u outside.
unsigned DecodedPixel(const std::string& output, int x, int y);

}  // namespace testing_support
