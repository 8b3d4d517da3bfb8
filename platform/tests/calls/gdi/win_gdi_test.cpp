// Drawing: the progress bar's drawing steps pixel by pixel, the edge cases of
// each call they use, and window pictures.
#include "platform/calls/gdi/win_gdi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/calls/gdi/bitmap_font.h"
#include "platform/calls/gdi/win_gdi_brushes.h"
#include "platform/calls/gdi/win_gdi_raster.h"
#include "platform/calls/gdi/win_gdi_text.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/support/bar_text.h"
#include "tests/support/gdi_canvas.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CreateTestWindow;
using testing_support::TempMachine;

using testing_support::Canvas;
using testing_support::kBlack;
using testing_support::kBlue;
using testing_support::kRed;
using testing_support::kWhite;
using testing_support::kYellow;

// The progress window's bar in pixels: 192×16 dialog units.
constexpr int kBarWidth = 384;
constexpr int kBarHeight = 32;

HBRUSH Stock(int which) {
    return static_cast<HBRUSH>(GetStockObject(which));
}

// The bar's drawing steps 2-8 on `target` at (x, y), as the progress window
// paints it.
void DrawBar(HDC target, int x, int y, int w, int h, int percent) {
    HDC memory = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, w, h);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    RECT all{0, 0, w, h};
    FillRect(memory, &all, Stock(WHITE_BRUSH));
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    TEXTMETRICA metrics{};
    GetTextMetricsA(memory, &metrics);
    RECT line{0, (h - metrics.tmHeight) / 2, w, h};
    SetTextColor(memory, kBlue);
    DrawTextA(memory, text, -1, &line, DT_SINGLELINE | DT_CENTER);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    HGDIOBJ oldBrush = SelectObject(memory, yellow);
    PatBlt(memory, 0, 0, percent * w / 100, h, PATINVERT);
    HPEN pen = CreatePen(PS_SOLID, 0, kBlue);
    HGDIOBJ oldPen = SelectObject(memory, pen);
    MoveToEx(memory, 0, 0, nullptr);
    LineTo(memory, w - 1, 0);
    LineTo(memory, w - 1, h - 1);
    LineTo(memory, 0, h - 1);
    LineTo(memory, 0, 0);
    BitBlt(target, x, y, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    SelectObject(memory, oldBrush);
    SelectObject(memory, oldPen);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(yellow));
    EXPECT_TRUE(DeleteObject(pen));
}

TEST(ProgressBar, EveryPixelFollowsTheRulesAtEachPercentage) {
    for (int percent : {0, 33, 66, 100}) {
        SCOPED_TRACE(percent);
        Canvas canvas(kBarWidth + 20, kBarHeight + 20, kRed);
        DrawBar(canvas.dc, 10, 10, kBarWidth, kBarHeight, percent);
        layer::Picture p = canvas.Pixels();
        const int edge = percent * kBarWidth / 100;
        const testing_support::BarTextBox text =
            testing_support::MeasureBarText(percent, kBarWidth, kBarHeight);
        int ink = 0, wrong = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                int bx = x - 10, by = y - 10;
                COLORREF want;
                if (bx < 0 || by < 0 || bx >= kBarWidth || by >= kBarHeight) {
                    want = kRed;  // the copy stays inside its rectangle
                } else if (bx == 0 || by == 0 || bx == kBarWidth - 1 || by == kBarHeight - 1) {
                    want = kBlue;  // the frame on the outer pixels
                } else {
                    // White, the done part inverted by yellow; the digits,
                    // blue smoothed onto white and inverted with it, only
                    // inside their box.
                    want = kWhite ^ (bx < edge ? kYellow : 0);
                    if (text.Contains(bx, by) && p.At(x, y) != want &&
                        testing_support::IsBlueWhiteBlend(p.At(x, y))) {
                        ++ink;
                        continue;
                    }
                }
                if (p.At(x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << bx << "," << by << " is " << std::hex << p.At(x, y)
                                  << " not " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(ink, 20);  // the digits are there
        // The rules as a person would check them at the bar's middle row.
        const int mid = 10 + text.top - 1;  // above the digits
        if (percent == 0) {
            EXPECT_EQ(p.At(10 + 1, mid), kWhite);
        }
        if (percent == 100) {
            EXPECT_EQ(p.At(10 + kBarWidth - 2, mid), kBlue);
        }
        if (percent == 33) {
            EXPECT_EQ(p.At(10 + 125, mid), kBlue);
            EXPECT_EQ(p.At(10 + 126, mid), kWhite);
        }
    }
}

TEST(FillRect, ExcludesRightAndBottomAndClips) {
    Canvas canvas(10, 10, kWhite);
    HBRUSH blue = CreateSolidBrush(kBlue);
    RECT r{2, 3, 5, 7};
    ASSERT_TRUE(FillRect(canvas.dc, &r, blue));
    RECT outside{-5, -5, 1, 1};  // only (0, 0) is on the surface
    ASSERT_TRUE(FillRect(canvas.dc, &outside, blue));
    RECT inverted{8, 8, 6, 6};  // fills nothing
    ASSERT_TRUE(FillRect(canvas.dc, &inverted, blue));
    layer::Picture p = canvas.Pixels();
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            bool in = (x >= 2 && x < 5 && y >= 3 && y < 7) || (x == 0 && y == 0);
            EXPECT_EQ(p.At(x, y), in ? kBlue : kWhite) << x << "," << y;
        }
    }
    EXPECT_FALSE(FillRect(canvas.dc, &r, nullptr));
    EXPECT_FALSE(FillRect(nullptr, &r, blue));
    DeleteObject(blue);
}

