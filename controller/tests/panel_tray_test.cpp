// kestrand.exe's tray icon in a desktop panel: a StatusNotifierItem on a
// private session bus, seen by a watcher written for the test as a panel
// would see it, with the controller's windows on a private Xvfb.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/bus_thread.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/serial_device.h"
#include "tests/support/installed_controller.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_watcher.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::InstalledController;
using testing_support::kUninstallKey;
using testing_support::PrivateBus;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TestWatcher;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

// The item's pixmaps as size → ARGB bytes.
struct Pixmap {
    int size = 0;
    std::vector<uint8_t> argb;
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = &argb[(static_cast<size_t>(y) * size + x) * 4];
        return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
};

std::vector<Pixmap> Pixmaps(TestWatcher& watcher, const std::string& item) {
    std::vector<Pixmap> out;
    GVariant* value = watcher.Property(item, "IconPixmap");
    if (!value)
        return out;
    GVariantIter* iter = nullptr;
    g_variant_get(value, "a(iiay)", &iter);
    gint32 w, h;
    GVariant* bytes;
    while (g_variant_iter_loop(iter, "(ii@ay)", &w, &h, &bytes)) {
        gsize n = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        EXPECT_EQ(w, h);
        EXPECT_EQ(n, static_cast<gsize>(w) * h * 4);
        out.push_back({w, std::vector<uint8_t>(data, data + n)});
    }
    g_variant_iter_free(iter);
    g_variant_unref(value);
    return out;
}

// The lamp of the 32-pixel image: green while listening, red when switched off.
uint32_t Lamp(TestWatcher& watcher, const std::string& item) {
    for (const Pixmap& p : Pixmaps(watcher, item)) {
        if (p.size == 32)
            return p.Pixel(17, 8);
    }
    return 0;
}
constexpr uint32_t kGreen = 0xFF00FF00, kRed = 0xFFFF0000;

std::string EnableValue() {
    return RunDesk({"reg", "get", kUninstallKey, "Enable"}).out;
}

using Entries = std::vector<TestWatcher::MenuEntry>;

std::optional<Entries> PanelLayout(TestWatcher& watcher, const std::string& item,
                                   int timeoutMs = 10000) {
    return watcher.MenuLayout(item, timeoutMs);
}

// The panel's own path to a pick, as dbusmenu hosts take it: AboutToShow on
// the root, the layout, then a click on the entry labelled `label`. False
// when the menu had no such entry.
bool PickThroughThePanel(TestWatcher& watcher, const std::string& item, const std::string& label) {
    GVariant* shown = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                                   g_variant_new("(i)", 0));
    if (!shown)
        return false;
    g_variant_unref(shown);
    std::optional<Entries> entries = PanelLayout(watcher, item);
    if (!entries)
        return false;
    for (const auto& [id, text] : *entries) {
        if (text != label)
            continue;
        GVariant* reply =
            watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    return false;
}

