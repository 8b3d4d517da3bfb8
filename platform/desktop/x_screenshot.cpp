// The whole X screen as a picture (see x_screenshot.h).
#include "platform/desktop/x_screenshot.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"

namespace layer {

namespace {

// Deleter for the unique_ptr below, so the connection is closed on every return path, including
// the failures after it was opened.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Finds the server's pixmap format for `depth`; its bits per pixel is the width of each pixel's
// storage unit in a ZPixmap image.
int BitsPerPixel(const xcb_setup_t* setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    // 0 when the server lists no format for the depth, which the caller refuses like any layout it
    // does not read.
    return 0;
}

}  // namespace

Result<Picture> ScreenshotOfDisplay(const std::string& name) {
    // Used only in messages. With an empty name xcb_connect is given null and reads DISPLAY
    // itself, so the message names the same display.
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    std::string display = shown ? shown : "";
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> c(
        xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber));
    // xcb_connect returns a connection object even when it fails, so the error code is the test,
    // not null.
    if (int error = xcb_connection_has_error(c.get())) {
        return Status::Failure(ERROR_CANTOPEN, "cannot open the display \"" + display +
                                                   "\" (xcb error " + std::to_string(error) + ")");
    }
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps through the roots to the screen the display string named.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    // The loop below reads four bytes per pixel, so only 32-bit units holding at least 24 bits of
    // colour pass; a depth-16 screen fails here.
    if (BitsPerPixel(setup, screen->root_depth) != 32 || screen->root_depth < 24) {
        return Status::Failure(ERROR_NOT_SUPPORTED, "the display \"" + display + "\" has depth " +
                                                        std::to_string(screen->root_depth) +
                                                        ", not 24 or 32 bits");
    }
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    // The reply is allocated with malloc, hence std::free; the ~0u plane mask asks for every
    // plane, and a failed request gives a null reply.
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(
            c.get(),
            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr),
        &std::free);
    const size_t count = static_cast<size_t>(width) * height;
    // Ensures the loop reads no more than the reply holds: 1920x1080 needs 8294400 bytes.
    if (!image || static_cast<size_t>(xcb_get_image_data_length(image.get())) < count * 4)
        return Status::Failure(ERROR_READ_FAULT, "cannot read the screen of \"" + display + "\"");
    const uint8_t* data = xcb_get_image_data(image.get());
    // The server's image byte order decides which bytes of each unit hold red, green and blue.
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    Picture p;
    p.window = "screen";
    p.width = width;
    p.height = height;
    p.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = data + i * 4;
        // Red, green and blue of the 0x00RRGGBB unit, whichever its byte order.
        uint8_t r = msbFirst ? px[1] : px[2], g = msbFirst ? px[2] : px[1],
                b = msbFirst ? px[3] : px[0];
        // COLORREF order: red in the low byte and blue in bits 16-23, top byte zero; red 0x12,
        // green 0x34, blue 0x56 give 0x00563412.
        p.pixels[i] = static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
                      (static_cast<uint32_t>(b) << 16);
    }
    return p;
}

}  // namespace layer
