// CRC-32 as PNG, zlib and gzip define it: reflected polynomial 0xEDB88320,
// initial and final value inverted. The registry store's closing line
// carries one.
#pragma once

#include <cstdint>
#include <string_view>

namespace layer {

uint32_t Crc32(std::string_view bytes);

}  // namespace layer
