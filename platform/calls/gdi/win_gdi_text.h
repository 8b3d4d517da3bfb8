// Text in a device context.
//
// Text is drawn with the context's default font, the platform's "System"
// font, in a real face that holds the machine's language (Pango, Cairo and
// fontconfig through linux/text_faces.h). Narrow text is in the machine's
// ANSI code page. A character no face holds is journaled once
// (font<TAB>missing<TAB>U+XXXX); a computer with no usable font draws with
// the built-in 8×16 bitmap font instead, and the journal says so once
// (font<TAB>fallback). The text background is opaque white and the text
// colour black until SetBkMode, SetBkColor and SetTextColor.
#pragma once

#include "platform/calls/gdi/win_gdi.h"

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
// Text over what is there (TRANSPARENT) or on its background colour (OPAQUE,
// the default, white). Return the previous mode or colour (0, CLR_INVALID on
// failure).
#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC hdc, int mode);
COLORREF SetBkColor(HDC hdc, COLORREF color);
// One line of text; `count` -1 for a zero-terminated text. Clipped to `rect` unless DT_NOCLIP.
// Returns the text's height (with DT_VCENTER or DT_BOTTOM, the offset from rect->top to the text's
// bottom); DT_CALCRECT sets rect's right and bottom instead of drawing. Only single lines: without
// DT_SINGLELINE the text is still one.
int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);
