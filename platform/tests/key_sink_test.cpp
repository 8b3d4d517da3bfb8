// Where keys go when the machine says key_sink=xtest or auto: into the X
// client with the focus through XTest, and auto's choice.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/x_display.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;

TEST(KeySink, AutoTakesUinputThenTheDisplayThenTheJournal) {
    const struct {
        bool uinput, display, wayland;
        const char* sink;
    } cases[] = {
        {true, true, false, "uinput"},    {true, false, false, "uinput"},
        {false, true, false, "xtest"},    {false, true, true, "journal"},
        {false, false, false, "journal"}, {false, false, true, "journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uinput) + std::to_string(c.display) +
                     std::to_string(c.wayland));
        layer::KeySinkChoice choice = layer::ChooseKeySink(c.uinput, c.display, c.wayland);
        EXPECT_EQ(choice.sink, c.sink);
        EXPECT_FALSE(choice.why.empty());
    }
}

TEST(KeySink, XTestTypesPageUpIntoTheFocusedWindow) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    ASSERT_TRUE(layer::SetSetting(&settings, "key_sink", "xtest"));
    TempMachine machine(settings);

    // A window of another client, with the focus, as a browser would be.
    xcb_connection_t* c = xcb_connect(x.Name().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "reader";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_WM_NAME"), "_NET_WM_NAME"), nullptr);
    xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("UTF8_STRING"), "UTF8_STRING"), nullptr);
    ASSERT_TRUE(atom && utf8);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, utf8->atom, 8,
                        sizeof name - 1, name);
    std::free(atom);
    std::free(utf8);
    xcb_map_window(c, window);
    xcb_flush(c);
    ASSERT_TRUE(WaitFor([&] {
        auto w = x.FindWindow(name);
        return w && w->mapped;
    }));
    x.Focus(window);

    keybd_event(VK_PRIOR, 0, 0, 0);
    keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);

    // A press and a release of the key whose symbol is Prior.
    std::vector<std::pair<uint8_t, xcb_keycode_t>> keys;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keys.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            uint8_t type = e->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                keys.emplace_back(type, reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
            std::free(e);
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, 100);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].first, XCB_KEY_PRESS);
    EXPECT_EQ(keys[1].first, XCB_KEY_RELEASE);
    layer::XDisplay* display = layer::XDisplay::Get(x.Name());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->KeySym(keys[0].second), 0xff55u);  // Prior
    EXPECT_EQ(keys[1].second, keys[0].second);
    xcb_disconnect(c);
}

}  // namespace
