// Popup menus on the X display (see screen_menus.h).
#include "platform/desktop/screen_menus.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/lasting.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/journal.h"

namespace layer {

namespace {

// Key symbols of the keys a menu answers.
constexpr uint32_t kXkReturn = 0xff0d, kXkKpEnter = 0xff8d, kXkEscape = 0xff1b, kXkUp = 0xff52,
                   kXkDown = 0xff54;
// Buttons 1 to 3 click; 4 and up are the wheel's turns.
constexpr xcb_button_t kLastButton = 3;
constexpr auto kGrabPatience = std::chrono::milliseconds(200);
constexpr auto kGrabRetry = std::chrono::milliseconds(10);

struct ScreenMenu {
    MenuRecord record;  // as last painted: place, items, highlight
    Picture picture;
    xcb_window_t id = XCB_NONE;
    MenuRequestServer serve;
    bool pressed = false;  // a button went down over the menu since it opened
};

struct Menus {
    std::mutex lock;
    std::map<std::string, ScreenMenu> open;
    XDisplay* display = nullptr;  // the one whose events come here
};

Menus& TheMenus() {
    static layer::Lasting<Menus> menus;
    return *menus;
}

void HandleEvent(const xcb_generic_event_t& event);

// The machine's display, with this unit's handler added once.
XDisplay* Display() {
    XDisplay* d = ScreenDisplay();
    if (!d)
        return nullptr;
    Menus& m = TheMenus();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.display != d) {
        m.display = d;
        d->AddEventHandler(HandleEvent);
    }
    return d;
}

void SetProperty(XDisplay* d, xcb_window_t id, const char* name, const char* type, int format,
                 const void* data, size_t count) {
    xcb_change_property(d->Connection(), XCB_PROP_MODE_REPLACE, id, d->Atom(name), d->Atom(type),
                        static_cast<uint8_t>(format), static_cast<uint32_t>(count), data);
}

xcb_window_t CreateMenuWindow(XDisplay* d, const MenuRecord& r) {
    POINT origin = ScreenOrigin();
    xcb_connection_t* c = d->Connection();
    xcb_window_t id = xcb_generate_id(c);
    // Values in the order of their mask bits.
    uint32_t mask =
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
    uint32_t values[] = {0xC0C0C0, 1, 1,
                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, d->Screen()->root,
                      static_cast<int16_t>(r.x + origin.x), static_cast<int16_t>(r.y + origin.y),
                      static_cast<uint16_t>(std::max(r.width, 1)),
                      static_cast<uint16_t>(std::max(r.height, 1)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d->Screen()->root_visual, mask, values);
    // For compositors and tools that look: what kind of window it is.
    xcb_atom_t type = d->Atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    SetProperty(d, id, "_NET_WM_WINDOW_TYPE", "ATOM", 32, &type, 1);
    static const char kClass[] = "kestrand\0Kestrand";
    SetProperty(d, id, "WM_CLASS", "STRING", 8, kClass, sizeof kClass);
    return id;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Another client (the panel whose icon was clicked, a window manager) may
// still hold a grab for a moment after the click that opened the menu. The
// keyboard first: once the pointer is held, keys reach the menu too.
bool GrabWithPatience(XDisplay* d, xcb_window_t id) {
    xcb_connection_t* c = d->Connection();
    auto deadline = std::chrono::steady_clock::now() + kGrabPatience;
    bool pointer = false, keyboard = false;
    for (;;) {
        if (!keyboard) {
            ReplyPtr<xcb_grab_keyboard_reply_t> reply(
                xcb_grab_keyboard_reply(c,
                                        xcb_grab_keyboard(c, 0, id, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr),
                &std::free);
            keyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
        if (!pointer) {
            ReplyPtr<xcb_grab_pointer_reply_t> reply(
                xcb_grab_pointer_reply(
                    c,
                    xcb_grab_pointer(c, 0, id,
                                     XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_POINTER_MOTION,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                     XCB_CURRENT_TIME),
                    nullptr),
                &std::free);
            pointer = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
        if ((pointer && keyboard) || std::chrono::steady_clock::now() >= deadline || d->Lost())
            break;
        std::this_thread::sleep_for(kGrabRetry);
    }
    d->Kick();  // the replies may have brought events with them
    if (!pointer || !keyboard)
        Journal("display", {"menu grab refused", pointer ? "keyboard" : "pointer"});
    return pointer && keyboard;
}

// The item at a point of the menu's window, or -1.
int ItemAt(const MenuRecord& r, int x, int y) {
    int sx = r.x + x, sy = r.y + y;  // the record's items are in screen pixels
    for (size_t i = 0; i < r.items.size(); ++i) {
        const MenuItemBox& b = r.items[i].rect;
        if (sx >= b.left && sx < b.right && sy >= b.top && sy < b.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

bool Inside(const MenuRecord& r, int x, int y) {
    return x >= 0 && y >= 0 && x < r.width && y < r.height;
}

// The next item the highlight can rest on, `step` (+1 or -1) away, wrapping.
int NextItem(const MenuRecord& r, int from, int step) {
    int n = static_cast<int>(r.items.size());
    int at = from < 0 ? (step > 0 ? -1 : n) : from;
    for (int tries = 0; tries < n; ++tries) {
        at = (at + step + n) % n;
        if (r.items[at].state != "separator")
            return at;
    }
    return -1;
}

// What an event asks of a menu, worked out under the lock and served after
// it: serving repaints, and the repaint comes back here.
struct Request {
    MenuRequestServer serve;
    std::vector<std::string> fields;
};

std::optional<Request> Highlight(const ScreenMenu& m, int position) {
    if (position < 0 || position == m.record.highlighted ||
        m.record.items[position].state == "separator")
        return std::nullopt;
    return Request{m.serve, {m.record.id, kMenuHighlight, std::to_string(position)}};
}

std::optional<Request> Pick(const ScreenMenu& m, int position) {
    if (position < 0 || !m.record.items[position].HasCommand())
        return std::nullopt;
    // A grayed item is refused by the menu itself, as desk's pick would be.
    return Request{m.serve,
                   {m.record.id, kMenuPick, std::to_string(m.record.items[position].command)}};
}

Request Dismiss(const ScreenMenu& m) {
    return Request{m.serve, {m.record.id, kMenuDismiss}};
}

std::optional<Request> Answer(XDisplay* d, ScreenMenu& m, const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
        case XCB_EXPOSE:
            if (reinterpret_cast<const xcb_expose_event_t&>(event).count == 0)
                PutScreenPicture(d, m.id, m.picture);
            return std::nullopt;
        case XCB_MOTION_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            return Highlight(m, ItemAt(m.record, e.event_x, e.event_y));
        }
        case XCB_BUTTON_PRESS: {
            const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (e.detail > kLastButton)
                return std::nullopt;  // the wheel
            if (!Inside(m.record, e.event_x, e.event_y))
                return Dismiss(m);
            m.pressed = true;
            return Highlight(m, ItemAt(m.record, e.event_x, e.event_y));
        }
        case XCB_BUTTON_RELEASE: {
            // Only a press made over the menu counts: the release of the
            // click that opened it must not pick what lies under the pointer.
            const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(event);
            if (!m.pressed || e.detail > kLastButton)
                return std::nullopt;
            m.pressed = false;
            return Pick(m, ItemAt(m.record, e.event_x, e.event_y));
        }
        case XCB_KEY_PRESS: {
            const auto& e = reinterpret_cast<const xcb_key_press_event_t&>(event);
            switch (d->KeySym(e.detail)) {
                case kXkEscape:
                    return Dismiss(m);
                case kXkReturn:
                case kXkKpEnter:
                    return Pick(m, m.record.highlighted);
                case kXkUp:
                    return Highlight(m, NextItem(m.record, m.record.highlighted, -1));
                case kXkDown:
                    return Highlight(m, NextItem(m.record, m.record.highlighted, +1));
                default:
                    return std::nullopt;
            }
        }
        default:
            return std::nullopt;
    }
}

// The window an event is about; XCB_NONE for kinds a menu does not take.
xcb_window_t EventWindow(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
        case XCB_EXPOSE:
            return reinterpret_cast<const xcb_expose_event_t&>(event).window;
        case XCB_MOTION_NOTIFY:
            return reinterpret_cast<const xcb_motion_notify_event_t&>(event).event;
        case XCB_BUTTON_PRESS:
            return reinterpret_cast<const xcb_button_press_event_t&>(event).event;
        case XCB_BUTTON_RELEASE:
            return reinterpret_cast<const xcb_button_release_event_t&>(event).event;
        case XCB_KEY_PRESS:
            return reinterpret_cast<const xcb_key_press_event_t&>(event).event;
        default:
            return XCB_NONE;
    }
}

void HandleEvent(const xcb_generic_event_t& event) {
    xcb_window_t window = EventWindow(event);
    if (window == XCB_NONE)
        return;
    std::optional<Request> request;
    {
        Menus& menus = TheMenus();
        std::lock_guard<std::mutex> guard(menus.lock);
        for (auto& [id, m] : menus.open) {
            if (m.id == window) {
                request = Answer(menus.display, m, event);
                break;
            }
        }
    }
    if (request && request->serve)
        request->serve(request->fields);
}

}  // namespace

void ScreenMenuPainted(const MenuRecord& record, const Picture& picture) {
    XDisplay* d = Display();
    if (!d)
        return;
    Menus& menus = TheMenus();
    std::lock_guard<std::mutex> guard(menus.lock);
    ScreenMenu& m = menus.open[record.id];
    m.record = record;
    m.picture = picture;
    if (m.id != XCB_NONE)
        PutScreenPicture(d, m.id, m.picture);
}

void ScreenMenuOpened(const std::string& id, MenuRequestServer serve) {
    XDisplay* d = Display();
    if (!d)
        return;
    xcb_window_t window = XCB_NONE;
    {
        Menus& menus = TheMenus();
        std::lock_guard<std::mutex> guard(menus.lock);
        auto it = menus.open.find(id);
        if (it == menus.open.end() || it->second.id != XCB_NONE)
            return;  // never painted, or already on the screen
        ScreenMenu& m = it->second;
        m.serve = std::move(serve);
        m.id = window = CreateMenuWindow(d, m.record);
        xcb_map_window(d->Connection(), window);
        PutScreenPicture(d, window, m.picture);  // flushes
    }
    // Without the grabs the menu still answers clicks on itself; only a
    // click elsewhere goes unnoticed, and the journal says why.
    GrabWithPatience(d, window);
}

void ScreenMenuClosed(const std::string& id) {
    XDisplay* d = Display();
    if (!d)
        return;
    Menus& menus = TheMenus();
    std::lock_guard<std::mutex> guard(menus.lock);
    auto it = menus.open.find(id);
    if (it == menus.open.end())
        return;
    if (it->second.id != XCB_NONE) {
        xcb_connection_t* c = d->Connection();
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_destroy_window(c, it->second.id);
        d->Flush();
    }
    menus.open.erase(it);
}

}  // namespace layer
