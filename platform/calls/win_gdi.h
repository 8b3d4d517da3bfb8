// Drawing: device contexts over an in-memory raster, brushes, pens, text and
// the raster operations the programs use; a window keeps its last painted
// picture.
//
// Every surface is a raster of 32-bit pixels in the COLORREF layout. A
// memory device context starts with a 1×1 monochrome stock bitmap, as on the
// platform, so a bitmap made compatible with it is monochrome (black and
// white only) while one made compatible with a window's or the screen's
// context has colour. Rectangles include their left and top edges and
// exclude their right and bottom ones; everything is clipped to the surface.
//
// A window's device context (GetDC, BeginPaint) draws into the window's
// client-area raster, sized from GetClientRect and kept between paints (a
// new area starts in the dialog face colour). Releasing it (ReleaseDC,
// EndPaint) keeps what is there as the window's last painted picture and
// publishes it in the machine's run state for `desk shot`; with the machine
// setting `save_pictures=on` every such picture is also saved, numbered in
// painting order (window_pictures.h reads them).
//
// Text uses one built-in bitmap font, the context's default: cells of 8×16
// pixels for every character, ASCII printable glyphs and a box for others.
// The text background is opaque white and the text colour black until
// SetTextColor.
//
// Handles of drawing objects and device contexts are small numbers checked
// on every call: a wrong or deleted one fails (null, 0 or FALSE). An object
// selected into a context cannot be deleted until it is selected out; the
// stock objects are never deleted.
#pragma once

#include <optional>

#include "platform/calls/win_window.h"
#include "platform/machine/window_pictures.h"

struct HDC__;
typedef HDC__* HDC;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HPEN__;
typedef HPEN__* HPEN;
// Any drawing object: a brush, pen or bitmap.
typedef void* HGDIOBJ;

// 0x00BBGGRR.
typedef DWORD COLORREF;
#define RGB(r, g, b)                                                         \
    (static_cast<COLORREF>(static_cast<BYTE>(r) |                            \
                           (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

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

// Stock objects.
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define BLACK_PEN 7
#define NULL_PEN 8

// Pen styles.
#define PS_SOLID 0
#define PS_NULL 5

// Raster operations.
#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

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

// A context for the window's client area (a null window: the screen, whose
// drawing is not kept). Release it with ReleaseDC (1, or 0 for a context
// that is not this window's).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// Marks the window valid (nothing is erased: fErase is FALSE) and returns
// its context; rcPaint is the whole client area.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// Monochrome when `hdc` is a memory context holding a monochrome bitmap.
// New pixels are black. Fails for a size of 0 or less.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBRUSH CreateSolidBrush(COLORREF color);
// PS_SOLID of width 0 or 1 (one pixel), or PS_NULL; other styles and wider
// pens fail with ERROR_NOT_SUPPORTED.
HPEN CreatePen(int style, int width, COLORREF color);
HGDIOBJ GetStockObject(int object);
// Returns the previous object of the same kind, or null on failure. A bitmap
// goes into a memory context only, and into one context at a time.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// FALSE for a selected object (it stays usable); TRUE for a stock one.
BOOL DeleteObject(HGDIOBJ object);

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
// One line of text in the machine's ANSI code page, drawn with the "System"
// font's real face for the machine's language; `count` -1 for a
// zero-terminated text. Clipped to `rect` unless DT_NOCLIP. Returns the
// text's height (with DT_VCENTER or DT_BOTTOM, the offset from rect->top to
// the text's bottom); DT_CALCRECT sets rect's right and bottom instead of
// drawing. Only single lines: without DT_SINGLELINE the text is still one.
int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);

BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// The rectangle (x, y, width, height; a negative size extends the other way)
// combined with the selected brush.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
// From the current position up to, not including, (x, y) with the selected
// pen; (x, y) becomes the current position.
BOOL LineTo(HDC hdc, int x, int y);
// SRCCOPY only; clipped to both surfaces.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);
// Icons have no pixels in this layer: draws nothing, succeeds for a valid
// context and icon.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

namespace layer {

// The dialog face colour a window's new client area shows before it paints.
constexpr COLORREF kFaceColor = RGB(192, 192, 192);

// Forgets a destroyed window's raster and its published picture.
void DropWindowPicture(HWND hwnd);

// What a context's surface holds now (its bitmap, or its window's client
// area), for tests; nothing for the screen or a bad handle.
std::optional<Picture> PictureOf(HDC hdc);

}  // namespace layer