// The whole scene: Xvfb, a private session bus, the installed controller's
// machine on that display; the controller is started by each test.
class PanelTray : public testing::Test {
  protected:
    void SetUp() override {
        if (!x_.Running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        if (!bus_.Running())
            GTEST_SKIP() << "dbus-daemon is not installed or did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
        layer::Settings settings = testing_support::FamilyNt();
        ASSERT_TRUE(layer::SetSetting(&settings, "display", x_.Setting()));
        installed_.emplace(settings);
        ASSERT_TRUE(installed_->Ready()) << installed_->Why();
    }
    void TearDown() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    std::optional<std::string> RegisteredItem(TestWatcher& watcher) {
        std::optional<std::string> item;
        WaitFor([&] { return (item = watcher.Item()).has_value(); });
        return item;
    }

    XServer x_;
    PrivateBus bus_;
    std::optional<InstalledController> installed_;
};

TEST_F(PanelTray, ThePanelShowsTheIconAndItsContextMenuOpensTheProductsMenuThere) {
    TestWatcher watcher(bus_);
    RunningProgram controller(installed_->Program(), {});
    std::optional<std::string> item = RegisteredItem(watcher);
    ASSERT_TRUE(item) << RunDesk({"journal"}).out;

    // One pixmap a size, the deepest image of each; the tooltip and title.
    std::vector<Pixmap> pixmaps = Pixmaps(watcher, *item);
    ASSERT_EQ(pixmaps.size(), 2u);
    EXPECT_EQ(pixmaps[0].size, 16);
    EXPECT_EQ(pixmaps[1].size, 32);
    EXPECT_EQ(pixmaps[1].Pixel(0, 0), 0u) << "the mask is transparent";
    ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kGreen; }));
    GVariant* tip = watcher.Property(*item, "ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* title = nullptr;
    g_variant_get(tip, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Kestrand 1.0.0.1");
    g_variant_unref(tip);

    // Disable from the menu ContextMenu opens at its point, then Enable.
    for (const char* pick : {"Disable", "Enable"}) {
        SCOPED_TRACE(pick);
        int icons = watcher.NewIcons();
        GVariant* reply = watcher.Call(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       "ContextMenu", g_variant_new("(ii)", 600, 500));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
        std::optional<XWindowInfo> popup;
        ASSERT_TRUE(WaitFor([&] { return (popup = x_.FindPopup()).has_value(); }));
        EXPECT_EQ(popup->x, 600);
        EXPECT_EQ(popup->y, 500);
        std::optional<layer::MenuRecord> menu;
        ASSERT_TRUE(WaitFor([&] {
            auto menus = layer::ListMenuRecords(installed_->Folder());
            if (menus.empty())
                return false;
            menu = menus.back();
            return true;
        }));
        ASSERT_EQ(menu->items[0].text, pick);
        const layer::MenuItemBox& r = menu->items[0].rect;
        x_.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ASSERT_TRUE(WaitFor([&] { return watcher.NewIcons() > icons; }));
        bool disabled = std::string(pick) == "Disable";
        EXPECT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == (disabled ? kRed : kGreen); }));
        EXPECT_TRUE(
            WaitFor([&] { return EnableValue().find(disabled ? '0' : '1') != std::string::npos; }));
    }

    // Closing the controller takes the item off the bus.
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_TRUE(WaitFor([&] { return !watcher.HasOwner(*item); }));
}

// GNOME's way: the panel shows the item's dbusmenu itself.
TEST_F(PanelTray, ThePanelsOwnMenuListsTheItemsAndItsClickPicks) {
    TestWatcher watcher(bus_);
    RunningProgram controller(installed_->Program(), {});
    std::optional<std::string> item = RegisteredItem(watcher);
    ASSERT_TRUE(item);
    GVariant* menuPath = watcher.Property(*item, "Menu");
    ASSERT_NE(menuPath, nullptr);
    EXPECT_STREQ(g_variant_get_string(menuPath, nullptr), "/MenuBar");
    g_variant_unref(menuPath);

    std::optional<Entries> layout = PanelLayout(watcher, *item);
    ASSERT_TRUE(layout);
    const Entries& entries = *layout;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "Disable");
    EXPECT_EQ(entries[1].label, "Cancel");
    // The panel shows it: nothing was mapped on the screen.
    EXPECT_FALSE(x_.FindPopup().has_value());

    int icons = watcher.NewIcons();
    GVariant* reply =
        watcher.Call(*item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", entries[0].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    ASSERT_TRUE(WaitFor([&] { return watcher.NewIcons() > icons; }));
    EXPECT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kRed; }));
    EXPECT_NE(EnableValue().find('0'), std::string::npos);
    EXPECT_TRUE(layer::ListMenuRecords(installed_->Folder()).empty());
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

