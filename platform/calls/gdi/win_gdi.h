// Drawing: device contexts over an in-memory raster and the objects selected
// into them (bitmaps here; brushes and pens in win_gdi_brushes.h, text in
// win_gdi_text.h, raster operations in win_gdi_raster.h); a window keeps its
// last painted picture.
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
// Handles of drawing objects and device contexts are small numbers checked
// on every call: a wrong or deleted one fails (null, 0 or FALSE). An object
// selected into a context cannot be deleted until it is selected out; the
// stock objects are never deleted.
#pragma once

#include <functional>
#include <optional>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/user/win_window.h"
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
// Returns the previous object of the same kind, or null on failure. A bitmap
// goes into a memory context only, and into one context at a time.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// FALSE for a selected object (it stays usable); TRUE for a stock one.
BOOL DeleteObject(HGDIOBJ object);

namespace layer {

// The dialog face colour a window's new client area shows before it paints.
constexpr COLORREF kFaceColor = RGB(192, 192, 192);

// Forgets a destroyed window's raster and its published picture.
void DropWindowPicture(HWND hwnd);

// Lets the shell's painter (shell_painter.h) draw on a context's surface: how
// the layer's own windows (dialogs, message boxes, menus) paint themselves.
// FALSE for a bad handle or the screen's context, which keeps nothing.
bool PaintOnContext(HDC hdc, const std::function<void(Canvas&)>& paint);

// What a context's surface holds now (its bitmap, or its window's client
// area), for tests; nothing for the screen or a bad handle.
std::optional<Picture> PictureOf(HDC hdc);

}  // namespace layer
