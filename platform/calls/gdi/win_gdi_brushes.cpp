// Brushes and pens (see win_gdi_brushes.h): solid colours in the drawing
// table, and the stock ones made with it. Tested through win_gdi_test.cpp.
#include "platform/calls/gdi/win_gdi_brushes.h"

#include <mutex>

#include "platform/calls/gdi/gdi_objects.h"

namespace {

using layer::gdi::Gdi;
using layer::gdi::Kind;
using layer::gdi::Object;
using layer::gdi::Table;

}  // namespace

// The table is locked while the brush is added. Only the colour's low 24 bits are kept, so
// 0x01FF0000 is stored as 0x00FF0000.
HBRUSH CreateSolidBrush(COLORREF color) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Object brush(Kind::kBrush);
    brush.color = color & 0x00FFFFFF;
    return reinterpret_cast<HBRUSH>(g.Add(std::move(brush)));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Widths 0 and 1 are both accepted and treated alike. PS_NULL also needs a width of 0 or 1.
    if ((style != PS_SOLID && style != PS_NULL) || width < 0 || width > 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Object pen(Kind::kPen);
    pen.color = color & 0x00FFFFFF;
    // LineTo draws nothing with a hollow pen but still moves the current position.
    pen.hollow = style == PS_NULL;
    return reinterpret_cast<HPEN>(g.Add(std::move(pen)));
}

HGDIOBJ GetStockObject(int object) {
    Gdi& g = Table();
    // The range check comes before `stock` is indexed. An in-range index whose slot holds no
    // object also returns null.
    if (object < 0 || object > NULL_PEN || !g.stock[object])
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(g.stock[object]);
}
