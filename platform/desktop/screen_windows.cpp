// Top-level windows on the X display (see screen_windows.h).
#include "platform/desktop/screen_windows.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/classic_look/window_frame.h"
#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/win_resource.h"
#include "platform/calls/user/window_table.h"
#include "platform/desktop/x_display.h"
#include "platform/linux/close_signals.h"
#include "platform/linux/service_loop.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"

namespace layer {

namespace {

using window_table::Windows;

constexpr uint32_t kFaceXColour = 0xC0C0C0;
// Key symbols of the keys a dialog answers.
constexpr uint32_t kXkReturn = 0xff0d, kXkKpEnter = 0xff8d, kXkEscape = 0xff1b, kXkTab = 0xff09,
                   kXkSpace = 0x0020;
// _NET_WM_MOVERESIZE's "move" direction.
constexpr uint32_t kMoveResizeMove = 8;

// What the X side keeps of one top-level window.
struct ScreenWindow {
    xcb_window_t id = XCB_NONE;
    bool mapped = false;
    RECT rect{};
    std::string title;
    HICON icon = nullptr;
    bool modal = false;
    Picture whole;  // what the window shows, kept for exposures
    // Paints that came within a frame of the last put wait here for the
    // frame timer: the newest client picture and its paint's number.
    Picture pending;
    bool hasPending = false;
    uint64_t pendingPaint = 0;
    uint64_t wholePaint = 0;  // the paint `whole` shows
    uint64_t lastPutMicros = 0;
    // The pointer's press: the window or control that gets its messages
    // until the release, or a drag of the caption, or the close box.
    HWND pressTarget = nullptr;
    bool dragging = false;
    bool closePressed = false;
    int dragX = 0, dragY = 0;  // pointer's offset in the window
};

struct Screen {
    std::mutex lock;
    uint64_t paints = 0;  // numbers paints, so an older one never covers a newer
    int frameTimer = -1;  // timerfd on the service loop, made at first use
    bool frameTimerArmed = false;
    std::map<HWND, ScreenWindow> windows;
    std::map<xcb_window_t, HWND> byId;
    XDisplay* display = nullptr;
};

Screen& TheScreen() {
    static Screen* screen = new Screen;  // the service thread outlives statics
    return *screen;
}

void HandleEvent(const xcb_generic_event_t& event);
void ShowOnArrival(const std::string& name, XDisplay* display);

void CloseEveryWindow() {
    for (HWND hwnd : OwnTopLevelWindows())
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

// The machine's display, opened at first use; null for a machine without,
// and while it does not answer (it is tried again, and the windows shown
// meanwhile appear on it when it does).
XDisplay* Display() {
    const Settings& settings = CurrentMachine().settings();
    if (!settings.HasDisplay())
        return nullptr;
    static std::once_flag hearArrival;
    std::call_once(hearArrival, [] { XDisplay::OnOpened(ShowOnArrival); });
    XDisplay* display = XDisplay::Get(settings.XDisplayName(), true);
    if (!display)
        return nullptr;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.display != display) {
        s.display = display;
        display->AddEventHandler(HandleEvent);
        display->OnLost(CloseEveryWindow);
    }
    return display;
}

// The layer's screen is the primary output: its (0, 0) is the output's
// top-left on the X root, so the programs' centring arithmetic holds.
POINT Origin(XDisplay* d) {
    ScreenRect area = d->PrimaryArea();
    return POINT{area.x, area.y};
}

// What the frame and X need of a layer window, read at once.
struct WindowState {
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;
    bool disabled = false;
    RECT rect{};
    std::string title;  // UTF-8
    HWND owner = nullptr;
    HICON icon = nullptr;
    std::string className;
};

std::optional<WindowState> ReadState(HWND hwnd) {
    auto window = window_table::Lookup(hwnd);
    if (!window)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(Windows().lock);
    if (window->destroying || window->parent)
        return std::nullopt;
    WindowState s;
    s.style = window->style;
    s.exStyle = window->exStyle;
    s.visible = window->visible;
    s.rect = window->rect;
    s.title = window_table::AnsiToUtf8(window->title);
    s.owner = window->owner;
    s.icon = window->captionIcon;
    s.className = window->className;
    if (s.owner) {
        auto owner = Windows().windows.find(reinterpret_cast<uintptr_t>(s.owner));
        s.disabled = owner != Windows().windows.end() && owner->second->disabled;
    }
    return s;
}

void SetProperty(XDisplay* d, xcb_window_t id, const char* name, const char* type, int format,
                 const void* data, size_t count) {
    xcb_change_property(d->Connection(), XCB_PROP_MODE_REPLACE, id, d->Atom(name), d->Atom(type),
                        static_cast<uint8_t>(format), static_cast<uint32_t>(count), data);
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

void SetTitle(XDisplay* d, xcb_window_t id, const std::string& title) {
    SetProperty(d, id, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(), title.size());
    SetProperty(d, id, "WM_NAME", "STRING", 8, title.data(), title.size());
}

// Before mapping the property says it; a mapped window asks the window
// manager, as EWMH wants.
void SetModal(XDisplay* d, xcb_window_t id, bool modal, bool mapped) {
    xcb_atom_t state = d->Atom("_NET_WM_STATE_MODAL");
    if (!mapped) {
        SetProperty(d, id, "_NET_WM_STATE", "ATOM", 32, &state, modal ? 1 : 0);
        return;
    }
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id;
    m.type = d->Atom("_NET_WM_STATE");
    m.data.data32[0] = modal ? 1 : 0;  // add or remove
    m.data.data32[1] = state;
    m.data.data32[3] = 1;  // from an application
    xcb_send_event(d->Connection(), 0, d->Screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
}

// Where the program put it: window managers honour a position the program
// gave (USPosition), so the layer's centring holds.
void SetPlace(XDisplay* d, xcb_window_t id, const RECT& r, POINT origin) {
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 16 | 32;  // USPosition, USSize, PMinSize, PMaxSize
    hints[1] = static_cast<uint32_t>(r.left + origin.x);
    hints[2] = static_cast<uint32_t>(r.top + origin.y);
    hints[3] = hints[5] = hints[7] = static_cast<uint32_t>(r.right - r.left);
    hints[4] = hints[6] = hints[8] = static_cast<uint32_t>(r.bottom - r.top);
    SetProperty(d, id, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32, hints, 18);
}

xcb_window_t CreateXWindow(XDisplay* d, const WindowState& s, xcb_window_t owner) {
    POINT origin = Origin(d);
    xcb_connection_t* c = d->Connection();
    xcb_window_t id = xcb_generate_id(c);
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    uint32_t values[] = {kFaceXColour,
                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    int width = std::max<int>(s.rect.right - s.rect.left, 1);
    int height = std::max<int>(s.rect.bottom - s.rect.top, 1);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, d->Screen()->root,
                      static_cast<int16_t>(s.rect.left + origin.x),
                      static_cast<int16_t>(s.rect.top + origin.y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      d->Screen()->root_visual, mask, values);
    // No decorations of the window manager's: the layer draws the frame.
    uint32_t motif[5] = {2, 0, 0, 0, 0};
    SetProperty(d, id, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", 32, motif, 5);
    xcb_atom_t protocols[] = {d->Atom("WM_DELETE_WINDOW")};
    SetProperty(d, id, "WM_PROTOCOLS", "ATOM", 32, protocols, 1);
    static const char kClass[] = "kestrand\0Kestrand";
    SetProperty(d, id, "WM_CLASS", "STRING", 8, kClass, sizeof kClass);
    xcb_atom_t type = d->Atom(s.className == "#32770" ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                                      : "_NET_WM_WINDOW_TYPE_NORMAL");
    SetProperty(d, id, "_NET_WM_WINDOW_TYPE", "ATOM", 32, &type, 1);
    if (owner != XCB_NONE)
        SetProperty(d, id, "WM_TRANSIENT_FOR", "WINDOW", 32, &owner, 1);
    SetPlace(d, id, s.rect, origin);
    return id;
}

// A person sees no more than the screen's refresh: a window that paints
// faster (the installer after each file) reaches the screen once a frame, its
// newest picture at the frame's end.
constexpr uint64_t kFrameMicros = 16'000;

void PutPendingPaints();

// Arms the one-shot frame timer `micros` from now unless it is armed; under
// the screen's lock. Without a timer the waiting paint goes at the next
// paint after the frame.
void ArmFrameTimer(Screen& s, uint64_t micros) {
    if (s.frameTimerArmed)
        return;
    if (s.frameTimer < 0) {
        Result<ServiceLoop*> loop = ServiceLoop::Get();
        int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (!loop || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        (*loop)->Watch(fd, POLLIN, [fd](short) {
            uint64_t expirations = 0;
            if (::read(fd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                JournalServiceFailure("frame timer", Status::FromErrno("read"));
            PutPendingPaints();
            return true;
        });
        s.frameTimer = fd;
    }
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    when.it_value.tv_nsec = static_cast<long>(std::max<uint64_t>(micros % 1'000'000, 1) * 1000);
    if (timerfd_settime(s.frameTimer, 0, &when, nullptr) == 0)
        s.frameTimerArmed = true;
}

// The part of `now` that differs from `before` (what the window shows): all
// of it when their sizes differ, nothing (width 0) when no pixel changed. A
// repaint usually changes little (the progress bar's new stretch and its
// percentage), and only that need cross to the server.
ScreenRect ChangedArea(const Picture& before, const Picture& now) {
    const int w = now.width;
    if (before.width != w || before.height != now.height ||
        before.pixels.size() != now.pixels.size())
        return {0, 0, w, now.height};
    int top = now.height, bottom = 0, left = w, right = 0;
    for (int y = 0; y < now.height; ++y) {
        const uint32_t* a = before.pixels.data() + static_cast<size_t>(y) * w;
        const uint32_t* b = now.pixels.data() + static_cast<size_t>(y) * w;
        if (std::memcmp(a, b, static_cast<size_t>(w) * sizeof(uint32_t)) == 0)
            continue;
        top = std::min(top, y);
        bottom = y + 1;
        int l = 0, r = w;
        while (a[l] == b[l])
            ++l;
        while (a[r - 1] == b[r - 1])
            --r;
        left = std::min(left, l);
        right = std::max(right, r);
    }
    if (bottom == 0)
        return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace

// Puts `area` of the picture on the window at the same place, in strips that
// fit the server's request size. Pixels go from 0x00BBGGRR to the server's
// 32-bit 0x00RRGGBB.
void PutScreenPicture(XDisplay* d, uint32_t id, const Picture& p, ScreenRect area) {
    if (area.width <= 0 || area.height <= 0 || d->Screen()->root_depth != 24)
        return;
    xcb_connection_t* c = d->Connection();
    static thread_local xcb_gcontext_t gc = XCB_NONE;
    static thread_local xcb_connection_t* gcConnection = nullptr;
    if (gcConnection != c) {
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, d->Screen()->root, 0, nullptr);
        gcConnection = c;
    }
    size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    int rowsPerStrip = std::max<int>(1, static_cast<int>(maxBytes / (area.width * 4u)));
    std::vector<uint32_t> strip;
    for (int top = area.y; top < area.y + area.height; top += rowsPerStrip) {
        int rows = std::min(rowsPerStrip, area.y + area.height - top);
        strip.resize(static_cast<size_t>(rows) * area.width);
        for (int row = 0; row < rows; ++row) {
            const uint32_t* from =
                p.pixels.data() + static_cast<size_t>(top + row) * p.width + area.x;
            uint32_t* to = strip.data() + static_cast<size_t>(row) * area.width;
            for (int i = 0; i < area.width; ++i) {
                uint32_t px = from[i];
                to[i] = ((px & 0xFF) << 16) | (px & 0xFF00) | ((px >> 16) & 0xFF);
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, static_cast<uint16_t>(area.width),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(area.x),
                      static_cast<int16_t>(top), 0, 24, static_cast<uint32_t>(strip.size() * 4),
                      reinterpret_cast<const uint8_t*>(strip.data()));
    }
    d->Flush();
}

void PutScreenPicture(XDisplay* d, uint32_t id, const Picture& p) {
    PutScreenPicture(d, id, p, ScreenRect{0, 0, p.width, p.height});
}

namespace {

void Show(XDisplay* d, xcb_window_t id, const Picture& p, ScreenRect area) {
    PutScreenPicture(d, id, p, area);
}

// ---- a person's input ----

HWND FindByX(xcb_window_t id, ScreenWindow** found) {
    Screen& s = TheScreen();
    auto it = s.byId.find(id);
    if (it == s.byId.end())
        return nullptr;
    *found = &s.windows[it->second];
    return it->second;
}

// The layer window an X window of ours shows; null for none. Takes the lock.
HWND WindowOfX(xcb_window_t id) {
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.byId.find(id);
    return it == s.byId.end() ? nullptr : it->second;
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

void ButtonPress(XDisplay* d, const xcb_button_press_event_t& e) {
    if (e.detail != 1)
        return;  // the left button only
    Screen& s = TheScreen();
    std::unique_lock<std::mutex> guard(s.lock);
    ScreenWindow* w = nullptr;
    HWND hwnd = FindByX(e.event, &w);
    if (!hwnd)
        return;
    auto state = ReadState(hwnd);
    if (!state)
        return;
    RECT in = FrameInsets(state->style, state->exStyle);
    int width = state->rect.right - state->rect.left;
    POINT screen{state->rect.left + e.event_x, state->rect.top + e.event_y};
    FrameLook look;
    look.dialogFrame = in.left > 1;
    look.caption = (state->style & WS_CAPTION) == WS_CAPTION;
    look.closeBox = look.caption && (state->style & WS_SYSMENU);
    RECT close = CloseBoxRectOf(width, look);
    if (look.caption && e.event_y >= in.left && e.event_y < in.top) {
        if (e.event_x >= close.left && e.event_x < close.right && e.event_y >= close.top &&
            e.event_y < close.bottom) {
            w->closePressed = true;
            return;
        }
        if (WindowManagerRuns(d)) {
            // The window manager moves it; its ConfigureNotify tells us where.
            xcb_ungrab_pointer(d->Connection(), XCB_CURRENT_TIME);
            xcb_client_message_event_t m{};
            m.response_type = XCB_CLIENT_MESSAGE;
            m.format = 32;
            m.window = w->id;
            m.type = d->Atom("_NET_WM_MOVERESIZE");
            m.data.data32[0] = static_cast<uint32_t>(e.root_x);
            m.data.data32[1] = static_cast<uint32_t>(e.root_y);
            m.data.data32[2] = kMoveResizeMove;
            m.data.data32[3] = 1;
            m.data.data32[4] = 1;
            xcb_send_event(
                d->Connection(), 0, d->Screen()->root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&m));
            d->Flush();
        } else {
            w->dragging = true;
            w->dragX = e.event_x;
            w->dragY = e.event_y;
        }
        return;
    }
    if (e.event_x < in.left || e.event_y < in.top)
        return;  // the border
    guard.unlock();
    HWND target = TargetAt(hwnd, screen);
    guard.lock();
    w->pressTarget = target;
    guard.unlock();
    PostMessageA(target, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(target, screen));
}

void Motion(XDisplay* d, const xcb_motion_notify_event_t& e) {
    Screen& s = TheScreen();
    std::unique_lock<std::mutex> guard(s.lock);
    ScreenWindow* w = nullptr;
    HWND hwnd = FindByX(e.event, &w);
    if (!hwnd)
        return;
    if (w->dragging) {
        int x = e.root_x - w->dragX, y = e.root_y - w->dragY;  // on the root
        uint32_t at[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(d->Connection(), w->id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        d->Flush();
        return;
    }
    HWND target = w->pressTarget;
    guard.unlock();
    POINT origin = Origin(d);
    if (target)
        PostMessageA(target, WM_MOUSEMOVE, MK_LBUTTON,
                     ClientPoint(target, POINT{e.root_x - origin.x, e.root_y - origin.y}));
}

// Follows a move made on the screen (our drag, or the window manager's).
void MovedTo(HWND hwnd, int x, int y) {
    RECT r{};
    if (!GetWindowRect(hwnd, &r) || (r.left == x && r.top == y))
        return;
    MoveWindow(hwnd, x, y, r.right - r.left, r.bottom - r.top, FALSE);
    // Its records follow at its next paint; the post wakes its thread to it.
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessageA(hwnd, WM_NULL, 0, 0);
}

void ButtonRelease(XDisplay* d, const xcb_button_release_event_t& e) {
    if (e.detail != 1)
        return;
    Screen& s = TheScreen();
    std::unique_lock<std::mutex> guard(s.lock);
    ScreenWindow* w = nullptr;
    HWND hwnd = FindByX(e.event, &w);
    if (!hwnd)
        return;
    HWND target = w->pressTarget;
    bool close = w->closePressed;
    bool dragged = w->dragging;
    w->pressTarget = nullptr;
    w->closePressed = false;
    w->dragging = false;
    POINT origin = Origin(d);
    POINT at{e.root_x - origin.x, e.root_y - origin.y};
    int dragX = at.x - w->dragX, dragY = at.y - w->dragY;
    guard.unlock();
    if (dragged)
        MovedTo(hwnd, dragX, dragY);
    if (target)
        PostMessageA(target, WM_LBUTTONUP, 0, ClientPoint(target, at));
    if (close) {
        // Released over the close box: the platform's close.
        auto state = ReadState(hwnd);
        if (state) {
            FrameLook look;
            RECT in = FrameInsets(state->style, state->exStyle);
            look.dialogFrame = in.left > 1;
            RECT box = CloseBoxRectOf(state->rect.right - state->rect.left, look);
            int x = at.x - state->rect.left, y = at.y - state->rect.top;
            if (x >= box.left && x < box.right && y >= box.top && y < box.bottom)
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
        }
    }
}

void KeyPress(XDisplay* d, const xcb_key_press_event_t& e) {
    HWND hwnd = WindowOfX(e.event);
    if (!hwnd)
        return;
    WPARAM key = 0;
    switch (d->KeySym(e.detail)) {
        case kXkReturn:
        case kXkKpEnter:
            key = VK_RETURN;
            break;
        case kXkEscape:
            key = VK_ESCAPE;
            break;
        case kXkTab:
            key = VK_TAB;
            break;
        case kXkSpace:
            key = VK_SPACE;
            break;
        default:
            return;
    }
    PostMessageA(hwnd, WM_KEYDOWN, key, 0);
}

void HandleEvent(const xcb_generic_event_t& event) {
    XDisplay* d = TheScreen().display;
    switch (event.response_type & 0x7F) {
        case XCB_EXPOSE: {
            const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
            if (e.count != 0)
                return;
            Picture picture;
            {
                Screen& s = TheScreen();
                std::lock_guard<std::mutex> guard(s.lock);
                ScreenWindow* w = nullptr;
                if (!FindByX(e.window, &w))
                    return;
                picture = w->whole;
            }
            PutScreenPicture(d, e.window, picture);
            return;
        }
        case XCB_BUTTON_PRESS:
            ButtonPress(d, reinterpret_cast<const xcb_button_press_event_t&>(event));
            return;
        case XCB_MOTION_NOTIFY:
            Motion(d, reinterpret_cast<const xcb_motion_notify_event_t&>(event));
            return;
        case XCB_BUTTON_RELEASE:
            ButtonRelease(d, reinterpret_cast<const xcb_button_release_event_t&>(event));
            return;
        case XCB_KEY_PRESS:
            KeyPress(d, reinterpret_cast<const xcb_key_press_event_t&>(event));
            return;
        case XCB_CONFIGURE_NOTIFY: {
            // Only a synthetic one (the window manager's) holds root
            // coordinates; our own moves are already in the layer.
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (!(event.response_type & 0x80))
                return;
            HWND hwnd = WindowOfX(e.window);
            POINT origin = Origin(d);
            if (hwnd)
                MovedTo(hwnd, e.x - origin.x, e.y - origin.y);
            return;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (e.type != d->Atom("WM_PROTOCOLS") ||
                e.data.data32[0] != d->Atom("WM_DELETE_WINDOW"))
                return;
            HWND hwnd = WindowOfX(e.window);
            if (hwnd)
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            return;
        }
        default:
            return;
    }
}

// Frames the client picture and puts what changed on the screen, unless a
// newer paint got there first. Not under the screen's lock: framing reads
// the window table.
void PutPainted(XDisplay* d, HWND hwnd, const Picture& client, uint64_t paint) {
    std::optional<Picture> whole = WholeWindowPicture(client);
    Picture now = whole ? std::move(*whole) : client;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second.wholePaint > paint)
        return;  // destroyed meanwhile, or already showing a newer paint
    ScreenWindow& w = it->second;
    ScreenRect changed = ChangedArea(w.whole, now);
    w.whole = std::move(now);
    w.wholePaint = paint;
    if (w.id != XCB_NONE)
        Show(d, w.id, w.whole, changed);
}

// On the service thread when the frame timer fires: every window's waiting
// paint goes to the screen.
void PutPendingPaints() {
    struct Waiting {
        HWND hwnd;
        Picture client;
        uint64_t paint;
    };
    std::vector<Waiting> waiting;
    XDisplay* d = nullptr;
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        s.frameTimerArmed = false;
        d = s.display;
        const uint64_t now = MonotonicMicros();
        for (auto& [hwnd, w] : s.windows) {
            if (!w.hasPending)
                continue;
            waiting.push_back({hwnd, std::move(w.pending), w.pendingPaint});
            w.hasPending = false;
            w.lastPutMicros = now;
        }
    }
    if (!d)
        return;
    for (const Waiting& w : waiting)
        PutPainted(d, w.hwnd, w.client, w.paint);
}

// On the service thread when the machine's display answered late: the
// windows shown meanwhile appear, with what they painted.
void ShowOnArrival(const std::string& name, XDisplay* display) {
    if (name != CurrentMachine().settings().XDisplayName() || Display() != display)
        return;
    for (HWND hwnd : OwnTopLevelWindows())
        ScreenWindowChanged(hwnd);
    PutPendingPaints();
}

}  // namespace

bool OnRealScreen() {
    if (Display())
        return true;
    const Settings& settings = CurrentMachine().settings();
    return settings.HasDisplay() && XDisplay::Awaited(settings.XDisplayName());
}

XDisplay* ScreenDisplay() {
    return Display();
}

POINT ScreenOrigin() {
    XDisplay* d = Display();
    return d ? Origin(d) : POINT{0, 0};
}

void ScreenWindowChanged(HWND hwnd) {
    XDisplay* d = Display();
    if (!d)
        return;
    std::optional<WindowState> state = ReadState(hwnd);
    if (!state)
        return;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second.id == XCB_NONE) {
        if (!state->visible)
            return;  // made on the screen when first shown
        xcb_window_t owner = XCB_NONE;
        if (auto o = s.windows.find(state->owner); o != s.windows.end())
            owner = o->second.id;
        ScreenWindow w;
        if (it != s.windows.end()) {
            // Painted before it was shown, or before the display answered.
            w.whole = std::move(it->second.whole);
            w.wholePaint = it->second.wholePaint;
            w.pending = std::move(it->second.pending);
            w.hasPending = it->second.hasPending;
            w.pendingPaint = it->second.pendingPaint;
        }
        w.id = CreateXWindow(d, *state, owner);
        w.rect = state->rect;
        w.title = state->title;
        w.icon = state->icon;
        w.modal = owner != XCB_NONE && state->disabled;
        SetTitle(d, w.id, w.title);
        SetModal(d, w.id, w.modal, false);
        std::vector<uint32_t> icon = IconProperty(w.icon);
        if (!icon.empty())
            SetProperty(d, w.id, "_NET_WM_ICON", "CARDINAL", 32, icon.data(), icon.size());
        s.byId[w.id] = hwnd;
        s.windows[hwnd] = std::move(w);
        it = s.windows.find(hwnd);
    }
    ScreenWindow& w = it->second;
    xcb_connection_t* c = d->Connection();
    if (state->rect.left != w.rect.left || state->rect.top != w.rect.top ||
        state->rect.right != w.rect.right || state->rect.bottom != w.rect.bottom) {
        w.rect = state->rect;
        POINT origin = Origin(d);
        uint32_t values[] = {static_cast<uint32_t>(w.rect.left + origin.x),
                             static_cast<uint32_t>(w.rect.top + origin.y),
                             static_cast<uint32_t>(std::max<int>(w.rect.right - w.rect.left, 1)),
                             static_cast<uint32_t>(std::max<int>(w.rect.bottom - w.rect.top, 1))};
        xcb_configure_window(c, w.id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        SetPlace(d, w.id, w.rect, origin);
    }
    if (state->title != w.title) {
        w.title = state->title;
        SetTitle(d, w.id, w.title);
    }
    bool modal = state->owner && state->disabled;
    if (modal != w.modal) {
        w.modal = modal;
        SetModal(d, w.id, modal, w.mapped);
    }
    if (state->visible != w.mapped) {
        w.mapped = state->visible;
        if (w.mapped)
            xcb_map_window(c, w.id);
        else
            xcb_unmap_window(c, w.id);
    }
    d->Flush();
}

void ScreenWindowGone(HWND hwnd) {
    XDisplay* d = Display();
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end())
        return;  // also what a machine without a display always finds
    if (d && it->second.id != XCB_NONE) {
        xcb_destroy_window(d->Connection(), it->second.id);
        d->Flush();
        s.byId.erase(it->second.id);
    }
    s.windows.erase(it);
}

void ScreenWindowPainted(HWND hwnd, const Picture& client) {
    XDisplay* d = Display();
    if ((!d && !OnRealScreen()) || !ReadState(hwnd))
        return;  // no display, or not a top-level window
    if (!d) {
        // The display does not answer yet: the newest paint waits for it.
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        ScreenWindow& w = s.windows[hwnd];
        w.pending = client;
        w.pendingPaint = ++s.paints;
        w.hasPending = true;
        return;
    }
    uint64_t paint = 0;
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        paint = ++s.paints;
        ScreenWindow& w = s.windows[hwnd];
        const uint64_t now = MonotonicMicros();
        // A window painted before it is shown keeps its picture for then;
        // a shown one takes a paint at once unless it took one within the
        // frame, else the newest waits for the frame timer.
        if (w.id != XCB_NONE && now - w.lastPutMicros < kFrameMicros) {
            w.pending = client;
            w.pendingPaint = paint;
            w.hasPending = true;
            ArmFrameTimer(s, w.lastPutMicros + kFrameMicros - now);
            return;
        }
        w.hasPending = false;
        w.lastPutMicros = now;
    }
    PutPainted(d, hwnd, client, paint);
}

bool ScreenSize(int* width, int* height) {
    XDisplay* d = Display();
    if (!d)
        return false;
    *width = d->PrimaryArea().width;
    *height = d->PrimaryArea().height;
    return true;
}

bool ScreenPointer(POINT* point) {
    XDisplay* d = Display();
    int x = 0, y = 0;
    if (!d || !d->Pointer(&x, &y))
        return false;
    POINT origin = Origin(d);
    *point = POINT{x - origin.x, y - origin.y};
    return true;
}

}  // namespace layer
