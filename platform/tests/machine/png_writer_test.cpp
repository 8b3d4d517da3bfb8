// The PNG encoder: its files read back through libpng's reading side, every
// colour exactly, and compressed.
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

// Reads `png` back; the decoded picture as text, or the reason it failed.
bool Decode(const std::string& png, std::string* output) {
    fs::path file =
        fs::temp_directory_path() / ("kestrand-png-" + std::to_string(getpid()) + ".png");
    std::ofstream(file, std::ios::binary) << png;
    bool read = testing_support::DecodePng(file.string(), output);
    fs::remove(file);
    return read;
}

// What the decoder gives for a picture: the size, then RRGGBB per pixel.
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

TEST(PngEncoder, TheDecoderReadsBackEveryPixel) {
    struct Case {
        int width, height;
    };
    // One pixel; a small odd shape; a tall narrow one; and one whose image
    // data spans several zlib blocks. Random colours leave libpng a choice
    // of row filter per row.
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

// A window's picture: large flat areas, a frame and a gradient bar, as the
// shell paints them. Compressed, it is a small part of its raw size, and
// still exact.
TEST(PngEncoder, CompressesAWindowPicture) {
    const int width = 300, height = 120;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0x00C0C0C0);
    for (int y = 40; y < 60; ++y)
        for (int x = 20; x < 280; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                (y == 40 || y == 59 || x == 20 || x == 279) ? 0x00000000 : 0x00FF0000 + x;
    std::string png = layer::EncodePng(width, height, pixels.data());
    const size_t raw = static_cast<size_t>(height) * (1 + 3 * width);
    EXPECT_LT(png.size(), raw / 20) << png.size() << " bytes";
    std::string decoded;
    ASSERT_TRUE(Decode(png, &decoded)) << decoded;
    EXPECT_TRUE(decoded == Expected(width, height, pixels)) << "pixels differ";
}

TEST(PngEncoder, RefusesAnEmptyPicture) {
    uint32_t pixel = 0;
    EXPECT_EQ(layer::EncodePng(0, 1, &pixel), "");
    EXPECT_EQ(layer::EncodePng(1, 0, &pixel), "");
}

TEST(PngEncoder, TheDecoderRefusesADamagedFile) {
    std::vector<uint32_t> pixels(16, 0x00123456);
    std::string png = layer::EncodePng(4, 4, pixels.data());
    const size_t idat = png.find("IDAT");
    size_t length = 0;
    for (size_t i = idat - 4; i < idat; ++i)
        length = length << 8 | static_cast<unsigned char>(png[i]);
    std::string flipped = png;
    flipped[idat + 4 + length] ^= 1;  // the chunk's CRC no longer fits its data
    std::string out;
    EXPECT_FALSE(Decode(flipped, &out));
    EXPECT_NE(out.find("CRC"), std::string::npos) << out;
    std::string cut = png.substr(0, idat + 8);
    EXPECT_FALSE(Decode(cut, &out));
    EXPECT_FALSE(out.empty());
}

}  // namespace
