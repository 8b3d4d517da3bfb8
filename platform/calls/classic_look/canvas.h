// A picture being painted in the classic look: pixels in the COLORREF layout
// 0x00BBGGRR, row by row, that every painting call clips to.
//
// Tested through the painting that uses it (shell_painter_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calls/user/win_window.h"

namespace layer {

struct Canvas {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    void Put(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[static_cast<size_t>(y) * width + x] = c;
    }
    uint32_t Get(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void Fill(const RECT& r, uint32_t c);
    void HLine(int x0, int x1, int y, uint32_t c);  // x0 to x1 - 1
    void VLine(int x, int y0, int y1, uint32_t c);  // y0 to y1 - 1
};

}  // namespace layer
