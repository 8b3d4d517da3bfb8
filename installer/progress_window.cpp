// The progress window and its bar (see progress_window.h).
#include "installer/progress_window.h"

#include <cstdio>

#include "installer/installer_resources.h"

int progressPercent = 0;

namespace {

// The sequence may pass more than 100 (or, counting wrongly, less than 0);
// the bar never draws outside its bitmap.
int ShownPercent() {
    if (progressPercent < 0)
        return 0;
    return progressPercent > 100 ? 100 : progressPercent;
}

// Draws the bar: an off-screen bitmap the size of the hidden control,
// white with the percentage in blue, the done part inverted to a blue bar
// with white digits, a blue outline, copied to the window.
void DrawProgressBar(HWND hwnd) {
    // 1. The bar rectangle, measured from the window's outer top-left (so
    // it sits a frame's width right of and below the hidden control).
    RECT bar;
    RECT window;
    if (!GetWindowRect(GetDlgItem(hwnd, PROGRESS_BAR_ID), &bar) || !GetWindowRect(hwnd, &window))
        return;
    bar.left -= window.left;
    bar.right -= window.left;
    bar.top -= window.top;
    bar.bottom -= window.top;
    int w = bar.right - bar.left;
    int h = bar.bottom - bar.top;
    int percent = ShownPercent();

    // 2. The window's context, and a compatible bitmap in a memory context.
    HDC windowDc = GetDC(hwnd);
    if (!windowDc)
        return;
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, w, h);
    if (!memoryDc || !bitmap) {
        if (bitmap)
            DeleteObject(bitmap);
        if (memoryDc)
            DeleteDC(memoryDc);
        ReleaseDC(hwnd, windowDc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(memoryDc, bitmap);

    // 3. White all over.
    RECT all{0, 0, w, h};
    FillRect(memoryDc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // 4. The percentage in blue on the default opaque white, centred, its
    // top at (h - font height) / 2.
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    SetTextColor(memoryDc, RGB(0, 0, 255));
    TEXTMETRICA metrics{};
    GetTextMetricsA(memoryDc, &metrics);
    RECT textRect{0, (h - metrics.tmHeight) / 2, w, h};
    DrawTextA(memoryDc, text, -1, &textRect, DT_SINGLELINE | DT_CENTER);

    // 5. The done part: white XOR yellow is blue, blue XOR yellow white.
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    HGDIOBJ oldBrush = SelectObject(memoryDc, yellow);
    PatBlt(memoryDc, 0, 0, (percent * w) / 100, h, PATINVERT);

    // 6. The blue outline on the bitmap's outer pixels.
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(memoryDc, pen);
    MoveToEx(memoryDc, 0, 0, nullptr);
    LineTo(memoryDc, w - 1, 0);
    LineTo(memoryDc, w - 1, h - 1);
    LineTo(memoryDc, 0, h - 1);
    LineTo(memoryDc, 0, 0);

    // 7. Onto the window.
    BitBlt(windowDc, bar.left, bar.top, w, h, memoryDc, 0, 0, SRCCOPY);

    // 8. Everything back and released.
    SelectObject(memoryDc, oldBitmap);
    SelectObject(memoryDc, oldBrush);
    SelectObject(memoryDc, oldPen);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    DeleteObject(yellow);
    DeleteObject(pen);
    ReleaseDC(hwnd, windowDc);
}

}  // namespace

INT_PTR CALLBACK ProgressDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CenterOnDesktop(hwnd);
            return TRUE;
        case WM_PAINT:
            DrawProgressBar(hwnd);
            return FALSE;
        default:
            return FALSE;
    }
}

void CenterOnDesktop(HWND hwnd) {
    RECT desktop;
    RECT r;
    if (!GetWindowRect(GetDesktopWindow(), &desktop) || !GetWindowRect(hwnd, &r))
        return;
    MoveWindow(hwnd, (desktop.right + r.left - r.right) / 2,
               (desktop.bottom + r.top - r.bottom) / 2, r.right - r.left, r.bottom - r.top, TRUE);
}

HWND CreateProgressWindow(HWND owner) {
    EnsureInstallerResources();
    HWND hwnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(PROGRESS_DIALOG_ID),
                                   owner, ProgressDlgProc, 0);
    if (!hwnd)
        return nullptr;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    return hwnd;
}
