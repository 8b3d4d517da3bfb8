// A private Xvfb for a test (see x_server.h).
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "platform/machine/png_writer.h"
#include "tests/support/temp_machine.h"

namespace testing_support {

namespace {

// xcb hands out replies as malloc'd blocks the caller must free; this frees one on every return
// path. A failed request yields an empty pointer that tests false.
template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> Owned(Reply* reply) {
    return {reply, &std::free};
}

// Turns 3 into ":3".
std::string DisplayName(int number) {
    std::string name = std::to_string(number);
    name.insert(name.begin(), ':');
    return name;
}

}  // namespace

// Xvfb writes the display number to descriptor 3 once it is ready. Connect reads it through
// daemon_.Line and does nothing when it is empty, leaving connection_ null so the checked query
// methods return nothing.
XServer::XServer()
    // -displayfd: Xvfb picks a free number and writes it once it listens.
    : daemon_({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
              true) {
    Connect();
}

XServer::XServer(int number)
    // -displayfd with a number: Xvfb writes it once it listens there.
    : daemon_({"Xvfb", DisplayName(number), "-displayfd", "3", "-screen", "0", "1024x768x24",
               "-nolisten", "tcp"},
              true) {
    Connect();
}

int XServer::FreeDisplayNumber() {
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        // Picks a number from 600 to 899 and returns the first one with neither a socket nor a
        // lock file. It returns -1 after 100 numbers that were all in use.
        int number = 600 + static_cast<int>(random() % 300);
        std::error_code ignored;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number), ignored) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock", ignored))
            return number;
    }
    return -1;
}

void XServer::Connect() {
    const std::string& number = daemon_.Line();
    if (number.empty())
        return;
    Connect(":" + number);
}

// Attaches to a display named by the caller, such as a WaylandDesktop's XDisplay.
XServer::XServer(const std::string& existing) : daemon_({}, true) {
    Connect(existing);
}

void XServer::Connect(const std::string& name) {
    // name_ is kept even when connecting fails; KeyReader opens its own connection by it.
    name_ = name;
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    // Only the first screen is used.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

XServer::~XServer() {
    // The client disconnects before the server is stopped.
    if (connection_)
        xcb_disconnect(connection_);
    Kill();
}

void XServer::Kill() {
    daemon_.Stop();
}

xcb_atom_t XServer::Atom(const char* name) {
    // only_if_exists is 0, so a new name gets an atom created. A failed request gives 0.
    auto reply = Owned(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

std::optional<XWindowInfo> XServer::Info(xcb_window_t window) {
    auto geometry =
        Owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto attributes = Owned(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // Translating the origin to the root gives the position on the screen. get_geometry's x and y
    // are relative to the parent instead, which under a window manager is a frame.
    auto onRoot = Owned(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
    // If any of the three requests fails, for example for a destroyed window, nothing is returned.
    if (!geometry || !attributes || !onRoot)
        return std::nullopt;
    return XWindowInfo{window,
                       onRoot->dst_x,
                       onRoot->dst_y,
                       geometry->width,
                       geometry->height,
                       attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                       attributes->override_redirect != 0};
}

namespace {

// The first window below `parent`, topmost first and depth first, that
// `match` takes: a window before what it holds, or with `innermost` after.
template <typename Match>
xcb_window_t Search(xcb_connection_t* c, xcb_window_t parent, const Match& match, int depth,
                    bool innermost = false) {
    // The tree query lists children bottom to top in stacking order, so walking from the end
    // visits the topmost first.
    auto tree = Owned(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    // The walk stops once depth passes 8, so match sees depths 0 to 8, nine levels below the root.
    if (!tree || depth > 8)
        return XCB_NONE;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        // Without innermost, a matching parent wins over its children. With it, children are
        // searched first, so the deepest match is returned.
        if (!innermost && match(children[i], depth))
            return children[i];
        if (xcb_window_t below = Search(c, children[i], match, depth + 1, innermost))
            return below;
        if (innermost && match(children[i], depth))
            return children[i];
    }
    return XCB_NONE;
}

}  // namespace

std::string XServer::TextProperty(xcb_window_t window, const char* name) {
    // long_length counts 4-byte units, so up to 4096 bytes are read. Only 8-bit data is returned;
    // a missing property or an error gives "".
    auto property = Owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (!property || property->format != 8)
        return "";
    return std::string(static_cast<const char*>(xcb_get_property_value(property.get())),
                       static_cast<size_t>(xcb_get_property_value_length(property.get())));
}

std::vector<uint32_t> XServer::Property32(xcb_window_t window, const char* name) {
    // Reads up to 1<<20 32-bit values. The value length is in bytes, hence the division by 4.
    auto property = Owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr));
    if (!property || property->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    return std::vector<uint32_t>(values,
                                 values + xcb_get_property_value_length(property.get()) / 4);
}

xcb_window_t XServer::SelectionOwner(const char* selection) {
    if (!connection_)
        return XCB_NONE;
    auto reply = Owned(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, Atom(selection)), nullptr));
    return reply ? reply->owner : XCB_NONE;
}

std::optional<XWindowInfo> XServer::FindWindow(const std::string& title) {
    if (!connection_)
        return std::nullopt;
    xcb_window_t found = Search(
        connection_, screen_->root,
        [&](xcb_window_t w, int depth) {
            // A top-level window without a name is an untitled one; below
            // the top (a window manager's frames) only named windows count.
            auto property = Owned(
                xcb_get_property_reply(connection_,
                                       xcb_get_property(connection_, 0, w, Atom("_NET_WM_NAME"),
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                       nullptr));
            // A missing property still gets a reply, with type XCB_NONE. At depth 0 that empty
            // value is still compared, so an untitled top-level window matches only the title "".
            if (!property || (depth > 0 && property->type == XCB_NONE))
                return false;
            return std::string(
                       static_cast<const char*>(xcb_get_property_value(property.get())),
                       static_cast<size_t>(xcb_get_property_value_length(property.get()))) == title;
        },
        0);
    return found ? Info(found) : std::nullopt;
}

std::optional<XWindowInfo> XServer::FindDockedIcon() {
    if (!connection_)
        return std::nullopt;
    // Interned once for the whole walk.
    xcb_atom_t atom = Atom("_XEMBED_INFO");
    xcb_window_t found = Search(
        connection_, screen_->root,
        [&](xcb_window_t w, int) {
            // Length 0 asks only whether the property exists, not for its content.
            auto property = Owned(xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                nullptr));
            if (!property || property->type == XCB_NONE)
                return false;
            auto tree =
                Owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr));
            // Only leaf windows count, and the search runs innermost, so among nested windows
            // carrying the property the deepest leaf is found.
            return tree && xcb_query_tree_children_length(tree.get()) == 0;
        },
        0, true);
    return found ? Info(found) : std::nullopt;
}

