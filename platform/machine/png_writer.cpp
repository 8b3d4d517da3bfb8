// PNG encoding (see png_writer.h).
#include "platform/machine/png_writer.h"

#include <algorithm>

namespace layer {

namespace {

// Deflate's stored blocks hold at most this many bytes each.
constexpr size_t kStoredBlockMax = 65535;

void PutBigEndian(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((value >> shift) & 0xff));
}

void PutChunk(std::string* out, std::string_view type, std::string_view data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string typed(type);
    typed += data;
    out->append(typed);
    PutBigEndian(out, Crc32(typed));  // over type and data, not the length
}

// A zlib stream (RFC 1950) of stored deflate blocks (RFC 1951, 3.2.4).
std::string ZlibStored(std::string_view raw) {
    std::string out;
    out.push_back(static_cast<char>(0x78));  // deflate, 32 KiB window
    out.push_back(static_cast<char>(0x01));  // no dictionary; 0x7801 % 31 == 0
    size_t at = 0;
    do {
        size_t n = std::min(kStoredBlockMax, raw.size() - at);
        bool last = at + n == raw.size();
        out.push_back(static_cast<char>(last ? 1 : 0));  // BFINAL, BTYPE 00
        out.push_back(static_cast<char>(n & 0xff));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xff));
        out.push_back(static_cast<char>((~n >> 8) & 0xff));
        out.append(raw.substr(at, n));
        at += n;
    } while (at < raw.size());
    PutBigEndian(&out, Adler32(raw));
    return out;
}

}  // namespace

uint32_t Adler32(std::string_view bytes) {
    constexpr uint32_t kMod = 65521;
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % kMod;
        b = (b + a) % kMod;
    }
    return (b << 16) | a;
}

std::string EncodePng(int width, int height, const uint32_t* pixels) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian(&header, static_cast<uint32_t>(width));
    PutBigEndian(&header, static_cast<uint32_t>(height));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace
    PutChunk(&png, "IHDR", header);

    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter type None
        for (int x = 0; x < width; ++x) {
            uint32_t c = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<char>(c & 0xff));
            raw.push_back(static_cast<char>((c >> 8) & 0xff));
            raw.push_back(static_cast<char>((c >> 16) & 0xff));
        }
    }
    PutChunk(&png, "IDAT", ZlibStored(raw));
    PutChunk(&png, "IEND", "");
    return png;
}

}  // namespace layer