// Every state the owner's menu can be in when a panel asks for the menu:
// each question is answered within a second (the calls below give up after
// that), and afterwards an ordinary Disable and Enable through the panel's
// own path work.
TEST_F(PanelTray, ThePanelsMenuQuestionsAreAnsweredInEveryStateOfTheOwner) {
    TestWatcher watcher(bus_);
    RunningProgram controller(installed_->Program(), {});
    std::optional<std::string> item = RegisteredItem(watcher);
    ASSERT_TRUE(item);
    ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kGreen; }));
    const fs::path folder = installed_->Folder();
    layer::Result<std::string> port = layer::SerialDeviceOf(folder, "COM1");
    ASSERT_TRUE(port);

    auto menuOpen = [&] { return !layer::ListMenuRecords(folder).empty(); };
    auto itemCall = [&](const char* method) {
        GVariant* reply = watcher.Call(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       method, g_variant_new("(ii)", 600, 500), 1000);
        ASSERT_NE(reply, nullptr) << method;
        g_variant_unref(reply);
    };
    auto openedBy = [&](const char* method) {
        return [&, method] {
            itemCall(method);
            ASSERT_TRUE(WaitFor(menuOpen));
        };
    };
    auto dismiss = [&] {
        if (menuOpen())
            RunDesk({"menu", "dismiss"});
        ASSERT_TRUE(WaitFor([&] { return !menuOpen(); }));
    };
    auto messageBox = [&] {
        return RunDesk({"journal", "msgbox"}).out.find("The COM port can not be opened!") !=
               std::string::npos;
    };
    struct State {
        const char* name;
        std::function<void()> enter;
        std::function<void()> leave;
    };
    const State states[] = {
        {"the owner's menu opened by ContextMenu", openedBy("ContextMenu"), dismiss},
        {"the owner's menu opened by Activate", openedBy("Activate"), dismiss},
        {"the owner's menu opened by a click on the screen",
         [&] {
             ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
             ASSERT_TRUE(WaitFor(menuOpen));
         },
         dismiss},
        {"the owner's menu opening", [&] { itemCall("ContextMenu"); }, dismiss},
        {"the owner's menu ended without a pick",
         [&] {
             openedBy("ContextMenu")();
             dismiss();
         },
         [] {}},
        {"the owner held back by the driver's blocking bit",
         [&] {
             ASSERT_EQ(RunDesk({"hw", "block", "on"}).exitCode, 0);
         },
         [&] {
             ASSERT_EQ(RunDesk({"hw", "block", "off"}).exitCode, 0);
         }},
        {"the owner inside a message box",
         [&] {
             // Enabling with the receiver gone: the owner says so in a box.
             ASSERT_TRUE(PickThroughThePanel(watcher, *item, "Disable"));
             ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kRed; }));
             ASSERT_TRUE(layer::AssignSerialDevice(folder, "COM1", "/nonexistent/ttyS9"));
             ASSERT_TRUE(PickThroughThePanel(watcher, *item, "Enable"));
             ASSERT_TRUE(WaitFor(messageBox));
         },
         [&] {
             dismiss();
             // The port back before the box is answered: reception stays
             // switched on, and the owner's poll tries to open the port
             // again every 3 s, showing the box once more for each try that
             // failed meanwhile. Its next try after the port is back opens it.
             ASSERT_TRUE(layer::AssignSerialDevice(folder, "COM1", *port));
             ASSERT_EQ(RunDesk({"msgbox", "answer", "ok"}).exitCode, 0);
             ASSERT_TRUE(WaitFor([&] {
                 if (Lamp(watcher, *item) == kGreen)
                     return true;
                 RunDesk({"msgbox", "answer", "ok"});  // a box of an earlier try
                 return false;
             }));
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_NO_FATAL_FAILURE(state.enter());
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(PanelLayout(watcher, *item, 1000).has_value()) << "GetLayout";
            GVariant* shown = watcher.Call(*item, "/MenuBar", "com.canonical.dbusmenu",
                                           "AboutToShow", g_variant_new("(i)", 0), 1000);
            EXPECT_NE(shown, nullptr) << "AboutToShow";
            if (shown)
                g_variant_unref(shown);
        }
        ASSERT_NO_FATAL_FAILURE(state.leave());
        ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kGreen; }));
        // The ordinary path, as any panel takes it.
        for (const char* pick : {"Disable", "Enable"}) {
            SCOPED_TRACE(pick);
            ASSERT_TRUE(WaitFor([&] { return PickThroughThePanel(watcher, *item, pick); }));
            uint32_t lamp = std::string(pick) == "Disable" ? kRed : kGreen;
            ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == lamp; }));
        }
    }

    // Shutting down: a question already asked is answered as the item goes.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool answered = false;
    const gchar* none[] = {nullptr};
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(RunDesk({"hw", "block", "on"}).exitCode, 0);  // the owner opens no menu
    g_dbus_connection_call(
        connection, item->c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, none), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &answered);
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_TRUE(WaitFor([&] {
        g_main_context_iteration(context, FALSE);
        return answered;
    }));
    ASSERT_EQ(RunDesk({"hw", "block", "off"}).exitCode, 0);
    g_object_unref(connection);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// Any program of the user can call the item: a seeded mix of a few thousand
