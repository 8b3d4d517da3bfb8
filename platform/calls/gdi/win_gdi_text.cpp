// Text (see win_gdi_text.h): real fonts through text_faces.h, the built-in
// bitmap font only where the computer has none.
#include "platform/calls/gdi/win_gdi_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/calls/gdi/bitmap_font.h"
#include "platform/calls/gdi/gdi_objects.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_locale.h"
#include "platform/linux/text_faces.h"
#include "platform/machine/journal.h"

namespace {

using layer::gdi::Clip;
using layer::gdi::Context;
using layer::gdi::LockedContext;
using layer::gdi::Surface;

}  // namespace

namespace {

// SetTextColor and SetBkColor: one of the context's colours replaced, the
// previous one returned (CLR_INVALID for an unknown context).
COLORREF ReplaceColor(HDC hdc, COLORREF Context::*which, COLORREF color) {
    LockedContext c(hdc);
    if (!c)
        return CLR_INVALID;
    COLORREF previous = (*c).*which;
    (*c).*which = color & 0x00FFFFFF;
    return previous;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return ReplaceColor(hdc, &Context::text, color);
}

namespace {

// The font every context draws with: the platform's "System" font, bold, in a
// face that holds the machine's script.
layer::Font SystemFont() {
    return {"System", 13, true, GetSystemDefaultLangID()};
}

// Real fonts when this computer has any; the journal says once when it has
// none and the built-in font draws instead.
const layer::TextFaces* Faces() {
    const layer::TextFaces* faces = layer::TextFaces::Get();
    static std::once_flag said;
    if (!faces)
        std::call_once(said, [] {
            layer::Journal("font",
                           {"fallback", "no usable font: text is drawn in the built-in font"});
        });
    return faces;
}

// A character that no face holds is journaled once per process, never drawn
// as a silent box.
void ReportMissing(const layer::TextLayout& layout) {
    struct Reported {
        std::mutex lock;
        std::vector<char32_t> chars;
    };
    static layer::Lasting<Reported> reported;
    for (char32_t c : layout.Missing()) {
        std::lock_guard<std::mutex> guard(reported->lock);
        if (std::find(reported->chars.begin(), reported->chars.end(), c) != reported->chars.end())
            continue;
        reported->chars.push_back(c);
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        layer::Journal("font", {"missing", code});
    }
}

std::string NarrowTextToUtf8(LPCSTR text, int length) {
    return layer::WideToUtf8(
        layer::NarrowToWide(std::string_view(text, static_cast<size_t>(length)), CP_ACP));
}

}  // namespace

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    LockedContext c(hdc);
    if (!c || !metrics)
        return FALSE;
    if (const layer::TextFaces* faces = Faces()) {
        layer::TextMetrics m = faces->Metrics(SystemFont());
        metrics->tmHeight = m.height;
        metrics->tmAscent = m.ascent;
        metrics->tmDescent = m.descent;
        metrics->tmInternalLeading = 0;
        metrics->tmExternalLeading = 0;
        metrics->tmAveCharWidth = m.averageWidth;
        metrics->tmMaxCharWidth = m.maxWidth;
        return TRUE;
    }
    metrics->tmHeight = layer::kFontCellHeight;
    metrics->tmAscent = layer::kFontAscent;
    metrics->tmDescent = layer::kFontDescent;
    metrics->tmInternalLeading = 0;
    metrics->tmExternalLeading = 0;
    metrics->tmAveCharWidth = layer::kFontCellWidth;
    metrics->tmMaxCharWidth = layer::kFontCellWidth;
    return TRUE;
}

int SetBkMode(HDC hdc, int mode) {
    LockedContext c(hdc);
    if (!c || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int previous = c->transparent ? TRANSPARENT : OPAQUE;
    c->transparent = mode == TRANSPARENT;
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return ReplaceColor(hdc, &Context::background, color);
}

int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
    LockedContext c(hdc);
    if (!c || !text || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int length = count < 0 ? static_cast<int>(std::strlen(text)) : count;
    const layer::TextFaces* faces = Faces();
    // Laid out once: its size, its missing characters and its glyphs below.
    std::optional<layer::TextLayout> layout;
    int width = length * layer::kFontCellWidth;
    int height = layer::kFontCellHeight;
    if (faces) {
        layer::Font font = SystemFont();
        layout.emplace(faces->Lay(font, NarrowTextToUtf8(text, length)));
        ReportMissing(*layout);
        width = layout->Size().width;
        height = faces->Metrics(font).height;
    }
    if (format & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    int x = rect->left;
    if (format & DT_CENTER)
        x = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - width;
    int y = rect->top;
    if (format & DT_VCENTER)
        y = rect->top + (rect->bottom - rect->top - height) / 2;
    else if (format & DT_BOTTOM)
        y = rect->bottom - height;
    int result = (format & (DT_VCENTER | DT_BOTTOM)) ? y + height - rect->top : height;

    Surface* s = c.surface();
    if (!s)
        return result;
    int left = x, top = y, right = x + width, bottom = y + height;
    if (!(format & DT_NOCLIP)) {
        left = std::max<int>(left, rect->left);
        top = std::max<int>(top, rect->top);
        right = std::min<int>(right, rect->right);
        bottom = std::min<int>(bottom, rect->bottom);
    }
    if (!Clip(*s, &left, &top, &right, &bottom))
        return result;
    if (layout) {
        layer::TextTarget target{s->pixels.data(), s->width, s->height, left, top, right, bottom};
        layer::TextInk ink{c->text, std::nullopt};
        if (!c->transparent)
            ink.background = c->background;
        layout->Draw(target, x, y, ink);
        // A monochrome bitmap keeps black and white only.
        if (s->mono)
            for (int py = top; py < bottom; ++py)
                for (int px = left; px < right; ++px)
                    s->Put(px, py, s->Get(px, py));
        return result;
    }
    // The built-in font. Opaque: each character's whole cell shows the
    // background first.
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            int i = (px - x) / layer::kFontCellWidth;
            const layer::Glyph& glyph = layer::GlyphOf(static_cast<unsigned char>(text[i]));
            bool ink = glyph.At((px - x) % layer::kFontCellWidth, py - y);
            if (ink)
                s->Put(px, py, c->text);
            else if (!c->transparent)
                s->Put(px, py, c->background);
        }
    }
    return result;
}
