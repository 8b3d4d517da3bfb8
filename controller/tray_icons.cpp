// Implements tray_icons.h.
#include "controller/tray_icons.h"

namespace {

// The first 16 entries of both palettes: the standard 16 colours.
const DWORD BASIC_COLOURS[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                 0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr BYTE BLACK = 0, SILVER = 7, GREY = 8, RED = 9, LIME = 10, WHITE = 15;
// In the 256-colour image the body is shaded with a grey ramp from here on.
constexpr int RAMP_START = 16;

layer::IconImage Draw(int size, int colours, bool listening) {
    layer::IconImage image;
    image.width = image.height = size;
    image.colours = colours;
    image.palette.assign(BASIC_COLOURS, BASIC_COLOURS + 16);
    for (int i = RAMP_START; i < colours; ++i) {
        DWORD level = 0x40 + (i - RAMP_START) * 0x90 / (colours - RAMP_START);
        image.palette.push_back(level << 16 | level << 8 | level);
    }
    image.pixels.assign(size * size, BLACK);
    image.mask.assign(size * size, 1);

    // In units of 1/16 of the size, so both sizes draw the same picture.
    const int u = size / 16;
    const int left = 5 * u, right = 11 * u, top = u, bottom = 15 * u;
    const int lampX = 8 * u, lampY = 4 * u, lampR = 2 * u;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            BYTE& pixel = image.pixels[y * size + x];
            // The body with a black outline; its corners cut for a rounder look.
            bool inBody = x >= left && x < right && y >= top && y < bottom;
            bool corner = (x == left || x == right - 1) && (y == top || y == bottom - 1);
            if (!inBody || corner)
                continue;
            image.mask[y * size + x] = 0;
            bool edge = x == left || x == right - 1 || y == top || y == bottom - 1;
            if (edge)
                pixel = BLACK;
            else if (colours > 16)
                pixel = static_cast<BYTE>(RAMP_START +
                                          (colours - RAMP_START - 1) * (y - top) / (bottom - top));
            else
                pixel = GREY;
            // The two buttons, up and down, below the lamp.
            bool button = x >= 7 * u && x < 9 * u &&
                          ((y >= 8 * u && y < 9 * u) || (y >= 11 * u && y < 12 * u));
            if (button)
                pixel = SILVER;
            int dx = 2 * (x - lampX) + 1, dy = 2 * (y - lampY) + 1;
            if (dx * dx + dy * dy <= 4 * lampR * lampR) {
                pixel = listening ? LIME : RED;
                // Switched off: a white cross through the lamp.
                if (!listening && (dx == dy || dx == -dy))
                    pixel = WHITE;
            }
        }
    }
    return image;
}

}  // namespace

std::vector<layer::IconImage> TrayIconImages(bool listening) {
    return {Draw(32, 16, listening), Draw(32, 256, listening), Draw(16, 16, listening)};
}
