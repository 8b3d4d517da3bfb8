// A person's pointer and keys on this process's X windows, turned into
// ScreenInput for the windows' owner side (screen_windows.h); the caption's
// drag is done here. Tested through screen_windows_test.cpp and the
// programs' tests on a real display.
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "platform/desktop/screen.h"
#include "platform/desktop/screen_window_table.h"
#include "platform/desktop/x_display.h"

namespace layer {

namespace {

// Key symbols of the keys a dialog answers.
constexpr uint32_t kXkReturn = 0xff0d, kXkKpEnter = 0xff8d, kXkEscape = 0xff1b, kXkTab = 0xff09,
                   kXkSpace = 0x0020;
// _NET_WM_MOVERESIZE's "move" direction.
constexpr uint32_t kMoveResizeMove = 8;

// Counts a window manager as running when the root's _NET_SUPPORTING_WM_CHECK property holds
// exactly one window id, which is 4 bytes. A failed or empty reply counts as none. The reply is
// awaited on each caption press.
bool WindowManagerRuns(XDisplay* d) {
    auto* reply = xcb_get_property_reply(
        d->Connection(),
        xcb_get_property(d->Connection(), 0, d->Screen()->root, d->Atom("_NET_SUPPORTING_WM_CHECK"),
                         XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    bool runs = reply && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return runs;
}

// Half-open: the right and bottom edges lie outside. Callers pass window-relative coordinates, as
// the close box is kept.
bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// This process's window under an X event, held under the screen's lock.
struct Held {
    std::unique_lock<std::mutex> guard;
    ScreenWindow* w = nullptr;
    HWND hwnd = nullptr;
};

// The lock is taken before the lookup because FindByX must run under it. `w` is good only while
// `guard` is held. When the X window is not ours, `hwnd` and `w` stay null.
Held HoldWindow(xcb_window_t id) {
    Held held{std::unique_lock<std::mutex>(TheScreen().lock)};
    held.hwnd = FindByX(id, &held.w);
    return held;
}

// The window manager moves it; its ConfigureNotify tells us where.
void AskWindowManagerToMove(XDisplay* d, xcb_window_t id, const xcb_button_press_event_t& e) {
    // The press's implicit grab would keep the pointer with us, so it is let go before the window
    // manager is asked to take the move. The fields are root x, root y, direction, button 1 and
    // source 1 (an application).
    xcb_ungrab_pointer(d->Connection(), XCB_CURRENT_TIME);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id;
    m.type = d->Atom("_NET_WM_MOVERESIZE");
    m.data.data32[0] = static_cast<uint32_t>(e.root_x);
    m.data.data32[1] = static_cast<uint32_t>(e.root_y);
    m.data.data32[2] = kMoveResizeMove;
    m.data.data32[3] = 1;
    m.data.data32[4] = 1;
    xcb_send_event(d->Connection(), 0, d->Screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    d->Flush();
}

}  // namespace

void ButtonPress(XDisplay* d, const xcb_button_press_event_t& e) {
    if (e.detail != 1)
        return;  // the left button only
    // The lock stays held through the caption checks below, so the close box and drag flags are
    // set without a race. It is dropped only before telling the owner.
    auto [guard, w, hwnd] = HoldWindow(e.event);
    if (!hwnd)
        return;
    auto state = OwnersState(hwnd);
    if (!state)
        return;
    // In the owner's coordinates: the window's place plus the press's offset inside it.
    POINT screen{state->rect.left + e.event_x, state->rect.top + e.event_y};
    if (state->caption && e.event_y >= state->border && e.event_y < state->clientTop) {
        if (Inside(state->closeBox, e.event_x, e.event_y)) {
            w->closePressed = true;
            return;
        }
        if (WindowManagerRuns(d)) {
            AskWindowManagerToMove(d, w->id, e);
        } else {
            w->dragging = true;
            w->dragX = e.event_x;
            w->dragY = e.event_y;
        }
        return;
    }
    // Only presses at or right of the left border and at or below the client top reach the owner
    // as a press.
    if (e.event_x < state->border || e.event_y < state->clientTop)
        return;  // the border
    w->clientPressed = true;
    // TellOwner must never run under the screen's lock.
    guard.unlock();
    TellOwner({ScreenInput::Press, hwnd, screen});
}

void Motion(XDisplay* d, const xcb_motion_notify_event_t& e) {
    auto [guard, w, hwnd] = HoldWindow(e.event);
    if (!hwnd)
        return;
    // A drag without a window manager keeps the pointer at its grab offset. For example, root
    // (500,300) with offset (40,10) puts the window at (460,290). The owner hears of it only at
    // the release.
    if (w->dragging) {
        int x = e.root_x - w->dragX, y = e.root_y - w->dragY;  // on the root
        uint32_t at[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(d->Connection(), w->id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        d->Flush();
        return;
    }
    // Read under the lock and used after it. Motion with no client press tells nothing.
    bool pressed = w->clientPressed;
    guard.unlock();
    POINT origin = ScreenOriginOn(d);
    if (pressed)
        TellOwner({ScreenInput::Move, hwnd, POINT{e.root_x - origin.x, e.root_y - origin.y}});
}

void ButtonRelease(XDisplay* d, const xcb_button_release_event_t& e) {
    if (e.detail != 1)
        return;
    auto [guard, w, hwnd] = HoldWindow(e.event);
    if (!hwnd)
        return;
    // All three flags are read and cleared together, so every release ends whatever press there
    // was.
    bool pressed = w->clientPressed;
    bool close = w->closePressed;
    bool dragged = w->dragging;
    w->clientPressed = false;
    w->closePressed = false;
    w->dragging = false;
    POINT origin = ScreenOriginOn(d);
    POINT at{e.root_x - origin.x, e.root_y - origin.y};
    // Like the drag's root position, less the screen origin: the window's new top-left in the
    // owner's coordinates.
    POINT dragTo{at.x - w->dragX, at.y - w->dragY};
    guard.unlock();
    if (dragged)
        TellOwner({ScreenInput::Moved, hwnd, dragTo});
    if (pressed)
        TellOwner({ScreenInput::Release, hwnd, at});
    if (close) {
        // Released over the close box too: the platform's close.
        auto state = OwnersState(hwnd);
        // The close box is tested against the release in window-relative terms, so pressing on it
        // and releasing elsewhere does not close.
        if (state && Inside(state->closeBox, at.x - state->rect.left, at.y - state->rect.top))
            TellOwner({ScreenInput::Close, hwnd, at});
    }
}

void KeyPress(XDisplay* d, const xcb_key_press_event_t& e) {
    HWND hwnd = WindowOfX(e.event);
    if (!hwnd)
        return;
    ScreenInput input{ScreenInput::Key, hwnd, POINT{}};
    // Only these four keys pass, and both Enter keys count as Return. Every other key is dropped.
    switch (d->KeySym(e.detail)) {
        case kXkReturn:
        case kXkKpEnter:
            input.key = ScreenKey::Return;
            break;
        case kXkEscape:
            input.key = ScreenKey::Escape;
            break;
        case kXkTab:
            input.key = ScreenKey::Tab;
            break;
        case kXkSpace:
            input.key = ScreenKey::Space;
            break;
        default:
            return;
    }
    TellOwner(input);
}

}  // namespace layer
