// The canvas's fills and lines (see canvas.h).
#include "platform/calls/classic_look/canvas.h"

#include <algorithm>

namespace layer {

// Fill clamps the rectangle to the canvas once and then writes pixels directly, skipping Put's
// per-pixel test; an empty or wholly off-canvas rectangle writes nothing.
void Canvas::Fill(const RECT& r, uint32_t c) {
    int left = std::max<int>(r.left, 0), right = std::min<int>(r.right, width);
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, height); ++y)
        for (int x = left; x < right; ++x)
            pixels[static_cast<size_t>(y) * width + x] = c;
}

// Clipping is left to Put, so off-canvas points are dropped and x0 >= x1 draws nothing.
void Canvas::HLine(int x0, int x1, int y, uint32_t c) {
    for (int x = x0; x < x1; ++x)
        Put(x, y, c);
}

// As HLine, down a column: y0 >= y1 draws nothing.
void Canvas::VLine(int x, int y0, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
        Put(x, y, c);
}

}  // namespace layer
