// A drawing target for tests of the drawing calls: a colour memory context
// over a bitmap of its own, and the colours the tests draw with.
#pragma once

#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/gdi/win_gdi_brushes.h"
#include "platform/calls/gdi/win_gdi_raster.h"

namespace testing_support {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A colour memory context of w×h filled with `color`, as a drawing target.
struct Canvas {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap;
    HGDIOBJ previous;

    Canvas(int w, int h, COLORREF color = kWhite) {
        bitmap = CreateCompatibleBitmap(screen, w, h);
        previous = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(color);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    layer::Picture Pixels() const { return *layer::PictureOf(dc); }
};

}  // namespace testing_support