TEST(LineTo, LeavesOutItsEndPointAndMovesThePosition) {
    struct Case {
        POINT from, to;
        std::vector<POINT> drawn;
    };
    const Case cases[] = {
        {{1, 1}, {4, 1}, {{1, 1}, {2, 1}, {3, 1}}}, {{4, 4}, {4, 1}, {{4, 4}, {4, 3}, {4, 2}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}}, {{2, 2}, {2, 2}, {}},
        {{-2, 1}, {2, 1}, {{0, 1}, {1, 1}}},  // clipped at the surface
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.x) + "," + std::to_string(c.from.y) + " to " +
                     std::to_string(c.to.x) + "," + std::to_string(c.to.y));
        Canvas canvas(6, 6, kWhite);
        HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
        HGDIOBJ old = SelectObject(canvas.dc, pen);
        POINT previous{-1, -1};
        ASSERT_TRUE(MoveToEx(canvas.dc, c.from.x, c.from.y, &previous));
        EXPECT_EQ(previous.x, 0);  // a new context starts at the origin
        ASSERT_TRUE(LineTo(canvas.dc, c.to.x, c.to.y));
        MoveToEx(canvas.dc, 0, 0, &previous);
        EXPECT_EQ(previous.x, c.to.x);
        EXPECT_EQ(previous.y, c.to.y);
        layer::Picture p = canvas.Pixels();
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                bool want = false;
                for (POINT d : c.drawn)
                    want |= d.x == x && d.y == y;
                EXPECT_EQ(p.At(x, y), want ? kBlue : kWhite) << x << "," << y;
            }
        }
        SelectObject(canvas.dc, old);
        DeleteObject(pen);
    }
    // The default pen is black; the null pen draws nothing; only thin solid pens.
    Canvas canvas(4, 4, kWhite);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 3, 0);
    EXPECT_EQ(canvas.Pixels().At(0, 0), kBlack);
    SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    LineTo(canvas.dc, 3, 3);
    EXPECT_EQ(canvas.Pixels().At(3, 1), kWhite);
    EXPECT_EQ(CreatePen(PS_SOLID, 2, kBlue), nullptr);
    EXPECT_EQ(CreatePen(3, 1, kBlue), nullptr);
}

TEST(PatBlt, InvertsWithTheBrushTwiceBackAndTakesNegativeSizes) {
    Canvas canvas(8, 4, kWhite);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    SelectObject(canvas.dc, yellow);
    ASSERT_TRUE(PatBlt(canvas.dc, 0, 0, 3, 4, PATINVERT));
    EXPECT_EQ(canvas.Pixels().At(2, 3), kBlue);
    EXPECT_EQ(canvas.Pixels().At(3, 3), kWhite);
    ASSERT_TRUE(PatBlt(canvas.dc, 3, 4, -3, -4, PATINVERT));  // the same rectangle
    EXPECT_EQ(canvas.Pixels().At(2, 3), kWhite);
    ASSERT_TRUE(PatBlt(canvas.dc, 5, 0, 0, 4, PATINVERT));  // empty
    ASSERT_TRUE(PatBlt(canvas.dc, 6, 0, 10, 10, PATCOPY));  // clipped
    EXPECT_EQ(canvas.Pixels().At(7, 3), kYellow);
    EXPECT_EQ(canvas.Pixels().At(5, 3), kWhite);
    EXPECT_FALSE(PatBlt(canvas.dc, 0, 0, 1, 1, SRCCOPY));
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(yellow);
}

