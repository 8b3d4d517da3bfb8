// An icon docked in the X system tray (see xembed_tray.h).
#include "platform/desktop/xembed_tray.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/base/lasting.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/x_display.h"

namespace layer {

namespace {
// The window's background until its first paint: the shell's face grey.
constexpr uint32_t kFaceXColour = 0xC0C0C0;
}  // namespace

namespace {

// Opcode carried in data32[1] of the dock message that Dock sends to the tray.
constexpr uint32_t kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
// The flag in _XEMBED_INFO asking the embedder to map the window once docked.
constexpr uint32_t kXEmbedMapped = 1;
// Size of the new window and its first hints, and the smallest square that configure events will
// rehint.
constexpr int kStartSize = 16;
// Larger than this a tray's allocation is not a size asked of the icon.
constexpr int kLargestSize = 128;

// WM_NORMAL_HINTS as ICCCM lays them out: a tray host sizes the socket from
// the icon's minimum and base size, and without them gives it a pixel.
void HintSize(XDisplay* display, xcb_window_t window, int size) {
    // ICCCM flag bits for PSize, PMinSize and PBaseSize; fields whose flag stays clear are left
    // zero.
    constexpr uint32_t kProgramSize = 1 << 3, kMinSize = 1 << 4, kBaseSize = 1 << 8;
    // Eighteen 32-bit fields: flags, x, y, width, height, min, max, resize increment, aspect,
    // base, gravity; width and height sit at 3-4, min at 5-6, base at 15-16.
    uint32_t hints[18] = {};
    hints[0] = kProgramSize | kMinSize | kBaseSize;
    hints[3] = hints[5] = hints[15] = static_cast<uint32_t>(size);  // width, min, base
    hints[4] = hints[6] = hints[16] = static_cast<uint32_t>(size);  // height, min, base
    xcb_change_property(display->Connection(), XCB_PROP_MODE_REPLACE, window,
                        XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

}  // namespace

// Shared between the owning XEmbedIcon and the process-wide event handler, which reaches it
// through a weak_ptr; `lock` guards the images and sizes both sides touch.
struct XEmbedIcon::State {
    XDisplay* display = nullptr;
    xcb_window_t window = XCB_NONE;
    Click click;
    Painter paint = nullptr;
    std::mutex lock;
    std::vector<IconImage> images;
    int width = kStartSize;
    int height = kStartSize;
    // Lets the configure handler resend hints only when the square it wants changes.
    int hinted = kStartSize;  // the square size the hints ask for

    // Builds a zeroed picture at the current size and lets the painter fill it under the lock,
    // then sends it to the window after releasing the lock.
    void Paint() {
        Picture picture;
        {
            std::lock_guard<std::mutex> guard(lock);
            picture.width = width;
            picture.height = height;
            picture.pixels.assign(static_cast<size_t>(width) * height, 0);
            // With no painter the picture is sent all zero.
            if (paint)
                paint(images, picture);
        }
        PutScreenPicture(display, window, picture);
        display->Flush();
    }
};

namespace {

// Icons by window, for the one event handler of the process.
struct Docked {
    // Guards both the map and `handling`.
    std::mutex lock;
    // Weak pointers, so the map never keeps an icon's state alive; the destructor erases the
    // entry.
    std::map<xcb_window_t, std::weak_ptr<XEmbedIcon::State>> icons;
    // Whether OnEvent is already registered: it is added once per process, by the first Dock.
    bool handling = false;
};

// One map for every icon in the process.
Docked& AllDocked() {
    static Lasting<Docked> docked;
    return *docked;
}

// Null for a window that is not an icon's or whose state is gone; the returned shared_ptr keeps
// the state alive while the event is handled.
std::shared_ptr<XEmbedIcon::State> IconOf(xcb_window_t window) {
    Docked& docked = AllDocked();
    std::lock_guard<std::mutex> guard(docked.lock);
    auto it = docked.icons.find(window);
    return it == docked.icons.end() ? nullptr : it->second.lock();
}

void OnEvent(const xcb_generic_event_t& event) {
    // The high bit marks events delivered through SendEvent; masking it handles those like the
    // rest.
    switch (event.response_type & 0x7F) {
        case XCB_EXPOSE: {
            const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
            // A count of 0 marks the last Expose of a series, so each series paints once.
            if (e.count == 0) {
                if (auto icon = IconOf(e.window))
                    icon->Paint();
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (auto icon = IconOf(e.window)) {
                // A tray gives its height (or a vertical one its width) and
                // the width asked: the icon asks to be square at the larger.
                int square = std::min<int>(std::max(e.width, e.height), kLargestSize);
                bool rehint = false;
                {
                    std::lock_guard<std::mutex> guard(icon->lock);
                    icon->width = e.width;
                    icon->height = e.height;
                    // Hints are resent only when the square changes and is at least 16; smaller
                    // allocations still set the size and repaint.
                    if (square != icon->hinted && square >= kStartSize) {
                        icon->hinted = square;
                        rehint = true;
                    }
                }
                // Sent after the lock is released.
                if (rehint)
                    HintSize(icon->display, icon->window, square);
                icon->Paint();
            }
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(event);
            // Only buttons 1 and 3, left and right; the wheel (4, 5) and middle button are
            // ignored.
            if (e.detail != 1 && e.detail != 3)
                break;
            if (auto icon = IconOf(e.event))
                icon->click(e.root_x, e.root_y, e.detail == 3);
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::Dock(XDisplay* display, Click click, Painter paint) {
    if (!display)
        return nullptr;
    xcb_connection_t* c = display->Connection();
    int screenNumber = 0;
    {
        // The screen's number among the display's roots names the selection.
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The index of the display's own root names the selection: the second root gives
        // _NET_SYSTEM_TRAY_S1.
        for (int i = 0; it.rem; xcb_screen_next(&it), ++i) {
            if (it.data->root == display->Screen()->root)
                screenNumber = i;
        }
    }
    xcb_atom_t selection = display->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    display->Kick();
    xcb_window_t tray = owner ? owner->owner : XCB_NONE;
    // The reply was allocated with malloc; free accepts the null of a failed request as well.
    free(owner);
    if (tray == XCB_NONE)
        return nullptr;

    auto state = std::make_shared<State>();
    state->display = display;
    state->click = std::move(click);
    state->paint = paint;
    state->window = xcb_generate_id(c);
    // XCB takes values in ascending mask-bit order: background pixel first, then the event mask.
    uint32_t values[] = {kFaceXColour, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                           XCB_EVENT_MASK_BUTTON_PRESS |
                                           XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, display->Screen()->root, 0, 0,
                      kStartSize, kStartSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      display->Screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    HintSize(display, state->window, kStartSize);
    // WM_CLASS is two null-terminated strings, instance then class; sizeof counts the final null.
    static const char kClass[] = "kestrand\0Kestrand";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, sizeof kClass, kClass);
    // XEmbed protocol version 0, asking to be mapped.
    uint32_t info[] = {0, kXEmbedMapped};  // protocol version, flags
    xcb_atom_t infoAtom = display->Atom("_XEMBED_INFO");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, infoAtom, infoAtom, 32, 2, info);
    {
        Docked& docked = AllDocked();
        std::lock_guard<std::mutex> guard(docked.lock);
        // Registered before the dock message goes out, so the events that follow docking find this
        // icon.
        docked.icons[state->window] = state;
        if (!docked.handling) {
            docked.handling = true;
            display->AddEventHandler(OnEvent);
        }
    }
    // The tray's dock request: time, opcode, and in data32[2] the window to embed.
    xcb_client_message_event_t dock{};
    dock.response_type = XCB_CLIENT_MESSAGE;
    dock.format = 32;
    dock.window = tray;
    dock.type = display->Atom("_NET_SYSTEM_TRAY_OPCODE");
    dock.data.data32[0] = XCB_CURRENT_TIME;
    dock.data.data32[1] = kRequestDock;
    dock.data.data32[2] = state->window;
    // With an empty event mask the event goes to the client that created the tray's window.
    xcb_send_event(c, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&dock));
    display->Flush();
    return std::unique_ptr<XEmbedIcon>(new XEmbedIcon(state));
}

// Erasing first means later events no longer find this state; a handler already holding a
// shared_ptr keeps it alive until it finishes.
XEmbedIcon::~XEmbedIcon() {
    {
        Docked& docked = AllDocked();
        std::lock_guard<std::mutex> guard(docked.lock);
        docked.icons.erase(state_->window);
    }
    xcb_destroy_window(state_->display->Connection(), state_->window);
    state_->display->Flush();
}

// The images are copied under the lock, then repainted at the size the tray last gave.
void XEmbedIcon::SetImages(const std::vector<IconImage>& images) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->images = images;
    }
    state_->Paint();
}

}  // namespace layer
