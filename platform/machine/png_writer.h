// A small PNG encoder of our own, for window pictures: 8-bit RGB, no
// interlace, every row with filter 0, the image data one zlib stream of
// stored deflate blocks (pictures are small; nothing needs compressing).
// The stream's Adler-32 is computed here, the chunks' CRC-32 in crc32.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/crc32.h"

namespace layer {

// `pixels` holds width × height values, row by row from the top, each in
// the COLORREF layout 0x00BBGGRR. Returns the PNG file's bytes.
std::string EncodePng(int width, int height, const uint32_t* pixels);

// zlib's Adler-32 of `bytes` (initial value 1).
uint32_t Adler32(std::string_view bytes);

}  // namespace layer
