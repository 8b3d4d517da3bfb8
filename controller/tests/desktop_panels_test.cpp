// kestrand.exe's tray icon in the panels people run, installed from Debian:
// xfce4-panel, whose tray is a StatusNotifierWatcher that draws the item's
// menu itself and an XEmbed system tray as well, and trayer, an XEmbed
// system tray alone. Each runs on a private Xvfb and session bus; the
// person's pointer, through XTest, clicks where the screen shows the icon.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/menu_record.h"
#include "tests/support/desktop_program.h"
#include "tests/support/installed_controller.h"
#include "tests/support/private_bus.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DesktopProgram;
using testing_support::InstalledController;
using testing_support::KeepScreenshot;
using testing_support::kUninstallKey;
using testing_support::PrivateBus;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::ScopedEnv;
using testing_support::TempConfigHome;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

// The icon's lamp as a screenshot holds it (COLORREF): green while the
// remote is heard, red when switched off.
constexpr uint32_t kGreen = 0x00FF00, kRed = 0x0000FF;
constexpr int kRightButton = 3;
constexpr auto kPanelStart = std::chrono::seconds(20);

struct Point {
    int x = 0, y = 0;
};

// The first pixel of `colour` inside the box, row by row.
std::optional<Point> FindColour(const layer::Picture& p, uint32_t colour, int left, int top,
                                int right, int bottom) {
    for (int y = std::max(top, 0); y < std::min(bottom, p.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, p.width); ++x) {
            if (p.At(x, y) == colour)
                return Point{x, y};
        }
    }
    return std::nullopt;
}

