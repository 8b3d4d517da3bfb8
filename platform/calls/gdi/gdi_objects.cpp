// The drawing table and its surfaces.
#include "platform/calls/gdi/gdi_objects.h"

#include <algorithm>

#include "platform/base/lasting.h"

namespace layer::gdi {

// Makes the stock objects first, so every later context can select the white brush, the black pen
// and, for memory contexts, the 1×1 monochrome bitmap. Add numbers them upward from kHandleBase +
// 1.
Gdi::Gdi() {
    auto stockObject = [&](Kind kind, COLORREF color, bool hollow) {
        Object o(kind);
        o.stock = true;
        o.color = color;
        o.hollow = hollow;
        return Add(std::move(o));
    };
    stock[WHITE_BRUSH] = stockObject(Kind::kBrush, kWhite, false);
    stock[BLACK_BRUSH] = stockObject(Kind::kBrush, kBlack, false);
    stock[NULL_BRUSH] = stockObject(Kind::kBrush, 0, true);
    stock[BLACK_PEN] = stockObject(Kind::kPen, kBlack, false);
    stock[NULL_PEN] = stockObject(Kind::kPen, 0, true);
    Object bitmap(Kind::kBitmap);
    bitmap.stock = true;
    bitmap.surface = std::make_shared<Surface>(1, 1, true, kBlack);
    stockBitmap = Add(std::move(bitmap));
}

// Made on first call and shared by every caller; callers take its lock themselves.
Gdi& Table() {
    static layer::Lasting<Gdi> gdi;
    return *gdi;
}

// Right and bottom edges are exclusive, and an empty or inverted rectangle paints nothing. Each
// pixel goes through Put, so a monochrome surface stores only black or white.
void Fill(Surface* s, int left, int top, int right, int bottom, COLORREF color) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, s->width);
    bottom = std::min(bottom, s->height);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x)
            s->Put(x, y, color);
    }
}

// For example, (-5, 2, 20, 8) on a 10×10 surface becomes (0, 2, 10, 8) and returns true.
bool Clip(const Surface& s, int* left, int* top, int* right, int* bottom) {
    *left = std::max(*left, 0);
    *top = std::max(*top, 0);
    *right = std::min(*right, s.width);
    *bottom = std::min(*bottom, s.height);
    return *left < *right && *top < *bottom;
}

}  // namespace layer::gdi
