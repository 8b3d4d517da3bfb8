// A small PNG encoder of our own, for window pictures: 8-bit RGB, no
// interlace, every row with filter 0, the image data one zlib stream of
// stored deflate blocks (pictures are small; nothing needs compressing).
// The chunk checksums (CRC-32) and the stream's Adler-32 are computed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace layer {

// `pixels` holds width × height values, row by row from the top, each in
// the COLORREF layout 0x00BBGGRR. Returns the PNG file's bytes.
std::string EncodePng(int width, int height, const uint32_t* pixels);

// CRC-32 as PNG (and zlib, gzip) define it: reflected polynomial 0xEDB88320,
// initial and final value inverted.
uint32_t Crc32(std::string_view bytes);
// zlib's Adler-32 of `bytes` (initial value 1).
uint32_t Adler32(std::string_view bytes);

}  // namespace layer