// How much dark ink the words of a menu's first item take on the screen
// (its upper half): the same words give the same count wherever the panel
// places the menu, other words another.
int FirstItemInk(const layer::Picture& p, const XWindowInfo& menu) {
    int ink = 0;
    for (int y = std::max(menu.y, 0); y < std::min(menu.y + menu.height / 2, p.height); ++y) {
        for (int x = std::max(menu.x, 0); x < std::min(menu.x + menu.width, p.width); ++x) {
            uint32_t c = p.At(x, y);
            if ((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 3 * 100)
                ++ink;
        }
    }
    return ink;
}

std::string EnableValue() {
    return RunDesk({"reg", "get", kUninstallKey, "Enable"}).out;
}

bool NameHasOwner(const PrivateBus& bus, const char* name) {
    GDBusConnection* c = bus.Connect();
    if (!c)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
    g_object_unref(c);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// The panel's layout (tests/support/xfce4-panel.xml) where xfconfd reads it.
void WritePanelLayout(const fs::path& configHome) {
    fs::path folder = configHome / "xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(folder);
    fs::copy_file(KESTRAND_SOURCE_DIR "/tests/support/xfce4-panel.xml", folder / "xfce4-panel.xml");
}

// The scene: Xvfb, the panel's configuration, the session bus the panel
// runs on (its xfconfd started by the bus, with this configuration), and
// the installed controller's machine on that display.
class DesktopPanel : public testing::Test {
  protected:
    void SetUp() override {
        if (!x_.Running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        if (!panelBus_.Running())
            GTEST_SKIP() << "dbus-daemon is not installed or did not start";
        layer::Settings settings = testing_support::FamilyNt();
        ASSERT_TRUE(layer::SetSetting(&settings, "display", x_.Setting()));
        installed_.emplace(settings);
        ASSERT_TRUE(installed_->Ready()) << installed_->Why();
    }

    // Starts xfce4-panel and waits until its tray serves both protocols.
    std::optional<DesktopProgram>& StartXfcePanel() {
        panel_.emplace(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, PanelEnv());
        bool ready = WaitFor(
            [&] {
                return x_.SelectionOwner("_NET_SYSTEM_TRAY_S0") != 0 &&
                       NameHasOwner(panelBus_, "org.kde.StatusNotifierWatcher");
            },
            kPanelStart);
        EXPECT_TRUE(ready) << panel_->Output();
        return panel_;
    }

    std::vector<std::pair<std::string, std::string>> PanelEnv() const {
        return {{"DISPLAY", x_.Name()}, {"DBUS_SESSION_BUS_ADDRESS", panelBus_.Address()}};
    }

    XServer x_;
    TempConfigHome config_;
    bool layoutWritten_ = (WritePanelLayout(config_.Folder()), true);
    // No accessibility bus for the panel to start and wait for.
    ScopedEnv noAccessibility_{"NO_AT_BRIDGE", "1"};
    PrivateBus panelBus_;
    std::optional<InstalledController> installed_;
    std::optional<DesktopProgram> panel_;
};

// The panel draws the item's icon and its menu; the person picks there.
TEST_F(DesktopPanel, XfcePanelShowsTheIconItsTooltipAndItsOwnMenuOfTheItem) {
    if (!testing_support::Installed("xfce4-panel"))
        GTEST_SKIP() << "xfce4-panel is not installed";
    StartXfcePanel();
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", panelBus_.Address());
    RunningProgram controller(installed_->Program(), {});

    // The panel's strip along the top: the icon at its right end.
    std::optional<Point> lamp;
    auto lampIs = [&](uint32_t colour) {
        return WaitFor([&] {
            return (lamp = FindColour(x_.Screenshot(), colour, 0, 0, 1024, 27)).has_value();
        });
    };
    ASSERT_TRUE(lampIs(kGreen)) << panel_->Output() << RunDesk({"journal", "panel"}).out;
    EXPECT_GT(lamp->x, 900) << "the tray is the panel's last plugin";
    Point icon = *lamp;
    KeepScreenshot(x_.Screenshot(), "xfce-panel-icon");

    // Its tooltip is the product's: a tooltip window over the pointer.
    x_.MoveTo(icon.x, icon.y);
    std::optional<XWindowInfo> tip;
    ASSERT_TRUE(WaitFor([&] { return (tip = x_.FindPopup()).has_value(); }));
    EXPECT_EQ(x_.Property32(tip->id, "_NET_WM_WINDOW_TYPE"),
              std::vector<uint32_t>{x_.Atom("_NET_WM_WINDOW_TYPE_TOOLTIP")});
    KeepScreenshot(x_.Screenshot(), "xfce-panel-tooltip");

    // Disable, then Enable, each the first of the panel's menu; then
    // Cancel, the second, changes nothing. The panel draws the words: the
    // menu offering Enable looks other than the one offering Disable, and
    // the third looks as the first did.
    struct Round {
        const char* pick;
        int item;  // from the top
        uint32_t lampAfter;
        char enableAfter;
    };
    int offeringDisable = 0;
    for (const Round& round : {Round{"Disable", 0, kRed, '0'}, Round{"Enable", 0, kGreen, '1'},
                               Round{"Cancel", 1, kGreen, '1'}}) {
        SCOPED_TRACE(round.pick);
        x_.Click(icon.x, icon.y, kRightButton);
        std::optional<XWindowInfo> menu;
        ASSERT_TRUE(WaitFor([&] {
            menu = x_.FindPopup();
            // Two rows of the panel's own style, below the panel.
            return menu && menu->height > 40 && menu->y >= 26;
        }));
        // The owner's menu is open while the panel shows it.
        ASSERT_TRUE(WaitFor([&] { return !layer::ListMenuRecords(installed_->Folder()).empty(); }));
        EXPECT_EQ(layer::ListMenuRecords(installed_->Folder()).back().items.at(round.item).text,
                  round.pick);
        bool enables = std::string(round.pick) == "Enable";
        if (offeringDisable == 0) {
            // Once it has settled: the same count twice running.
            int last = -1;
            ASSERT_TRUE(WaitFor([&] {
                menu = x_.FindPopup();
                int now = menu ? FirstItemInk(x_.Screenshot(), *menu) : -1;
                bool settled = now == last && now > 0;
                last = now;
                return settled;
            }));
            offeringDisable = last;
        } else {
            int ink = 0;
            EXPECT_TRUE(WaitFor([&] {
                menu = x_.FindPopup();
                ink = menu ? FirstItemInk(x_.Screenshot(), *menu) : -1;
                return (ink == offeringDisable) != enables;
            })) << "the panel's menu does not show what the product's menu holds: "
                << ink << " dark pixels where Disable has " << offeringDisable;
            ASSERT_TRUE(menu);
        }
        KeepScreenshot(x_.Screenshot(), std::string("xfce-panel-menu-") + round.pick);
        x_.Click(menu->x + menu->width / 2, menu->y + menu->height * (2 * round.item + 1) / 4);
        EXPECT_TRUE(WaitFor([&] { return layer::ListMenuRecords(installed_->Folder()).empty(); }));
        EXPECT_TRUE(WaitFor([&] { return !x_.FindPopup(); }));
        EXPECT_TRUE(lampIs(round.lampAfter));
        EXPECT_TRUE(WaitFor([&] {
            return EnableValue().find(round.enableAfter) != std::string::npos;
        })) << EnableValue();
    }
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

// A tray that speaks only XEmbed: the icon is a window of ours the tray
// docks, at the tray's height, and a click on it opens the product's menu.
struct XEmbedTray {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const XEmbedTray& tray, std::ostream* out) {
    *out << tray.name;
}

class XEmbedTrayOnScreen : public DesktopPanel, public testing::WithParamInterface<XEmbedTray> {};

TEST_P(XEmbedTrayOnScreen, TheIconIsDockedVisibleAndItsClickOpensTheProductsMenu) {
    const XEmbedTray& tray = GetParam();
    if (!testing_support::Installed(tray.args[0]))
        GTEST_SKIP() << tray.args[0] << " is not installed";
    panel_.emplace(tray.args, PanelEnv());
    ASSERT_TRUE(WaitFor([&] { return x_.SelectionOwner("_NET_SYSTEM_TRAY_S0") != 0; }, kPanelStart))
        << panel_->Output();
    // The controller's own session bus has no watcher (for xfce4-panel: its
    // status-notifier side is absent), so the icon docks in the tray.
    PrivateBus ownBus;
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", ownBus.Address());
    RunningProgram controller(installed_->Program(), {});

    std::optional<XWindowInfo> icon;
    ASSERT_TRUE(WaitFor([&] {
        icon = x_.FindDockedIcon();
        return icon && icon->mapped && icon->width >= 16 && icon->height >= 16 && icon->x >= 0 &&
               icon->y >= 0;
    })) << "the icon was not docked at a size a person sees: "
        << (icon ? std::to_string(icon->width) + "x" + std::to_string(icon->height) + "+" +
                       std::to_string(icon->x) + "+" + std::to_string(icon->y)
                 : "no window");
    // Square, as the tray gives every icon.
    EXPECT_TRUE(WaitFor([&] {
        icon = x_.Info(icon->id);
        return icon && icon->width == icon->height;
    })) << icon->width
        << "x" << icon->height;
    auto lampIs = [&](uint32_t colour) {
        return WaitFor([&] {
            return FindColour(x_.Screenshot(), colour, icon->x, icon->y, icon->x + icon->width,
                              icon->y + icon->height)
                .has_value();
        });
    };
    ASSERT_TRUE(lampIs(kGreen));
    KeepScreenshot(x_.Screenshot(), std::string(tray.name) + "-icon");

    x_.Click(icon->x + icon->width / 2, icon->y + icon->height / 2, kRightButton);
    std::optional<layer::MenuRecord> menu;
    ASSERT_TRUE(WaitFor([&] {
        auto menus = layer::ListMenuRecords(installed_->Folder());
        if (menus.empty())
            return false;
        menu = menus.back();
        return x_.FindPopup().has_value();
    }));
    KeepScreenshot(x_.Screenshot(), std::string(tray.name) + "-menu");
    ASSERT_EQ(menu->items.at(0).text, "Disable");
    const layer::MenuItemBox& r = menu->items[0].rect;
    x_.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_TRUE(lampIs(kRed));
    EXPECT_TRUE(WaitFor([] { return EnableValue().find('0') != std::string::npos; }));
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trays, XEmbedTrayOnScreen,
    testing::Values(XEmbedTray{"trayer",
                               {"trayer", "--edge", "bottom", "--align", "right", "--height", "24",
                                "--widthtype", "request", "--SetDockType", "false"}},
                    XEmbedTray{"xfce4_panel", {"xfce4-panel", "--disable-wm-check"}}),
    [](const testing::TestParamInfo<XEmbedTray>& info) { return std::string(info.param.name); });

}  // namespace
