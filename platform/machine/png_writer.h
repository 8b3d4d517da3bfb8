// PNG files of window pictures, written by libpng: 8-bit RGB, no interlace,
// compressed with libpng's default row filters and zlib level.
#pragma once

#include <cstdint>
#include <string>

namespace layer {

// `pixels` holds width × height values, row by row from the top, each in
// the COLORREF layout 0x00BBGGRR. Returns the PNG file's bytes, or an empty
// string when libpng refuses (a size of 0, say, or memory exhausted).
std::string EncodePng(int width, int height, const uint32_t* pixels);

}  // namespace layer