std::optional<XWindowInfo> XServer::FindByClass(const std::string& instance) {
    if (!connection_)
        return std::nullopt;
    xcb_window_t found = Search(
        connection_, screen_->root,
        [&](xcb_window_t w, int) {
            std::string wmClass = TextProperty(w, "WM_CLASS");
            // WM_CLASS holds the instance and the class, each followed by a NUL, so
            // "xterm\0XTerm\0" compares as "xterm".
            return wmClass.substr(0, wmClass.find('\0')) == instance;
        },
        0);
    return found ? Info(found) : std::nullopt;
}

std::optional<XWindowInfo> XServer::FindPopup() {
    if (!connection_)
        return std::nullopt;
    // Only the root's direct children are looked at, topmost first.
    auto tree = Owned(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    if (!tree)
        return std::nullopt;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        auto attributes = Owned(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        // A popup here is a viewable override-redirect window. A root child's geometry is already
        // in screen coordinates, so no translation is needed.
        if (!attributes || !attributes->override_redirect ||
            attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        auto geometry = Owned(xcb_get_geometry_reply(
            connection_, xcb_get_geometry(connection_, children[i]), nullptr));
        if (geometry)
            return XWindowInfo{children[i],      geometry->x, geometry->y, geometry->width,
                               geometry->height, true,        true};
    }
    return std::nullopt;
}

bool XServer::Pointer(int* x, int* y) {
    if (!connection_)
        return false;
    auto reply = Owned(xcb_query_pointer_reply(
        connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
    if (!reply)
        return false;
    *x = reply->root_x;
    *y = reply->root_y;
    return true;
}

layer::Picture XServer::Screenshot() {
    layer::Picture p;
    if (!connection_)
        return p;
    // The whole root window is read in one request with all planes.
    int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
    auto image = Owned(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr));
    // On failure the Picture stays empty, with width and height 0.
    if (!image)
        return p;
    const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        uint32_t px = data[i];  // 0x00RRGGBB
        // Swaps red and blue: 0x00112233 becomes 0x00332211.
        p.pixels[i] = ((px & 0xFF) << 16) | (px & 0xFF00) | ((px >> 16) & 0xFF);
    }
    return p;
}

void XServer::MoveTo(int x, int y) {
    // An XTest motion with detail 0 moves to x,y on the root. xcb buffers requests, so the flush
    // sends it at once.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    xcb_flush(connection_);
}

void XServer::Press() {
    // Presses button 1 wherever the pointer is; Release ends the press.
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void XServer::Release() {
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void XServer::Click(int x, int y, int button) {
    MoveTo(x, y);
    auto detail = static_cast<uint8_t>(button);
    // Press and release of `button` at x,y go out together in one flush.
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_flush(connection_);
}

void XServer::Key(uint32_t keySym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // Fetches the whole keyboard map: every keycode from min to max, with keysyms_per_keycode
    // entries each.
    int count = setup->max_keycode - setup->min_keycode + 1;
    auto map = Owned(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
    if (!map)
        return;
    xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    int per = map->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
        // Only each keycode's first keysym is compared. The first matching keycode is pressed and
        // released; a keysym on no key sends nothing.
        if (syms[i * per] != keySym)
            continue;
        // Row i is keycode min_keycode + i: with a minimum of 8, row 30 is keycode 38.
        auto code = static_cast<uint8_t>(setup->min_keycode + i);
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(connection_);
        return;
    }
}

void XServer::SendDeleteWindow(xcb_window_t window) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    // A WM_PROTOCOLS client message with WM_DELETE_WINDOW in its first word, asking the window's
    // client to close it.
    m.type = Atom("WM_PROTOCOLS");
    m.data.data32[0] = Atom("WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    // With propagate 0 and an empty event mask, the event goes to the client that created the
    // window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(connection_);
}

void XServer::Focus(xcb_window_t window) {
    // Focus reverts to the pointer root if the window goes away.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

bool XServer::GrabPointer() {
    if (!connection_)
        return false;
    // Grabs button presses on the root; while the grab holds, clicks come to this connection.
    // Returns true only when the server reports success.
    auto reply = Owned(xcb_grab_pointer_reply(
        connection_,
        xcb_grab_pointer(connection_, 0, screen_->root, XCB_EVENT_MASK_BUTTON_PRESS,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr));
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void XServer::UngrabPointer() {
    xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

void KeepScreenshot(const layer::Picture& p, const std::string& name) {
    // Writes only when KESTRAND_SHOTS names a folder; the file there is name.png.
    const char* folder = std::getenv("KESTRAND_SHOTS");
    if (!folder)
        return;
    std::ofstream(std::filesystem::path(folder) / (name + ".png"), std::ios::binary)
        << layer::EncodePng(p.width, p.height, p.pixels.data());
}

KeyReader::KeyReader(XServer& server, const std::string& title)
    : connection_(xcb_connect(server.Name().c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_window_t window = xcb_generate_id(connection_);
    uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    // A 100×100 window at 0,0 that selects only key press and release.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    auto atom = [this](const char* name) {
        auto reply = Owned(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    };
    // The title goes into _NET_WM_NAME as UTF8_STRING, which is the property FindWindow compares.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    // Waits until the server's own view finds the window mapped, then gives it focus so keys sent
    // with Key land there. ready_ stays false when that never happens.
    ready_ = WaitFor([&] {
        auto w = server.FindWindow(title);
        return w && w->mapped;
    });
    if (ready_)
        server.Focus(window);
}

KeyReader::~KeyReader() {
    // Disconnects even when the connection failed, which xcb still requires in order to free it.
    xcb_disconnect(connection_);
}

std::optional<KeyReader::Key> KeyReader::Next(int deadlineMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (true) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
            // The top bit marks events sent with SendEvent and is masked off.
            uint8_t type = e->response_type & 0x7F;
            Key key;
            key.press = type == XCB_KEY_PRESS;
            // The detail is read before the event is freed. Events other than key press and
            // release are dropped, and the loop goes on.
            key.code = reinterpret_cast<xcb_key_press_event_t*>(e)->detail;
            std::free(e);
            if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
                continue;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Monotonic time in microseconds: 2 s and 500000 ns give 2000500.
            key.atMicros = static_cast<uint64_t>(now.tv_sec) * 1000000u +
                           static_cast<uint64_t>(now.tv_nsec) / 1000u;
            return key;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Gives up at the deadline, or as soon as the connection breaks.
        if (left.count() <= 0 || xcb_connection_has_error(connection_))
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // Waits for more data on the connection. The +1 makes up for the truncation to whole
        // milliseconds: with 3.7 ms left it polls 4 ms.
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace testing_support
