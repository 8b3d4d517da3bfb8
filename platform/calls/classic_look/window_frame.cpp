// Whole-window pictures (see window_frame.h).
#include "platform/calls/classic_look/window_frame.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/window_table.h"

namespace layer {

namespace {

using window_table::Window;
using window_table::Windows;

// What the frame shows of a window, read at once under the table's lock.
struct FrameState {
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;  // UTF-8
    RECT rect{};
    bool active = true;
    HICON icon = nullptr;
};

// Looks the window up before taking the table lock, then reads every field under that one lock so
// the snapshot is consistent. A window being destroyed gives nothing.
std::optional<FrameState> ReadFrameState(HWND hwnd) {
    auto window = window_table::Lookup(hwnd);
    if (!window)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(Windows().lock);
    if (window->destroying)
        return std::nullopt;
    FrameState state;
    state.style = window->style;
    state.exStyle = window->exStyle;
    // The stored title is ANSI and is converted to UTF-8 for the painter.
    state.title = window_table::AnsiToUtf8(window->title);
    state.rect = window->rect;
    // A window disabled by a modal box over it has lost the activation.
    state.active = !window->disabled;
    state.icon = window->captionIcon;
    return state;
}

}  // namespace

void SetCaptionIcon(HWND hwnd, HICON icon) {
    auto window = window_table::Lookup(hwnd);
    if (!window)
        return;
    std::lock_guard<std::mutex> guard(Windows().lock);
    window->captionIcon = icon;
}

std::optional<Picture> WholeWindowPicture(const Picture& client) {
    // The picture names its window as a number; base 0 accepts "0x" hex, a leading-zero octal or
    // decimal, and text that does not parse gives handle 0.
    HWND hwnd = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(std::strtoull(client.window.c_str(), nullptr, 0)));
    std::optional<FrameState> state = ReadFrameState(hwnd);
    // Child windows are drawn inside their parents and get no frame picture of their own.
    if (!state || (state->style & WS_CHILD))
        return std::nullopt;
    RECT in = FrameInsets(state->style, state->exStyle);
    int width = state->rect.right - state->rect.left;
    int height = state->rect.bottom - state->rect.top;
    // The client area must be the window rectangle minus the frame insets, for example a 200×100
    // window with insets {3, 21, 3, 3} needs a 194×76 picture.
    if (width - in.left - in.right != client.width || height - in.top - in.bottom != client.height)
        return std::nullopt;  // moved or sized since it painted: its next paint will do
    Picture whole;
    whole.window = client.window;
    whole.pid = client.pid;
    whole.number = client.number;
    whole.width = width;
    whole.height = height;
    // The whole picture starts as face colour and the client pixels are copied in at the left and
    // top insets.
    whole.pixels.assign(static_cast<size_t>(width) * height, shell_colors::kFace);
    for (int y = 0; y < client.height; ++y) {
        for (int x = 0; x < client.width; ++x)
            whole.pixels[static_cast<size_t>(y + in.top) * width + x + in.left] = client.At(x, y);
    }
    if (in.left == 0 && in.top == 0)
        return whole;  // no frame to paint
    FrameLook look;
    // The frame kind and the caption follow from the insets and the style; WS_CAPTION has two
    // bits, so both are required.
    look.dialogFrame = in.left > 1;
    look.caption = (state->style & WS_CAPTION) == WS_CAPTION;
    look.active = state->active;
    // The close box follows the system menu style and only appears with a caption.
    look.closeBox = look.caption && (state->style & WS_SYSMENU);
    look.title = state->title;
    std::vector<IconImage> images;
    if (state->icon)
        images = IconImages(state->icon);
    look.icon = BestIconImage(images, 16);
    Canvas canvas{whole.pixels.data(), width, height};
    PaintFrame(canvas, look, MachineShellFont());
    return whole;
}

void ServeWholeWindowPictures() {
    // call_once registers the painter a single time even when several threads ask at once.
    static std::once_flag once;
    std::call_once(once, [] { SetWholeWindowPainter(WholeWindowPicture); });
}

}  // namespace layer
