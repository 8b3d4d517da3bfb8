// Implements png_decode.h.
#include "tests/support/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace testing_support {

namespace {

// libpng's error text, kept for the caller before its longjmp.
void KeepError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // Control jumps to the setjmp in ReadPicture, and this function does not return normally. The
    // message is stored in the string passed to png_create_read_struct.
    png_longjmp(png, 1);
}

// Warnings are dropped, so only errors can make a read fail.
void IgnoreWarning(png_structp, png_const_charp) {}

// Reads the header and every row; libpng's faults longjmp back here, so
// this frame holds nothing with a destructor.
bool ReadPicture(png_structp png, png_infop info, FILE* file, std::vector<png_byte>* pixels,
                 png_uint_32* width, png_uint_32* height, std::string* error) {
    // setjmp returns nonzero when KeepError jumps back, and the function then reports failure with
    // the message already in *error.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, width, height, &depth, &colour, &interlace, nullptr, nullptr);
    // Paletted, grey, alpha, 16-bit and interlaced files are refused here before any pixel is
    // read.
    if (depth != 8 || colour != PNG_COLOR_TYPE_RGB || interlace != PNG_INTERLACE_NONE) {
        *error = "not 8-bit RGB without interlace";
        return false;
    }
    const size_t stride = png_get_rowbytes(png, info);
    // For 8-bit RGB, rowbytes is width×3, so the rows are packed top to bottom with no gaps.
    // DecodePng relies on this when it computes row offsets.
    pixels->resize(stride * *height);
    for (png_uint_32 y = 0; y < *height; ++y)
        png_read_row(png, pixels->data() + stride * y, nullptr);
    // The end, so that the last chunks' CRCs and the stream's end are checked.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool DecodePng(const std::string& file, std::string* output) {
    output->clear();
    // The file is closed by fclose on every return path, including after libpng has failed.
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) {
        *output = "cannot open " + file;
        return false;
    }
    std::string error;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, KeepError, IgnoreWarning);
    if (!png) {
        *output = "libpng cannot start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> pixels;
    png_uint_32 width = 0, height = 0;
    // A missing info struct skips the read and leaves error empty, which gives the generic message
    // below.
    bool read = info && ReadPicture(png, info, in.get(), &pixels, &width, &height, &error);
    // The structs are destroyed whether or not the read succeeded. The pixels are held in the
    // vector, so the data outlives them.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        *output = error.empty() ? "libpng refused the file" : error;
        return false;
    }
    *output = std::to_string(width) + " " + std::to_string(height) + "\n";
    static const char kHex[] = "0123456789abcdef";
    for (png_uint_32 y = 0; y < height; ++y) {
        const png_byte* row = pixels.data() + static_cast<size_t>(y) * width * 3;
        for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) {
            output->push_back(kHex[row[i] >> 4]);
            output->push_back(kHex[row[i] & 0xf]);
        }
        output->push_back('\n');
    }
    return true;
}

unsigned DecodedPixel(const std::string& output, int x, int y) {
    std::istringstream in(output);
    int width = 0, height = 0;
    in >> width >> height;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return ~0u;
    std::string row;
    // Whitespace separates the tokens, so the (y+1)th token after the size is row y.
    for (int i = 0; i <= y; ++i)
        in >> row;
    // A row of the wrong length, which is also what comes from reading past the last row, gives
    // ~0u instead of a misread colour.
    if (row.size() != static_cast<size_t>(width) * 6)
        return ~0u;
    unsigned rgb =
        static_cast<unsigned>(std::stoul(row.substr(static_cast<size_t>(x) * 6, 6), nullptr, 16));
    // R and B are swapped into COLORREF order: "ff8000" becomes 0xff8000, which becomes 0x0080ff.
    return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
}

}  // namespace testing_support
