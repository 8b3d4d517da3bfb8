// A small painting program for the picture tests: a visible popup window
// "Bar Probe" with a dialog frame, 412×60 like the installer's progress
// window, whose WM_PAINT draws a percentage bar of 384×32 at (17, 17) in the
// bar's eight steps. It reads commands on standard input, one a line:
//
//   show P...     for each percentage P: repaint at once (InvalidateRect,
//                 UpdateWindow) without dispatching, then say "painted P"
//   quit          end (exit code 0)
//
// and says "ready HWND" once its window is up and painted at 0 %.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/win32.h"

namespace {

int percent = 0;

constexpr int kBarX = 17;
constexpr int kBarY = 17;
constexpr int kBarWidth = 384;
constexpr int kBarHeight = 32;

void DrawBar(HDC target) {
    const int w = kBarWidth, h = kBarHeight;
    HDC memory = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, w, h);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    RECT all{0, 0, w, h};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    TEXTMETRICA metrics{};
    GetTextMetricsA(memory, &metrics);
    RECT line{0, (h - metrics.tmHeight) / 2, w, h};
    SetTextColor(memory, RGB(0, 0, 255));
    DrawTextA(memory, text, -1, &line, DT_SINGLELINE | DT_CENTER);
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    HGDIOBJ oldBrush = SelectObject(memory, yellow);
    PatBlt(memory, 0, 0, percent * w / 100, h, PATINVERT);
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(memory, pen);
    MoveToEx(memory, 0, 0, nullptr);
    LineTo(memory, w - 1, 0);
    LineTo(memory, w - 1, h - 1);
    LineTo(memory, 0, h - 1);
    LineTo(memory, 0, 0);
    BitBlt(target, kBarX, kBarY, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    SelectObject(memory, oldBrush);
    SelectObject(memory, oldPen);
    DeleteObject(bitmap);
    DeleteDC(memory);
    DeleteObject(yellow);
    DeleteObject(pen);
}

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            if (dc)
                DrawBar(dc);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "BarProbe";
    if (!RegisterClassA(&windowClass))
        return 1;
    HWND hwnd = CreateWindowExA(WS_EX_DLGMODALFRAME, "BarProbe", "Bar Probe",
                                WS_POPUP | WS_DLGFRAME | WS_VISIBLE, 0, 0, 412, 60, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
    if (!hwnd)
        return 1;
    UpdateWindow(hwnd);
    char handle[32];
    std::snprintf(handle, sizeof handle, "ready 0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    Say(handle);
    // Commands arrive on standard input; the window's messages are served
    // between them, as a dialog program's loop would.
    std::string pending;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return 0;
            DispatchMessageA(&message);
        }
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0)
            continue;
        char buffer[256];
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        pending.append(buffer, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::istringstream words(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            std::string command;
            words >> command;
            if (command == "quit")
                return 0;
            if (command != "show")
                continue;
            int p;
            while (words >> p) {
                percent = p;
                InvalidateRect(hwnd, nullptr, FALSE);
                UpdateWindow(hwnd);
                Say("painted " + std::to_string(p));
            }
        }
    }
}
