// Text (see win_gdi_text.h): the built-in bitmap font drawn into a context's
// surface, cell by cell.
#include "platform/calls/win_gdi_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/calls/bitmap_font.h"
#include "platform/calls/gdi_objects.h"

namespace {

using layer::gdi::Clip;
using layer::gdi::Context;
using layer::gdi::Gdi;
using layer::gdi::Surface;
using layer::gdi::Table;

}  // namespace

// The table lock covers both the lookup and the swap, so a concurrent caller cannot see a
// half-updated colour. An unknown context gives CLR_INVALID and changes nothing.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return CLR_INVALID;
    COLORREF previous = c->text;
    // Only the low 24 bits are kept. For example, 0x01FF0000 is stored as 0x00FF0000, and the next
    // call returns that masked value as the previous colour.
    c->text = color & 0x00FFFFFF;
    return previous;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.FindContext(hdc) || !metrics)
        return FALSE;
    // Every field comes from the fixed bitmap font constants, whatever the context holds; leading
    // is always 0, and the average and maximum widths are both the cell width.
    metrics->tmHeight = layer::kFontCellHeight;
    metrics->tmAscent = layer::kFontAscent;
    metrics->tmDescent = layer::kFontDescent;
    metrics->tmInternalLeading = 0;
    metrics->tmExternalLeading = 0;
    metrics->tmAveCharWidth = layer::kFontCellWidth;
    metrics->tmMaxCharWidth = layer::kFontCellWidth;
    return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c || !text || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means zero-terminated. The text is one row of fixed cells, so 5 characters
    // span 5 × kFontCellWidth pixels.
    int length = count < 0 ? static_cast<int>(std::strlen(text)) : count;
    const int width = length * layer::kFontCellWidth;
    const int height = layer::kFontCellHeight;
    // The rect grows from its own left and top, which stay unchanged, and nothing is drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    int x = rect->left;
    // Centring a 40-pixel run in a rect from 0 to 100 gives x = 30. Text wider than the rect gets
    // an x left of rect->left.
    if (format & DT_CENTER)
        x = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - width;
    int y = rect->top;
    if (format & DT_VCENTER)
        y = rect->top + (rect->bottom - rect->top - height) / 2;
    else if (format & DT_BOTTOM)
        y = rect->bottom - height;
    // With top 10, bottom 50, DT_VCENTER and height 16: y = 10 + (40 − 16) / 2 = 22, so the result
    // is 22 + 16 − 10 = 28.
    int result = (format & (DT_VCENTER | DT_BOTTOM)) ? y + height - rect->top : height;

    // Without a target surface the layout result is still returned; only the drawing is skipped.
    Surface* s = g.Target(*c);
    if (!s)
        return result;
    int left = x, top = y, right = x + width, bottom = y + height;
    if (!(format & DT_NOCLIP)) {
        left = std::max<int>(left, rect->left);
        top = std::max<int>(top, rect->top);
        right = std::min<int>(right, rect->right);
        bottom = std::min<int>(bottom, rect->bottom);
    }
    // Clip narrows the box to the surface and fails when nothing is left to draw.
    if (!Clip(*s, &left, &top, &right, &bottom))
        return result;
    // Opaque: each character's whole cell shows the background first.
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            // The pixel's column is counted from the text start, so its cell index i selects the
            // character. left ≥ x and right ≤ x + width keep i within the text.
            int i = (px - x) / layer::kFontCellWidth;
            const layer::Glyph& glyph = layer::GlyphOf(static_cast<unsigned char>(text[i]));
            bool ink = glyph.At((px - x) % layer::kFontCellWidth, py - y);
            // Every pixel of each cell is written, with either ink or background. The cell is
            // never left transparent.
            s->Put(px, py, ink ? c->text : c->background);
        }
    }
    return result;
}
