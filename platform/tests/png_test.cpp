// The PNG encoder: its checksums against known values, and its files read
// back by an independent decoder (png_check.py, Python's zlib and struct).
#include "platform/machine/png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/png_decode.h"

namespace {

namespace fs = std::filesystem;

TEST(PngChecksums, MatchTheirKnownValues) {
    EXPECT_EQ(layer::Crc32(""), 0u);
    EXPECT_EQ(layer::Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(layer::Crc32("IEND"), 0xAE426082u);  // every PNG's last four bytes
    EXPECT_EQ(layer::Adler32(""), 1u);
    EXPECT_EQ(layer::Adler32("Wikipedia"), 0x11E60398u);
    // Large enough for the sums to wrap at 65521.
    EXPECT_EQ(layer::Adler32(std::string(100000, '\xff')), 0x149A302Cu);
}

// Runs the checker on `png`; its output, or the reason it failed.
bool Decode(const std::string& png, std::string* output) {
    fs::path file =
        fs::temp_directory_path() / ("kestrand-png-" + std::to_string(getpid()) + ".png");
    std::ofstream(file, std::ios::binary) << png;
    bool read = testing_support::DecodePng(file.string(), output);
    fs::remove(file);
    return read;
}

// What the checker prints for a picture: the size, then RRGGBB per pixel.
std::string Expected(int width, int height, const std::vector<uint32_t>& pixels) {
    std::string text = std::to_string(width) + " " + std::to_string(height) + "\n";
    char hex[8];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t c = pixels[static_cast<size_t>(y) * width + x];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", c & 0xff, (c >> 8) & 0xff,
                          (c >> 16) & 0xff);
            text += hex;
        }
        text += "\n";
    }
    return text;
}

TEST(PngEncoder, AnIndependentDecoderReadsBackEveryPixel) {
    if (!testing_support::HavePython())
        GTEST_SKIP() << "python3 with zlib is not installed: the PNG round trip is not checked";
    struct Case {
        int width, height;
    };
    // One pixel; a small odd shape; image data of exactly one full stored
    // block (771 rows of 1 + 3 × 28 bytes = 65535); and several blocks.
    const Case cases[] = {{1, 1}, {3, 2}, {28, 771}, {200, 120}};
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height);
        for (uint32_t& p : pixels) {
            seed = seed * 1103515245u + 12345u;
            p = (seed >> 8) & 0x00FFFFFF;
        }
        pixels[0] = 0x00FF0000;  // COLORREF blue: stored as 00 00 ff
        std::string png = layer::EncodePng(c.width, c.height, pixels.data());
        ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        std::string decoded;
        ASSERT_TRUE(Decode(png, &decoded)) << decoded;
        std::string want = Expected(c.width, c.height, pixels);
        EXPECT_EQ(decoded.substr(0, decoded.find('\n')), want.substr(0, want.find('\n')));
        EXPECT_TRUE(decoded == want) << "pixels differ";
        EXPECT_EQ(decoded.substr(decoded.find('\n') + 1, 6), "0000ff");
    }
}

TEST(PngEncoder, TheDecoderRefusesADamagedFile) {
    if (!testing_support::HavePython())
        GTEST_SKIP() << "python3 with zlib is not installed: the PNG round trip is not checked";
    std::vector<uint32_t> pixels(16, 0x00123456);
    std::string png = layer::EncodePng(4, 4, pixels.data());
    std::string flipped = png;
    flipped[png.find("IDAT") + 12] ^= 1;  // a pixel byte: the CRC no longer fits
    std::string out;
    EXPECT_FALSE(Decode(flipped, &out));
    EXPECT_NE(out.find("CRC"), std::string::npos) << out;
}

}  // namespace
