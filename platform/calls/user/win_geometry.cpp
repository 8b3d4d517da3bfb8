// Rectangles, metrics and focus (see win_geometry.h).
#include "platform/calls/user/win_geometry.h"

#include <algorithm>
#include <mutex>

#include "platform/calls/user/win_message.h"
#include "platform/calls/user/window_on_screen.h"
#include "platform/calls/user/window_table.h"
#include "platform/desktop/screen.h"
#include "platform/machine/machine.h"

using namespace layer::window_table;

namespace {

// The window standing for the screen: no table entry, never destroyed.
HWND DesktopHandle() {
    return reinterpret_cast<HWND>(OwnHandle(0x10000));
}

// The display's primary output on a machine with one, else the setting.
RECT DesktopRect() {
    int width = 0, height = 0;
    if (layer::ScreenSize(&width, &height))
        return RECT{0, 0, width, height};
    const auto& s = layer::CurrentMachine().settings();
    return RECT{0, 0, s.DesktopWidth(), s.DesktopHeight()};
}

// Children move with their parent; the table's lock is held.
void ShiftChildren(Table& t, HWND parent, LONG dx, LONG dy) {
    for (auto& [handle, w] : t.windows) {
        if (w->parent != parent)
            continue;
        w->rect.left += dx;
        w->rect.right += dx;
        w->rect.top += dy;
        w->rect.bottom += dy;
        ShiftChildren(t, w->handle, dx, dy);
    }
}

}  // namespace

namespace layer {

RECT FrameInsets(DWORD style, DWORD exStyle) {
    LONG frame = 0;
    // A dialog-style frame wins over a plain border. A window with WS_BORDER alone gets 1 pixel a
    // side, and one with neither gets 0.
    if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    // The caption counts only when every bit of WS_CAPTION is set. For example, WS_DLGFRAME with
    // WS_CAPTION gives insets of {3, 21, 3, 3}.
    LONG caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    return RECT{frame, frame + caption, frame, frame};
}

}  // namespace layer

namespace {

// What GetWindowRect and GetClientRect share: the argument check, the
// desktop (whose window and client area are both the whole screen), and
// `of` read under the table's lock.
template <typename Of>
BOOL ReadRect(HWND hwnd, RECT* rect, Of of) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The desktop is checked before Lookup because it has no table entry to find.
    if (hwnd && hwnd == DesktopHandle()) {
        *rect = DesktopRect();
        return TRUE;
    }
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    std::lock_guard<std::mutex> guard(Windows().lock);
    *rect = of(*window);
    return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    return ReadRect(hwnd, rect, [](const Window& w) { return w.rect; });
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    return ReadRect(hwnd, rect, [](const Window& w) {
        RECT client = ClientOnScreen(w);
        return RECT{0, 0, client.right - client.left, client.bottom - client.top};
    });
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    auto window = Lookup(hwnd);
    if (!window)
        return FALSE;
    {
        Table& t = Windows();
        std::lock_guard<std::mutex> guard(t.lock);
        // A parent's window gets x and y relative to its client area, so they are moved to screen
        // coordinates. If the parent is not in the table, they are taken as screen coordinates.
        if (window->parent) {
            auto p = t.windows.find(reinterpret_cast<uintptr_t>(window->parent));
            if (p != t.windows.end()) {
                RECT origin = ClientOnScreen(*p->second);
                x += origin.left;
                y += origin.top;
            }
        }
        // The delta is taken before the rectangle is overwritten. For example, a move from (10,10)
        // to (30,5) shifts every descendant by dx 20 and dy -5.
        LONG dx = x - window->rect.left;
        LONG dy = y - window->rect.top;
        // A negative width or height gives an empty rectangle rather than an inverted one.
        window->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        ShiftChildren(t, window->handle, dx, dy);
        window->invalid = true;
    }
    // Runs after the table's lock is released at the end of the block above.
    layer::WindowChangedOnScreen(hwnd);
    if (repaint)
        UpdateWindow(hwnd);
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r))
        return FALSE;
    // The desktop has no frame, so its client origin is its window origin.
    if (hwnd != DesktopHandle()) {
        RECT in = layer::FrameInsets(layer::WindowStyle(hwnd), layer::WindowExStyle(hwnd));
        r.left += in.left;
        r.top += in.top;
    }
    // For example, a window at (100,50) with a dialog frame and caption has its client origin at
    // (103,71). A client point of (5,5) becomes (108,76).
    point->x += r.left;
    point->y += r.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    // The client origin in screen coordinates is found by converting (0,0), and is then
    // subtracted.
    POINT origin{0, 0};
    if (!point || !ClientToScreen(hwnd, &origin))
        return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

HWND GetDesktopWindow() {
    return DesktopHandle();
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return DesktopRect().right;
        case SM_CYSCREEN:
            return DesktopRect().bottom;
        case SM_CYCAPTION:
            return 18;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        // Any index not listed reports 0.
        default:
            return 0;
    }
}

HWND SetFocus(HWND hwnd) {
    HWND previous = Focus();
    if (hwnd) {
        auto window = Lookup(hwnd);
        // Focus can go only to a window owned by the calling thread. Otherwise nullptr is returned
        // and the focus is left unchanged.
        if (!window || window->thread != ThisThread())
            return nullptr;
    }
    // Setting the same window again, null included, sends no messages.
    if (previous == hwnd)
        return previous;
    // The focus is stored before the messages are sent, so their handlers already see the new
    // focus.
    Focus() = hwnd;
    // The old focus may have been destroyed since it was set. It then gets no WM_KILLFOCUS.
    if (previous && IsWindow(previous))
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd)
        SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    HWND focus = Focus();
    // The stored focus can name a window destroyed since, which reads as no focus.
    return focus && Lookup(focus) ? focus : nullptr;
}