TEST(BitBlt, ClipsToBothSurfacesAndCopiesOntoItself) {
    Canvas source(4, 4, kBlue);
    Canvas dest(6, 6, kWhite);
    // Partly outside the destination, and reading past the source's edge:
    // only the overlap is copied, the rest of the destination stays.
    ASSERT_TRUE(BitBlt(dest.dc, 3, -1, 6, 6, source.dc, 1, 0, SRCCOPY));
    layer::Picture p = dest.Pixels();
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            bool copied = x >= 3 && x < 6 && y < 3;  // source columns 1..3, rows 1..3
            EXPECT_EQ(p.At(x, y), copied ? kBlue : kWhite) << x << "," << y;
        }
    }
    // Overlapping copy within one surface reads the old pixels.
    Canvas strip(6, 1, kWhite);
    RECT first{0, 0, 1, 1};
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(strip.dc, &first, red);
    ASSERT_TRUE(BitBlt(strip.dc, 1, 0, 5, 1, strip.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(strip.Pixels().At(1, 0), kRed);
    EXPECT_EQ(strip.Pixels().At(2, 0), kWhite);
    DeleteObject(red);
    EXPECT_FALSE(BitBlt(dest.dc, 0, 0, 1, 1, source.dc, 0, 0, PATINVERT));
    EXPECT_FALSE(BitBlt(dest.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

TEST(SelectObject, ReturnsThePreviousObjectAndKeepsBitmapsToOneContext) {
    HDC screen = GetDC(nullptr);
    HDC a = CreateCompatibleDC(screen);
    HDC b = CreateCompatibleDC(screen);
    HBRUSH brush = CreateSolidBrush(kBlue);
    HPEN pen = CreatePen(PS_SOLID, 0, kBlue);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2, 2);
    // A memory context starts with the white brush, the black pen and a
    // 1×1 stock bitmap.
    EXPECT_EQ(SelectObject(a, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(a, pen), GetStockObject(BLACK_PEN));
    HGDIOBJ stockBitmap = SelectObject(a, bitmap);
    ASSERT_NE(stockBitmap, nullptr);
    EXPECT_EQ(SelectObject(a, GetStockObject(BLACK_BRUSH)), brush);
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);       // already in a
    EXPECT_EQ(SelectObject(screen, bitmap), nullptr);  // not a memory context
    EXPECT_EQ(SelectObject(a, reinterpret_cast<HGDIOBJ>(a)), nullptr);
    EXPECT_EQ(SelectObject(nullptr, brush), nullptr);

    // Deleting a selected object fails and leaves it usable.
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(bitmap));
    MoveToEx(a, 0, 0, nullptr);
    LineTo(a, 2, 0);
    EXPECT_EQ(layer::PictureOf(a)->At(1, 0), kBlue);
    EXPECT_EQ(SelectObject(a, GetStockObject(BLACK_PEN)), pen);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));                         // gone
    EXPECT_EQ(SelectObject(a, pen), nullptr);                // gone
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock: kept
    EXPECT_NE(SelectObject(a, GetStockObject(WHITE_BRUSH)), nullptr);
    // A deleted context lets go of its bitmap.
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_FALSE(DeleteDC(a));
    HGDIOBJ bStock = SelectObject(b, bitmap);
    ASSERT_NE(bStock, nullptr);
    EXPECT_EQ(SelectObject(b, bStock), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_FALSE(DeleteDC(screen));  // a window's or the screen's goes with ReleaseDC
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
}

TEST(CreateCompatibleBitmap, OfAFreshMemoryContextIsMonochrome) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP mono = CreateCompatibleBitmap(memory, 4, 1);  // the 1×1 stock bitmap is monochrome
    HGDIOBJ old = SelectObject(memory, mono);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    HBRUSH blue = CreateSolidBrush(kBlue);
    RECT left{0, 0, 2, 1}, right{2, 0, 4, 1};
    FillRect(memory, &left, yellow);
    FillRect(memory, &right, blue);
    layer::Picture p = *layer::PictureOf(memory);
    EXPECT_EQ(p.At(0, 0), kWhite);
    EXPECT_EQ(p.At(3, 0), kBlack);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 5), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 5, 5), nullptr);
    SelectObject(memory, old);
    DeleteObject(mono);
    DeleteObject(yellow);
    DeleteObject(blue);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// Icons for DrawIcon: palette 0 red, 1 blue (0x00RRGGBB); the 32×32 image
