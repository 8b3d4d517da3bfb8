// This process's top-level windows as X windows with their properties, and
// the X events that concern them (screen_windows.h).
#include "platform/desktop/screen_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/screen_window_table.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/machine.h"

namespace layer {

// Every unit that keeps windows reaches the one shared table through this.
Screen& TheScreen() {
    static Lasting<Screen> screen;
    return *screen;
}

namespace {

constexpr uint32_t kFaceXColour = 0xC0C0C0;

void HandleEvent(const xcb_generic_event_t& event);
void ShowOnArrival(const std::string& name, XDisplay* display);

// At log-out: the platform's close for every window, as a close signal.
void CloseEveryWindow() {
    // Both callbacks are needed, or nothing is closed. Each window gets a Close input; nothing is
    // destroyed here.
    ScreenWindowOwner owner = TheScreen().owner;
    if (!owner.windows || !owner.input)
        return;
    for (HWND hwnd : owner.windows()) {
        ScreenInput close;
        close.kind = ScreenInput::Close;
        close.window = hwnd;
        owner.input(close);
    }
}

// `format` is the bits per item (8 or 32), and `count` is the number of items, not bytes.
void SetProperty(XDisplay* d, xcb_window_t id, const char* name, const char* type, int format,
                 const void* data, size_t count) {
    xcb_change_property(d->Connection(), XCB_PROP_MODE_REPLACE, id, d->Atom(name), d->Atom(type),
                        static_cast<uint8_t>(format), static_cast<uint32_t>(count), data);
}

// The same bytes go into the EWMH UTF-8 name and the older WM_NAME.
void SetTitle(XDisplay* d, xcb_window_t id, const std::string& title) {
    SetProperty(d, id, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(), title.size());
    SetProperty(d, id, "WM_NAME", "STRING", 8, title.data(), title.size());
}

// Before mapping the property says it; a mapped window asks the window
// manager, as EWMH wants.
void SetModal(XDisplay* d, xcb_window_t id, bool modal, bool mapped) {
    // Before mapping, a count of 0 writes an empty _NET_WM_STATE, which clears modal.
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
    // The second property field stays 0: only the modal state changes.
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
    // WM_NORMAL_HINTS has 18 fields. Size, minimum and maximum are all the same, so the window
    // cannot be resized. For example, rect (100,50)-(500,350) at origin (0,0) gives position
    // 100,50 and 400x300 three times.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 16 | 32;  // USPosition, USSize, PMinSize, PMaxSize
    hints[1] = static_cast<uint32_t>(r.left + origin.x);
    hints[2] = static_cast<uint32_t>(r.top + origin.y);
    hints[3] = hints[5] = hints[7] = static_cast<uint32_t>(r.right - r.left);
    hints[4] = hints[6] = hints[8] = static_cast<uint32_t>(r.bottom - r.top);
    SetProperty(d, id, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32, hints, 18);
}

// The place is shifted by the screen origin. Width and height are at least 1, since X refuses a
// zero size.
xcb_window_t CreateXWindow(XDisplay* d, const ScreenWindowState& s, xcb_window_t owner) {
    POINT origin = ScreenOriginOn(d);
    xcb_connection_t* c = d->Connection();
    xcb_window_t id = xcb_generate_id(c);
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    // In mask-bit order: the back pixel, then the event mask.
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
    // Flags 2 means only the decorations field counts, and decorations 0 means none.
    SetProperty(d, id, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", 32, motif, 5);
    xcb_atom_t protocols[] = {d->Atom("WM_DELETE_WINDOW")};
    // With WM_DELETE_WINDOW the window manager's close arrives as a client message, handled below,
    // instead of ending the connection.
    SetProperty(d, id, "WM_PROTOCOLS", "ATOM", 32, protocols, 1);
    static const char kClass[] = "kestrand\0Kestrand";
    SetProperty(d, id, "WM_CLASS", "STRING", 8, kClass, sizeof kClass);
    xcb_atom_t type =
        d->Atom(s.dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
    SetProperty(d, id, "_NET_WM_WINDOW_TYPE", "ATOM", 32, &type, 1);
    // Only when the owner already has an X window is this one made transient for it.
    if (owner != XCB_NONE)
        SetProperty(d, id, "WM_TRANSIENT_FOR", "WINDOW", 32, &owner, 1);
    SetPlace(d, id, s.rect, origin);
    return id;
}

void HandleEvent(const xcb_generic_event_t& event) {
    // Read without the lock: it is set before HandleEvent is added to that display.
    XDisplay* d = TheScreen().display;
    switch (event.response_type & 0x7F) {
        case XCB_EXPOSE: {
            const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
            // Only the last of a series of exposures repaints, and it puts the whole kept picture
            // once.
            if (e.count != 0)
                return;
            Picture picture;
            {
                Screen& s = TheScreen();
                std::lock_guard<std::mutex> guard(s.lock);
                ScreenWindow* w = nullptr;
                if (!FindByX(e.window, &w))
                    return;
                // A copy is taken under the lock, so the put runs without holding it.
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
            // The 0x80 bit marks an event sent by a client rather than the server.
            if (!(event.response_type & 0x80))
                return;
            HWND hwnd = WindowOfX(e.window);
            // Root coordinates less the screen origin give the owner's coordinates.
            POINT origin = ScreenOriginOn(d);
            if (hwnd)
                TellOwner({ScreenInput::Moved, hwnd, POINT{e.x - origin.x, e.y - origin.y}});
            return;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
            // Only WM_DELETE_WINDOW of the WM_PROTOCOLS messages becomes a close.
            if (e.type != d->Atom("WM_PROTOCOLS") ||
                e.data.data32[0] != d->Atom("WM_DELETE_WINDOW"))
                return;
            HWND hwnd = WindowOfX(e.window);
            if (hwnd)
                TellOwner({ScreenInput::Close, hwnd, POINT{}});
            return;
        }
        default:
            return;
    }
}

// On the service thread when the machine's display answered late: the
// windows shown meanwhile appear, with what they painted.
void ShowOnArrival(const std::string& name, XDisplay* display) {
    // The display must be the machine's and the one ScreenWindowsDisplay gives, which also adds
    // the handlers to it.
    if (name != CurrentMachine().settings().XDisplayName() || ScreenWindowsDisplay() != display)
        return;
    auto windows = TheScreen().owner.windows;
    if (windows) {
        // X windows are made first, because PutPendingPaints puts a paint only on a window that
        // has one.
        for (HWND hwnd : windows())
            ScreenWindowChanged(hwnd);
    }
    PutPendingPaints();
}

}  // namespace

// The machine's display, with this side's handlers added the first time it
// is seen; null for a machine without one, and while it does not answer (it
// is tried again, and the windows shown meanwhile appear on it when it does).
XDisplay* ScreenWindowsDisplay() {
    // A machine without a display returns before any listener is registered.
    if (!CurrentMachine().settings().HasDisplay())
        return nullptr;
    static std::once_flag hearArrival;
    // The arrival listener is registered once per process.
    std::call_once(hearArrival, [] { XDisplay::OnOpened(ShowOnArrival); });
    XDisplay* display = ScreenDisplay();
    if (!display)
        return nullptr;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    // Handlers are added once for each display object, so a display opened anew gets them again.
    if (s.display != display) {
        s.display = display;
        display->AddEventHandler(HandleEvent);
        display->OnLost(CloseEveryWindow);
    }
    return display;
}

std::optional<ScreenWindowState> OwnersState(HWND hwnd) {
    auto state = TheScreen().owner.state;
    // Nothing when the owner gave no state callback.
    return state ? state(hwnd) : std::nullopt;
}

// The caller holds the screen's lock. `*found` is left alone when the id is unknown. The caller
// relies on `byId` and `windows` being kept together when entries are added and removed.
HWND FindByX(xcb_window_t id, ScreenWindow** found) {
    Screen& s = TheScreen();
    auto it = s.byId.find(id);
    if (it == s.byId.end())
        return nullptr;
    *found = &s.windows[it->second];
    return it->second;
}

HWND WindowOfX(xcb_window_t id) {
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.byId.find(id);
    return it == s.byId.end() ? nullptr : it->second;
}

void TellOwner(const ScreenInput& input) {
    // Read without the lock, on the rule that the owner is set once before any window.
    auto tell = TheScreen().owner.input;
    if (tell)
        tell(input);
}

void SetScreenWindowOwner(const ScreenWindowOwner& owner) {
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    s.owner = owner;
}

// The owner's state is compared with what is kept, and only the differences go to the server, with
// one flush at the end.
void ScreenWindowChanged(HWND hwnd) {
    XDisplay* d = ScreenWindowsDisplay();
    if (!d)
        return;
    std::optional<ScreenWindowState> state = OwnersState(hwnd);
    if (!state)
        return;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    // An entry without an X window holds paints that came before it was shown or before the
    // display answered.
    if (it == s.windows.end() || it->second.id == XCB_NONE) {
        if (!state->visible)
            return;  // made on the screen when first shown
        xcb_window_t owner = XCB_NONE;
        // The owner's X window, if the owner has one yet.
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
        w.modal = owner != XCB_NONE && state->ownerDisabled;
        SetTitle(d, w.id, w.title);
        // Not mapped yet, so modal is written as a property.
        SetModal(d, w.id, w.modal, false);
        std::vector<uint32_t> icon;
        // An empty icon from the owner sets no property.
        if (w.icon && s.owner.icon)
            icon = s.owner.icon(w.icon);
        if (!icon.empty())
            SetProperty(d, w.id, "_NET_WM_ICON", "CARDINAL", 32, icon.data(), icon.size());
        // Both maps are updated together.
        s.byId[w.id] = hwnd;
        s.windows[hwnd] = std::move(w);
        // Found again because `it` may have been end().
        it = s.windows.find(hwnd);
    }
    ScreenWindow& w = it->second;
    xcb_connection_t* c = d->Connection();
    // A window just made already has this rect, so it gets no configure here.
    if (state->rect.left != w.rect.left || state->rect.top != w.rect.top ||
        state->rect.right != w.rect.right || state->rect.bottom != w.rect.bottom) {
        w.rect = state->rect;
        POINT origin = ScreenOriginOn(d);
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
    bool modal = state->owner && state->ownerDisabled;
    if (modal != w.modal) {
        w.modal = modal;
        SetModal(d, w.id, modal, w.mapped);
    }
    // A window just made is unmapped, so a visible one maps here.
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
    XDisplay* d = ScreenWindowsDisplay();
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.windows.find(hwnd);
    // Gone before it was painted or shown leaves nothing to drop.
    if (it == s.windows.end())
        return;  // also what a machine without a display always finds
    // Without a display the entry is still erased. An entry with no X window never got a `byId`
    // entry.
    if (d && it->second.id != XCB_NONE) {
        xcb_destroy_window(d->Connection(), it->second.id);
        d->Flush();
        s.byId.erase(it->second.id);
    }
    s.windows.erase(it);
}

}  // namespace layer
