// This process's top-level windows on the real screen (screen.h). Each
// visible top-level window (dialogs, message boxes, the progress window, a
// program's own windows) is an undecorated X window at the place the layer
// computes, showing its whole-window picture, so the screen and `desk shot`
// agree. Its title is _NET_WM_NAME, its caption icon _NET_WM_ICON; a window
// with an owner is transient for it, and modal while its owner is disabled.
//
// This side knows X, not the window calls above it: what it shows of a
// window, how a picture is framed and what a person's input means are asked
// of the window's owner side through ScreenWindowOwner, given once by the
// window calls (window_on_screen.h). A person's input comes back as
// ScreenInput: a left button pressed, moved and released in the client area,
// Enter, Esc, Tab and Space, the drawn close box or the window manager's
// WM_DELETE_WINDOW, and a move made on the screen. A press on the drawn
// caption drags the window here (through the window manager's
// _NET_WM_MOVERESIZE when one runs, else by ourselves). When the display goes
// (the user logged out), the owner side is told to close every window.
//
// Paints reach the screen at most once a frame (screen_frames.cpp); X events
// become input in screen_input.cpp. Popup menus are X windows of their own
// unit, screen_menus.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win_types.h"
#include "platform/machine/window_pictures.h"

namespace layer {

// What the screen shows of a top-level window, read when it changes.
struct ScreenWindowState {
    bool visible = false;
    bool ownerDisabled = false;  // its owner is disabled: the window is modal
    bool dialog = false;         // a dialog box rather than a program's window
    RECT rect{};                 // in layer screen coordinates
    std::string title;           // UTF-8
    HWND owner = nullptr;
    HICON icon = nullptr;
    // The drawn frame, in window coordinates: the caption band runs from
    // `border` down to `clientTop`; a press there drags the window, except
    // on `closeBox` (empty when there is none).
    int border = 0;
    int clientTop = 0;
    bool caption = false;
    RECT closeBox{};
};

enum class ScreenKey { Return, Escape, Tab, Space };

// A person's input on a window, in layer screen coordinates.
struct ScreenInput {
    enum Kind {
        Press,    // the left button, in the client area
        Move,     // the pointer while that press is held
        Release,  // its release
        Key,      // `key` pressed
        Close,    // the close box, or the window manager's close
        Moved,    // the window now has its top-left at `at`
    };
    Kind kind = Press;
    HWND window = nullptr;
    POINT at{};
    ScreenKey key = ScreenKey::Return;
};

// What the screen asks of the windows it shows; given once, before the
// first window changes.
struct ScreenWindowOwner {
    // The window's state now; nothing for a window that is not (or no
    // longer) a top-level window.
    std::optional<ScreenWindowState> (*state)(HWND window) = nullptr;
    // The whole-window picture around a client area's picture; nothing when
    // the window is gone.
    std::optional<Picture> (*frame)(const Picture& client) = nullptr;
    // The caption icon as _NET_WM_ICON wants it: width, height, ARGB rows,
    // for each size.
    std::vector<uint32_t> (*icon)(HICON icon) = nullptr;
    // A person's input, on the display's thread; the owner posts it on.
    void (*input)(const ScreenInput& input) = nullptr;
    // The process's top-level windows: shown when the display answers late,
    // told to close when it goes.
    std::vector<HWND> (*windows)() = nullptr;
};
void SetScreenWindowOwner(const ScreenWindowOwner& owner);

// After a top-level window was shown, hidden, moved, sized or retitled.
void ScreenWindowChanged(HWND hwnd);
// After it was destroyed.
void ScreenWindowGone(HWND hwnd);
// After it painted: `client` is its client area's new picture.
void ScreenWindowPainted(HWND hwnd, const Picture& client);

}  // namespace layer