// opaque in its left half only, so the mask shows.
constexpr WORD kHalfIcon = 241;
constexpr WORD kSmallIcon = 242;
constexpr WORD kBareIcon = 243;

layer::IconImage IconOf(int size, BYTE index, bool rightHalfClear) {
    layer::IconImage image;
    image.width = image.height = size;
    image.colours = 16;
    image.palette.assign(16, 0x000000);
    image.palette[0] = 0xFF0000;
    image.palette[1] = 0x0000FF;
    image.pixels.assign(size * size, index);
    image.mask.assign(size * size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = size / 2; x < size; ++x)
            image.mask[y * size + x] = rightHalfClear;
    return image;
}

const layer::ResourceTable icons({{kHalfIcon,
                                   "draw test, half clear",
                                   // The 16×16 blue one is not the size DrawIcon wants.
                                   {IconOf(16, 1, false), IconOf(32, 0, true)}},
                                  {kSmallIcon, "draw test, small only", {IconOf(16, 1, false)}},
                                  {kBareIcon, "draw test, no images"}},
                                 {});

TEST(DrawIcon, DrawsTheStandardSizeImageWithItsMask) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    HICON half = LoadIconA(self, MAKEINTRESOURCEA(kHalfIcon));
    HICON small = LoadIconA(self, MAKEINTRESOURCEA(kSmallIcon));
    ASSERT_TRUE(half && small);
    {
        Canvas canvas(40, 40, kWhite);
        ASSERT_TRUE(DrawIcon(canvas.dc, 4, 4, half));
        layer::Picture p = canvas.Pixels();
        EXPECT_EQ(p.At(4, 4), kRed);  // the 32×32 image's opaque half
        EXPECT_EQ(p.At(4 + 15, 4 + 31), kRed);
        EXPECT_EQ(p.At(4 + 16, 4), kWhite);  // its clear half leaves the surface
        EXPECT_EQ(p.At(4 + 31, 4 + 31), kWhite);
        EXPECT_EQ(p.At(3, 4), kWhite);  // nothing outside the icon
        EXPECT_EQ(p.At(4, 4 + 32), kWhite);
    }
    {
        // A 16×16 image alone is scaled to the standard size; clipped at the
        // surface's edges.
        Canvas canvas(40, 40, kWhite);
        ASSERT_TRUE(DrawIcon(canvas.dc, -8, 20, small));
        layer::Picture p = canvas.Pixels();
        EXPECT_EQ(p.At(0, 20), kBlue);
        EXPECT_EQ(p.At(23, 39), kBlue);
        EXPECT_EQ(p.At(24, 20), kWhite);
        EXPECT_EQ(p.At(0, 19), kWhite);
    }
    {
        // Icons without images draw nothing; bad handles fail.
        Canvas canvas(40, 40, kWhite);
        EXPECT_TRUE(DrawIcon(canvas.dc, 4, 4, LoadIconA(nullptr, IDI_APPLICATION)));
        EXPECT_TRUE(DrawIcon(canvas.dc, 4, 4, LoadIconA(self, MAKEINTRESOURCEA(kBareIcon))));
        EXPECT_EQ(canvas.Pixels().At(10, 10), kWhite);
        EXPECT_FALSE(DrawIcon(canvas.dc, 4, 4, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ICON_HANDLE));
        EXPECT_FALSE(DrawIcon(nullptr, 4, 4, half));
        // The screen keeps nothing, and says so by succeeding.
        EXPECT_TRUE(DrawIcon(canvas.screen, 4, 4, half));
    }
}

