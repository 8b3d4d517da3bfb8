// The window table (see window_table.h).
#include "platform/calls/user/window_table.h"

#include <unistd.h>

#include "platform/base/lasting.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/user/win_geometry.h"

namespace layer::window_table {

DWORD ThisThread() {
    return static_cast<DWORD>(::gettid());
}

Table& Windows() {
    static layer::Lasting<Table> table;
    return *table;
}

static_assert(sizeof(uintptr_t) == 8, "window handles carry the owner's pid in their upper half");

// Puts the process id above the number: pid 1234 (0x4D2) and number 0x10010 give
// 0x000004D200010010.
uintptr_t OwnHandle(uintptr_t number) {
    return (static_cast<uintptr_t>(::getpid()) << 32) | number;
}

// Reads back the upper 32 bits, so a handle with an empty upper half yields pid 0.
int PidOfHandle(HWND hwnd) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
}

std::shared_ptr<Window> Lookup(HWND hwnd) {
    Table& t = Windows();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    // A null handle fails even if the table held key 0; the last error is set only on failure.
    if (hwnd && it != t.windows.end())
        return it->second;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam,
                 LPARAM lParam) {
    return window->proc(window->handle, message, wParam, lParam);
}

uint64_t HandleNumber(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

// ANSI text goes through UTF-16 on the way to UTF-8.
std::string AnsiToUtf8(std::string_view text) {
    return layer::WideToUtf8(layer::NarrowToWide(text, CP_ACP));
}

HWND& Focus() {
    // Each thread has its own focus, null until set.
    static thread_local HWND focus = nullptr;
    return focus;
}

RECT ClientOnScreen(const Window& w) {
    RECT in = layer::FrameInsets(w.style, w.exStyle);
    RECT r{w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right,
           w.rect.bottom - in.bottom};
    // Clamps so a window smaller than its frame gives an empty rectangle: width 4 with side insets
    // 3 and 3 makes right 1 less than left, so right becomes left.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

}  // namespace layer::window_table
