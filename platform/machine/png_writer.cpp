// PNG encoding through libpng (see png_writer.h).
#include "platform/machine/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace layer {

namespace {

void AppendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// libpng reports a fault by longjmp to here, so this frame holds nothing
// with a destructor; the caller owns the rows and the output.
bool WriteRows(png_structp png, png_infop info, int width, int height, png_bytep* rows,
               std::string* out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// libpng's warnings (none expected for valid pictures) go nowhere: the
// result alone tells the caller.
void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

std::string EncodePng(int width, int height, const uint32_t* pixels) {
    if (width <= 0 || height <= 0)
        return "";
    const size_t stride = 3 * static_cast<size_t>(width);
    std::vector<png_byte> rgb(stride * static_cast<size_t>(height));
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        png_bytep row = rgb.data() + stride * static_cast<size_t>(y);
        rows[static_cast<size_t>(y)] = row;
        const uint32_t* from = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<png_byte>(from[x] & 0xff);
            row[3 * x + 1] = static_cast<png_byte>((from[x] >> 8) & 0xff);
            row[3 * x + 2] = static_cast<png_byte>((from[x] >> 16) & 0xff);
        }
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    if (!png)
        return "";
    png_infop info = png_create_info_struct(png);
    std::string out;
    bool written = info && WriteRows(png, info, width, height, rows.data(), &out);
    png_destroy_write_struct(&png, &info);
    return written ? out : std::string();
}

}  // namespace layer
