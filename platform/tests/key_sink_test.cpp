// Where keys go when the machine says key_sink=xtest or auto: into the X
// client with the focus through XTest, and auto's choice (the portal's own
// tests are in portal_keys_test.cpp).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <vector>

#include "platform/linux/x_display.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

using testing_support::TempMachine;
using testing_support::XServer;

TEST(KeySink, AutoTakesUinputThenThePortalOrTheDisplayThenTheJournal) {
    const struct {
        bool uinput, display, wayland, portal;
        const char* sink;
    } cases[] = {
        {true, true, false, false, "uinput"},   {true, false, true, true, "uinput"},
        {false, true, true, true, "portal"},    {false, false, true, true, "portal"},
        {false, true, false, true, "xtest"},    {false, true, false, false, "xtest"},
        {false, true, true, false, "journal"},  {false, false, false, false, "journal"},
        {false, false, true, false, "journal"}, {false, false, false, true, "journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uinput) + std::to_string(c.display) +
                     std::to_string(c.wayland) + std::to_string(c.portal));
        layer::KeySinkChoice choice =
            layer::ChooseKeySink(c.uinput, c.display, c.wayland, c.portal);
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
    testing_support::KeyReader reader(x, "reader");
    ASSERT_TRUE(reader.Ready());

    keybd_event(VK_PRIOR, 0, 0, 0);
    keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);

    // A press and a release of the key whose symbol is Prior.
    std::vector<std::pair<uint8_t, xcb_keycode_t>> keys;
    while (keys.size() < 2) {
        auto key = reader.Next(10000);
        if (!key)
            break;
        keys.emplace_back(key->press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key->code);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].first, XCB_KEY_PRESS);
    EXPECT_EQ(keys[1].first, XCB_KEY_RELEASE);
    layer::XDisplay* display = layer::XDisplay::Get(x.Name());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->KeySym(keys[0].second), 0xff55u);  // Prior
    EXPECT_EQ(keys[1].second, keys[0].second);
}

}  // namespace
