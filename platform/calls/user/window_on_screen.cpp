// What the real screen asks of the layer's windows, and a person's input
// there posted as messages (window_on_screen.h). Tested through
// screen_windows_test.cpp and the programs' tests on a real display.
#include "platform/calls/user/window_on_screen.h"

#include <map>
#include <mutex>
#include <optional>

#include "platform/base/lasting.h"
#include "platform/calls/classic_look/canvas.h"
#include "platform/calls/classic_look/icon_painter.h"
#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/classic_look/window_frame.h"
#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/window_table.h"
#include "platform/desktop/screen_windows.h"

namespace layer {

namespace {

using window_table::Windows;

std::optional<ScreenWindowState> StateOf(HWND hwnd) {
    auto window = window_table::Lookup(hwnd);
    if (!window)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(Windows().lock);
    if (window->destroying || window->parent)
        return std::nullopt;
    ScreenWindowState s;
    s.visible = window->visible;
    s.rect = window->rect;
    s.title = window_table::AnsiToUtf8(window->title);
    s.owner = window->owner;
    s.icon = window->captionIcon;
    s.dialog = window->className == "#32770";
    if (s.owner) {
        auto owner = Windows().windows.find(reinterpret_cast<uintptr_t>(s.owner));
        s.ownerDisabled = owner != Windows().windows.end() && owner->second->disabled;
    }
    RECT in = FrameInsets(window->style, window->exStyle);
    FrameLook look;
    look.dialogFrame = in.left > 1;
    look.caption = (window->style & WS_CAPTION) == WS_CAPTION;
    look.closeBox = look.caption && (window->style & WS_SYSMENU);
    s.border = in.left;
    s.clientTop = in.top;
    s.caption = look.caption;
    s.closeBox = CloseBoxRectOf(s.rect.right - s.rect.left, look);
    return s;
}

// The caption icon as _NET_WM_ICON wants it: width, height, ARGB rows.
std::vector<uint32_t> IconProperty(HICON icon) {
    std::vector<uint32_t> out;
    if (!icon)
        return out;
    std::vector<IconImage> images = IconImages(icon);
    for (int size : {16, 32}) {
        const IconImage* best = BestIconImage(images, size);
        if (!best)
            continue;
        std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, 0);
        Canvas canvas{pixels.data(), size, size};
        // Painted over a key colour that no palette holds, so the mask shows.
        constexpr uint32_t kKey = 0x00FF00FE;
        canvas.Fill({0, 0, size, size}, kKey);
        PaintIcon(canvas, 0, 0, *best, size);
        out.push_back(static_cast<uint32_t>(size));
        out.push_back(static_cast<uint32_t>(size));
        for (uint32_t c : pixels) {
            uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
            out.push_back(c == kKey ? 0 : 0xFF000000 | rgb);
        }
    }
    return out;
}

// The control under a point of the screen, or the window itself.
HWND TargetAt(HWND hwnd, POINT screen) {
    HWND target = hwnd;
    std::lock_guard<std::mutex> guard(Windows().lock);
    for (const auto& [handle, w] : Windows().windows) {
        if (w->parent == hwnd && w->visible && !w->destroying && screen.x >= w->rect.left &&
            screen.x < w->rect.right && screen.y >= w->rect.top && screen.y < w->rect.bottom)
            target = w->handle;
    }
    return target;
}

LPARAM ClientPoint(HWND target, POINT screen) {
    POINT origin{0, 0};
    ClientToScreen(target, &origin);
    return MAKELPARAM(static_cast<WORD>(screen.x - origin.x),
                      static_cast<WORD>(screen.y - origin.y));
}

// Follows a move made on the screen (our drag, or the window manager's).
void MovedTo(HWND hwnd, POINT at) {
    RECT r{};
    if (!GetWindowRect(hwnd, &r) || (r.left == at.x && r.top == at.y))
        return;
    MoveWindow(hwnd, at.x, at.y, r.right - r.left, r.bottom - r.top, FALSE);
    // Its records follow at its next paint; the post wakes its thread to it.
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessageA(hwnd, WM_NULL, 0, 0);
}

// The window or control a press went to, by top-level window, until its
// release: the control keeps the pointer.
struct Pressed {
    std::mutex lock;
    std::map<HWND, HWND> targets;
};

Pressed& ThePressed() {
    static Lasting<Pressed> pressed;
    return *pressed;
}

HWND PressTarget(HWND hwnd, bool forget) {
    Pressed& p = ThePressed();
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.targets.find(hwnd);
    if (it == p.targets.end())
        return nullptr;
    HWND target = it->second;
    if (forget)
        p.targets.erase(it);
    return target;
}

void Input(const ScreenInput& input) {
    HWND hwnd = input.window;
    switch (input.kind) {
        case ScreenInput::Press: {
            HWND target = TargetAt(hwnd, input.at);
            {
                Pressed& p = ThePressed();
                std::lock_guard<std::mutex> guard(p.lock);
                p.targets[hwnd] = target;
            }
            PostMessageA(target, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(target, input.at));
            return;
        }
        case ScreenInput::Move:
            if (HWND target = PressTarget(hwnd, false))
                PostMessageA(target, WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(target, input.at));
            return;
        case ScreenInput::Release:
            if (HWND target = PressTarget(hwnd, true))
                PostMessageA(target, WM_LBUTTONUP, 0, ClientPoint(target, input.at));
            return;
        case ScreenInput::Key: {
            static constexpr WPARAM kKeys[] = {VK_RETURN, VK_ESCAPE, VK_TAB, VK_SPACE};
            PostMessageA(hwnd, WM_KEYDOWN, kKeys[static_cast<int>(input.key)], 0);
            return;
        }
        case ScreenInput::Close:
            PostMessageA(hwnd, WM_CLOSE, 0, 0);
            return;
        case ScreenInput::Moved:
            MovedTo(hwnd, input.at);
            return;
    }
}

// Given to the screen once, before the first window reaches it.
void Link() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScreenWindowOwner owner;
        owner.state = StateOf;
        owner.frame = WholeWindowPicture;
        owner.icon = IconProperty;
        owner.input = Input;
        owner.windows = OwnTopLevelWindows;
        SetScreenWindowOwner(owner);
    });
}

}  // namespace

void WindowChangedOnScreen(HWND hwnd) {
    Link();
    ScreenWindowChanged(hwnd);
}

void WindowGoneFromScreen(HWND hwnd) {
    Link();
    ScreenWindowGone(hwnd);
    Pressed& p = ThePressed();
    std::lock_guard<std::mutex> guard(p.lock);
    p.targets.erase(hwnd);
}

void WindowPaintedOnScreen(HWND hwnd, const Picture& client) {
    Link();
    ScreenWindowPainted(hwnd, client);
}

}  // namespace layer
