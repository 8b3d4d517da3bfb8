// The layer's real screen: the machine's display, its primary output, and
// pictures put on X windows (screen.h). Tested through
// screen_windows_test.cpp and the tray's and menus' tests on a display.
#include "platform/desktop/screen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

#include "platform/desktop/x_display.h"
#include "platform/machine/machine.h"

namespace layer {

bool OnRealScreen() {
    if (ScreenDisplay())
        return true;
    const Settings& settings = CurrentMachine().settings();
    return settings.HasDisplay() && XDisplay::Awaited(settings.XDisplayName());
}

XDisplay* ScreenDisplay() {
    const Settings& settings = CurrentMachine().settings();
    if (!settings.HasDisplay())
        return nullptr;
    return XDisplay::Get(settings.XDisplayName(), true);
}

// The layer's screen is the primary output: its (0, 0) is the output's
// top-left on the X root, so the programs' centring arithmetic holds.
POINT ScreenOriginOn(XDisplay* d) {
    ScreenRect area = d->PrimaryArea();
    return POINT{area.x, area.y};
}

POINT ScreenOrigin() {
    XDisplay* d = ScreenDisplay();
    return d ? ScreenOriginOn(d) : POINT{0, 0};
}

// Puts `area` of the picture on the window at the same place, in strips that
// fit the server's request size. Pixels go from 0x00BBGGRR to the server's
// 32-bit 0x00RRGGBB.
void PutScreenPicture(XDisplay* d, uint32_t id, const Picture& p, ScreenRect area) {
    if (area.width <= 0 || area.height <= 0 || d->Screen()->root_depth != 24)
        return;
    xcb_connection_t* c = d->Connection();
    static thread_local xcb_gcontext_t gc = XCB_NONE;
    static thread_local xcb_connection_t* gcConnection = nullptr;
    if (gcConnection != c) {
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, d->Screen()->root, 0, nullptr);
        gcConnection = c;
    }
    size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    int rowsPerStrip = std::max<int>(1, static_cast<int>(maxBytes / (area.width * 4u)));
    std::vector<uint32_t> strip;
    for (int top = area.y; top < area.y + area.height; top += rowsPerStrip) {
        int rows = std::min(rowsPerStrip, area.y + area.height - top);
        strip.resize(static_cast<size_t>(rows) * area.width);
        for (int row = 0; row < rows; ++row) {
            const uint32_t* from =
                p.pixels.data() + static_cast<size_t>(top + row) * p.width + area.x;
            uint32_t* to = strip.data() + static_cast<size_t>(row) * area.width;
            for (int i = 0; i < area.width; ++i) {
                uint32_t px = from[i];
                to[i] = ((px & 0xFF) << 16) | (px & 0xFF00) | ((px >> 16) & 0xFF);
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, static_cast<uint16_t>(area.width),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(area.x),
                      static_cast<int16_t>(top), 0, 24, static_cast<uint32_t>(strip.size() * 4),
                      reinterpret_cast<const uint8_t*>(strip.data()));
    }
    d->Flush();
}

void PutScreenPicture(XDisplay* d, uint32_t id, const Picture& p) {
    PutScreenPicture(d, id, p, ScreenRect{0, 0, p.width, p.height});
}

bool ScreenSize(int* width, int* height) {
    XDisplay* d = ScreenDisplay();
    if (!d)
        return false;
    *width = d->PrimaryArea().width;
    *height = d->PrimaryArea().height;
    return true;
}

bool ScreenPointer(POINT* point) {
    XDisplay* d = ScreenDisplay();
    int x = 0, y = 0;
    if (!d || !d->Pointer(&x, &y))
        return false;
    POINT origin = ScreenOriginOn(d);
    *point = POINT{x - origin.x, y - origin.y};
    return true;
}

}  // namespace layer