// ---- window pictures ----

layer::Settings SavingPictures() {
    layer::Settings s;
    s.other[layer::kSavePicturesSetting] = "on";
    return s;
}

std::string HandleText(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

TEST(WindowPictures, AReleasedWindowContextPublishesTheClientArea) {
    TempMachine machine;
    HWND hwnd = CreateTestWindow("Painted");  // 100×50, no frame
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(layer::LastPicture(machine.Folder(), HandleText(hwnd)));
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 1, 1);
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr);  // a window's context draws on the window
    DeleteObject(bitmap);
    RECT r{0, 0, 10, 5};
    HBRUSH blue = CreateSolidBrush(kBlue);
    FillRect(dc, &r, blue);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // not the screen's
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    auto picture = layer::LastPicture(machine.Folder(), HandleText(hwnd));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 100);
    EXPECT_EQ(picture->height, 50);
    EXPECT_EQ(picture->At(9, 4), kBlue);
    EXPECT_EQ(picture->At(10, 4), layer::kFaceColor);  // never painted
    // What was drawn stays for the next context; no saving without the setting.
    dc = GetDC(hwnd);
    EXPECT_EQ(layer::PictureOf(dc)->At(0, 0), kBlue);
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(layer::LastPicture(machine.Folder(), HandleText(hwnd))->number, 2u);
    EXPECT_TRUE(layer::SavedPictures(machine.Folder()).empty());
    DeleteObject(blue);
    DestroyWindow(hwnd);
    // A destroyed window's picture goes at the next window context.
    HWND other = CreateTestWindow("Other");
    ReleaseDC(other, GetDC(other));
    EXPECT_FALSE(layer::LastPicture(machine.Folder(), HandleText(hwnd)));
    DestroyWindow(other);
}

TEST(WindowPictures, BeginPaintValidatesAndSavedPicturesComeInOrder) {
    TempMachine machine(SavingPictures());
    HWND hwnd = CreateTestWindow("Bar", WS_VISIBLE);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(MoveWindow(hwnd, 0, 0, kBarWidth + 20, kBarHeight + 20, FALSE));
    // Shown and moved: invalid, so a WM_PAINT waits.
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    for (int percent : {0, 33, 66, 100}) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(paint.hdc, dc);
        EXPECT_EQ(paint.rcPaint.right, kBarWidth + 20);
        EXPECT_EQ(paint.rcPaint.bottom, kBarHeight + 20);
        DrawBar(dc, 10, 10, kBarWidth, kBarHeight, percent);
        EXPECT_TRUE(EndPaint(hwnd, &paint));
    }
    EXPECT_FALSE(PeekMessageA(&message, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    auto saved = layer::SavedPictures(machine.Folder());
    ASSERT_EQ(saved.size(), 4u);
    const int percents[] = {0, 33, 66, 100};
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(percents[i]);
        EXPECT_EQ(saved[i].number, i + 1);
        EXPECT_EQ(saved[i].window, HandleText(hwnd));
        EXPECT_EQ(saved[i].pid, ::getpid());
        int edge = percents[i] * kBarWidth / 100;
        // Just inside the frame, above the digits: blue up to the edge.
        EXPECT_EQ(saved[i].At(10 + 1, 12), edge > 1 ? kBlue : kWhite);
        if (edge > 0 && edge < kBarWidth) {
            EXPECT_EQ(saved[i].At(10 + edge - 1, 12), kBlue);
            EXPECT_EQ(saved[i].At(10 + edge, 12), kWhite);
        }
        EXPECT_EQ(saved[i].At(9, 9), layer::kFaceColor);
    }
    auto last = layer::LastPicture(machine.Folder(), HandleText(hwnd));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pixels, saved.back().pixels);
    DestroyWindow(hwnd);
}

TEST(WindowPictures, TheSettingIsOnOrOff) {
    layer::Settings s;
    EXPECT_TRUE(layer::SetSetting(&s, "save_pictures", "on"));
    EXPECT_EQ(s.other["save_pictures"], "on");
    EXPECT_FALSE(layer::SetSetting(&s, "save_pictures", "yes"));
    layer::Result<layer::Settings> parsed = layer::ParseSettings(layer::FormatSettings(s));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->other["save_pictures"], "on");
}

}  // namespace