// calls, right and wrong, while the owner's menu opens and closes, each
// answered; then Disable and Enable through the panel's path still work.
TEST_F(PanelTray, ASeededStormOfCallsLeavesTheMenuWorking) {
    TestWatcher watcher(bus_);
    RunningProgram controller(installed_->Program(), {});
    std::optional<std::string> item = RegisteredItem(watcher);
    ASSERT_TRUE(item);
    ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kGreen; }));
    std::mt19937 random(20261213);
    const gchar* none[] = {nullptr};
    const std::string longText(16 * 1024, 'w');
    const int32_t ids[] = {0, 1, -1, INT_MIN, INT_MAX, 0x10001, 40001, 40002};
    auto id = [&] { return ids[random() % std::size(ids)]; };
    int answered = 0, calls = 0;
    for (int i = 0; i < 2000; ++i) {
        const char* path = "/MenuBar";
        const char* interface = "com.canonical.dbusmenu";
        const char* method = nullptr;
        GVariant* args = nullptr;
        switch (random() % 12) {
            case 0:
                method = "GetLayout";
                args = g_variant_new("(ii^as)", id(), id(), none);
                break;
            case 1:
                method = "AboutToShow";
                args = g_variant_new("(i)", id());
                break;
            case 2:
                method = "Event";
                args = g_variant_new("(isvu)", id(),
                                     (const char*[]){"clicked", "opened", "closed", "hovered",
                                                     longText.c_str()}[random() % 5],
                                     random() % 2 ? g_variant_new_string(longText.c_str())
                                                  : g_variant_new("(ii)", 1, 2),
                                     static_cast<guint32>(random()));
                break;
            case 3:
                method = "GetProperty";
                args = g_variant_new("(is)", id(), random() % 2 ? "label" : longText.c_str());
                break;
            case 4:
                method = "GetLayout";
                args = g_variant_new("(s)", "wrong");
                break;
            case 5:
                method = "NoSuchMethod";
                args = g_variant_new("()");
                break;
            case 6:
                path = "/StatusNotifierItem";
                interface = "org.kde.StatusNotifierItem";
                method = random() % 2 ? "ContextMenu" : "Activate";
                args = g_variant_new("(ii)", id(), id());
                break;
            case 7:
                path = "/StatusNotifierItem";
                interface = "org.freedesktop.DBus.Properties";
                method = "Set";
                args = g_variant_new("(ssv)", "org.kde.StatusNotifierItem", "Title",
                                     g_variant_new_string("x"));
                break;
            case 8:
                path = "/StatusNotifierItem";
                interface = "org.freedesktop.DBus.Properties";
                method = "Get";
                args = g_variant_new("(ss)", "org.kde.StatusNotifierItem",
                                     random() % 2 ? "NoSuchProperty" : "ToolTip");
                break;
            case 9:
                method = "AboutToShowGroup";
                args =
                    g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0));
                break;
            case 10:
                // The owner's menu goes away under the panel.
                RunDesk({"menu", "dismiss"});
                continue;
            default: {
                GVariantBuilder events;
                g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
                int count = static_cast<int>(random() % 300);
                for (int e = 0; e < count; ++e)
                    g_variant_builder_add(&events, "(isvu)", id(), "hovered",
                                          g_variant_new_int32(e), 0u);
                method = "EventGroup";
                args = g_variant_new("(@a(isvu))", g_variant_builder_end(&events));
                break;
            }
        }
        ++calls;
        // A value or a D-Bus error both count; no answer within the second
        // does not. An error reply is the null return with the error given.
        GError* error = nullptr;
        GVariant* reply = watcher.CallWithError(*item, path, interface, method, args, 1000, &error);
        bool timedOut = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        EXPECT_FALSE(timedOut) << method << " call " << i;
        if (!timedOut)
            ++answered;
        if (reply)
            g_variant_unref(reply);
        if (error)
            g_error_free(error);
        if (timedOut)
            break;
    }
    EXPECT_EQ(answered, calls);
    RunDesk({"menu", "dismiss"});
    ASSERT_TRUE(WaitFor([&] { return layer::ListMenuRecords(installed_->Folder()).empty(); }));
    for (const char* pick : {"Disable", "Enable"}) {
        SCOPED_TRACE(pick);
        ASSERT_TRUE(WaitFor([&] { return PickThroughThePanel(watcher, *item, pick); }));
        uint32_t lamp = std::string(pick) == "Disable" ? kRed : kGreen;
        ASSERT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == lamp; }));
    }
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

