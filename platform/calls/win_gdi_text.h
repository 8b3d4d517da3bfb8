// Text in a device context.
//
// Text uses one built-in bitmap font, the context's default: cells of 8×16
// pixels for every character, ASCII printable glyphs and a box for others.
// The text background is opaque white and the text colour black until
// SetTextColor.
#pragma once

#include "platform/calls/win_gdi.h"

// The first fields of the platform's text metrics, in its order.
struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
};

// DrawTextA formats.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400

// Returns the previous colour, or CLR_INVALID.
#define CLR_INVALID 0xFFFFFFFF
COLORREF SetTextColor(HDC hdc, COLORREF color);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics);
// One line of text (line ends are drawn as boxes); `count` -1 for a
// zero-terminated text. Clipped to `rect` unless DT_NOCLIP. Returns the
// text's height (with DT_VCENTER or DT_BOTTOM, the offset from rect->top to
// the text's bottom); DT_CALCRECT sets rect's right and bottom instead of
// drawing. Only single lines: without DT_SINGLELINE the text is still one.
int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);
