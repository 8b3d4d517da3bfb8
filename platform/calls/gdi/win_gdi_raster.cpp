// Raster operations, lines, blits and icons (see win_gdi_raster.h), on the
// surfaces of the drawing table. Tested through win_gdi_test.cpp.
#include "platform/calls/gdi/win_gdi_raster.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/gdi/gdi_objects.h"
#include "platform/calls/user/win_resource.h"

namespace {

using layer::gdi::Clip;
using layer::gdi::Context;
using layer::gdi::Fill;
using layer::gdi::kBlack;
using layer::gdi::Kind;
using layer::gdi::kWhite;
using layer::gdi::LockedContext;
using layer::gdi::Object;
using layer::gdi::Surface;

// SM_CXICON: the size DrawIcon draws at.
constexpr int kIconSize = 32;

}  // namespace

BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    LockedContext c(hdc);
    Object* b = c.table().FindObject(brush, Kind::kBrush);
    // An unknown context, a null rect and a handle that is not a brush all fail the same way, with
    // ERROR_INVALID_PARAMETER.
    if (!c || !rect || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A hollow brush, or a context with no surface, succeeds without drawing.
    if (Surface* s = c.surface(); s && !b->hollow)
        Fill(s, rect->left, rect->top, rect->right, rect->bottom, b->color);
    return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    LockedContext c(hdc);
    // An unknown context fails without setting the last error.
    if (!c)
        return FALSE;
    if (rop != PATCOPY && rop != PATINVERT && rop != DSTINVERT && rop != BLACKNESS &&
        rop != WHITENESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A negative size reaches back from (x, y), which stays outside.
    if (width < 0) {
        // For example, x 10 and width -4 become x 6 and width 4, which covers columns 6 to 9.
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    Surface* s = c.surface();
    const Object& brush = c.table().objects.at(c->brush);
    // Only PATCOPY and PATINVERT read the brush, so only they are stopped by a hollow one.
    bool usesBrush = rop == PATCOPY || rop == PATINVERT;
    int left = x, top = y, right = x + width, bottom = y + height;
    // No surface, a hollow brush for a brush rop, and a rectangle clipped to nothing all still
    // succeed.
    if (!s || (usesBrush && brush.hollow) || !Clip(*s, &left, &top, &right, &bottom))
        return TRUE;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            COLORREF d = s->Get(px, py);
            switch (rop) {
                case PATCOPY:
                    d = brush.color;
                    break;
                case PATINVERT:
                    d ^= brush.color;
                    break;
                case DSTINVERT:
                    // Only red, green and blue are inverted, and the high byte stays zero.
                    d = ~d & 0x00FFFFFF;
                    break;
                case BLACKNESS:
                    d = kBlack;
                    break;
                // Only WHITENESS can reach here, since the rop was checked against the five
                // allowed values.
                default:
                    d = kWhite;
                    break;
            }
            s->Put(px, py, d);
        }
    }
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    LockedContext c(hdc);
    if (!c)
        return FALSE;
    if (previous)
        *previous = c->position;
    c->position = {x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    LockedContext c(hdc);
    if (!c)
        return FALSE;
    POINT from = c->position;
    // The position moves before the surface and pen are checked, so it advances even when nothing
    // is drawn.
    c->position = {x, y};
    Surface* s = c.surface();
    const Object& pen = c.table().objects.at(c->pen);
    if (!s || pen.hollow)
        return TRUE;
    // Bresenham from the start point, stopping before the end point.
    int px = from.x, py = from.y;
    int dx = std::abs(x - px), dy = -std::abs(y - py);
    int sx = px < x ? 1 : -1, sy = py < y ? 1 : -1;
    // The error term starts at dx + dy with dy kept negative. From (0,0) to (3,1) it plots (0,0),
    // (1,0) and (2,1).
    int err = dx + dy;
    // A line from a point to itself plots nothing.
    while (px != x || py != y) {
        // Points off the surface are still stepped through, just not plotted.
        if (s->Inside(px, py))
            s->Put(px, py, pen.color);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            px += sx;
        }
        if (e2 <= dx) {
            err += dx;
            py += sy;
        }
    }
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
    LockedContext d(dest);
    Context* sc = d.table().FindContext(source);
    // An unknown destination or source fails without setting the last error.
    if (!d || !sc)
        return FALSE;
    if (rop != SRCCOPY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Surface* to = d.surface();
    Surface* from = d.table().Target(*sc);
    // Unlike PatBlt, a size of zero or less draws nothing rather than reaching back.
    if (!to || !from || width <= 0 || height <= 0)
        return TRUE;
    // Clip to both surfaces: the destination keeps what the source lacks.
    int left = std::max({0, x, x - sourceX});
    int top = std::max({0, y, y - sourceY});
    int right = std::min({to->width, x + width, x - sourceX + from->width});
    int bottom = std::min({to->height, y + height, y - sourceY + from->height});
    if (left >= right || top >= bottom)
        return TRUE;
    // Copied first, so a surface copied onto itself reads its old pixels.
    std::vector<COLORREF> block;
    block.reserve(static_cast<size_t>(right - left) * (bottom - top));
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px)
            block.push_back(from->Get(px - x + sourceX, py - y + sourceY));
    }
    size_t i = 0;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px)
            to->Put(px, py, block[i++]);
    }
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    // The handle is checked before the context is looked up.
    if (layer::IconNumber(icon) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    // Painted apart first, then put pixel by pixel: Put keeps a monochrome
    // surface's pixels black or white, and the mask leaves the rest alone.
    std::vector<layer::IconImage> images = layer::IconImages(icon);
    const layer::IconImage* image = layer::BestIconImage(images, kIconSize);
    constexpr uint32_t kUntouched = 0xFF000000;  // no COLORREF has a high byte
    std::vector<uint32_t> scratch(static_cast<size_t>(kIconSize) * kIconSize, kUntouched);
    // With no image, every scratch pixel stays kUntouched, so the call succeeds without changing
    // the surface.
    if (image) {
        layer::Canvas canvas{scratch.data(), kIconSize, kIconSize};
        layer::PaintIcon(canvas, 0, 0, *image, kIconSize);
    }
    // The context is locked only after the icon is painted into scratch.
    LockedContext c(hdc);
    // An unknown context fails here without setting the last error.
    if (!c)
        return FALSE;
    Surface* s = c.surface();
    if (!s)
        return TRUE;  // the screen keeps nothing
    for (int py = 0; py < kIconSize; ++py) {
        for (int px = 0; px < kIconSize; ++px) {
            uint32_t colour = scratch[static_cast<size_t>(py) * kIconSize + px];
            // Each pixel is clipped on its own, so an icon partly off the surface still draws its
            // visible part.
            if (colour != kUntouched && s->Inside(x + px, y + py))
                s->Put(x + px, y + py, colour);
        }
    }
    return TRUE;
}