// At log-on the panel often comes after the programs.
TEST_F(PanelTray, AWatcherThatComesLaterGetsTheItem) {
    RunningProgram controller(installed_->Program(), {});
    ASSERT_TRUE(WaitFor([] {
        return RunDesk({"journal", "panel"}).out.find("unavailable") != std::string::npos;
    }));
    TestWatcher watcher(bus_);
    std::optional<std::string> item = RegisteredItem(watcher);
    ASSERT_TRUE(item);
    EXPECT_TRUE(WaitFor([&] { return Lamp(watcher, *item) == kGreen; }));
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

// A system tray as panels without a watcher have one: owns the selection,
// takes dock requests, and shows the docked window as its child.
class TestSystemTray {
  public:
    explicit TestSystemTray(XServer& x) : x_(x) {
        xcb_connection_t* c = x.Connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window_ = xcb_generate_id(c);
        uint32_t values[] = {0x000000, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, kX, kY, 16, 16, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window_);
        xcb_set_selection_owner(c, window_, x.Atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    // Waits for a dock request and docks the icon: true once it is shown.
    bool DockNext() {
        xcb_connection_t* c = x_.Connection();
        xcb_atom_t opcode = x_.Atom("_NET_SYSTEM_TRAY_OPCODE");
        xcb_window_t icon = XCB_NONE;
        bool asked = WaitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (m->type == opcode && m->data.data32[1] == 0)
                        icon = m->data.data32[2];
                }
                free(event);
            }
            return icon != XCB_NONE;
        });
        if (!asked)
            return false;
        xcb_reparent_window(c, icon, window_, 0, 0);
        xcb_map_window(c, icon);
        xcb_flush(c);
        return true;
    }
    static constexpr int kX = 900, kY = 740;

  private:
    XServer& x_;
    xcb_window_t window_ = XCB_NONE;
};

// Without a watcher the icon docks in the display's system tray, and a click
// there opens the product's menu.
TEST_F(PanelTray, WithoutAWatcherTheIconDocksInTheSystemTray) {
    TestSystemTray tray(x_);
    RunningProgram controller(installed_->Program(), {});
    ASSERT_TRUE(tray.DockNext());
    // The 16-pixel image: its green lamp at (9, 4).
    ASSERT_TRUE(WaitFor([&] {
        return x_.Screenshot().At(TestSystemTray::kX + 9, TestSystemTray::kY + 4) == 0x00FF00;
    }));
    EXPECT_NE(RunDesk({"journal", "panel"}).out.find("system tray"), std::string::npos);
    x_.Click(TestSystemTray::kX + 8, TestSystemTray::kY + 8);
    std::optional<XWindowInfo> popup;
    ASSERT_TRUE(WaitFor([&] { return (popup = x_.FindPopup()).has_value(); }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] {
        return x_.Screenshot().At(TestSystemTray::kX + 9, TestSystemTray::kY + 4) == 0x0000FF;
    }));
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

}  // namespace
