// kestrand.exe on a machine with a display (display=x11): a click on its
// tray icon opens the menu as an X window on a private Xvfb, at the pointer
// the click moved there, and the person answers it with pointer and keys
// sent through XTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine/machine_settings.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/png_writer.h"
#include "tests/support/installed_controller.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::KeepScreenshot;
using testing_support::kUninstallKey;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

constexpr uint32_t kXkEscape = 0xff1b, kXkReturn = 0xff0d, kXkDown = 0xff54;
constexpr uint32_t kHighlight = 0x800000;  // the selection's navy, as pictures hold it

layer::Settings OnDisplay(const XServer& x) {
    layer::Settings settings = testing_support::FamilyNt();
    EXPECT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    return settings;
}

// The machine the installer leaves, on the test's display.
class InstalledOnDisplay : public testing_support::InstalledController {
  public:
    explicit InstalledOnDisplay(const XServer& x) : InstalledController(OnDisplay(x)) {
        EXPECT_TRUE(Ready()) << Why();
    }
};

// The tray icon's number as desk shows it; empty when there is none.
std::string TrayIcon() {
    std::string out = RunDesk({"tray"}).out;
    size_t line = out.find('\n');
    if (line == std::string::npos || line + 1 >= out.size())
        return "";
    std::string row = out.substr(line + 1);
    size_t first = row.find('\t');
    size_t second = row.find('\t', first + 1);
    return row.substr(second + 1, row.find('\t', second + 1) - second - 1);
}

bool TrayShows(const std::string& icon) {
    return WaitFor([&] { return TrayIcon() == icon; });
}

std::string EnableValue() {
    return RunDesk({"reg", "get", kUninstallKey, "Enable"}).out;
}

std::optional<layer::MenuRecord> OpenMenu(const fs::path& machine) {
    auto menus = layer::ListMenuRecords(machine);
    return menus.empty() ? std::nullopt : std::optional<layer::MenuRecord>(menus.back());
}

int ItemNamed(const layer::MenuRecord& menu, const std::string& text) {
    for (size_t i = 0; i < menu.items.size(); ++i) {
        if (menu.items[i].text == text)
            return static_cast<int>(i);
    }
    return -1;
}

void ClickItem(XServer& x, const layer::MenuRecord& menu, const std::string& text) {
    int i = ItemNamed(menu, text);
    ASSERT_GE(i, 0) << text;
    const layer::MenuItemBox& r = menu.items[i].rect;
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

struct Answer {
    const char* name;
    bool disables;  // the pick turns reception off
    std::function<void(XServer&, const layer::MenuRecord&, const fs::path& machine)> act;
};

void PrintTo(const Answer& a, std::ostream* out) {
    *out << a.name;
}

class TrayMenuOnDisplay : public testing::TestWithParam<Answer> {};

TEST_P(TrayMenuOnDisplay, ThePersonAnswersTheMenuOnTheScreen) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    InstalledOnDisplay installed(x);
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));

    ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
    // The click moved the person's pointer to the icon in the screen's corner.
    int px = 0, py = 0;
    ASSERT_TRUE(x.Pointer(&px, &py));
    EXPECT_EQ(px, 1024 - 12);
    EXPECT_EQ(py, 768 - 12);
    std::optional<XWindowInfo> popup;
    ASSERT_TRUE(WaitFor([&] { return (popup = x.FindPopup()).has_value(); }))
        << "no menu was mapped";
    std::optional<layer::MenuRecord> menu;
    ASSERT_TRUE(WaitFor([&] { return (menu = OpenMenu(installed.Folder())).has_value(); }));
    // Opened at the pointer, turned up and to the left to stay on the screen,
    // where its record says, with no window manager in between.
    EXPECT_TRUE(popup->overrideRedirect);
    EXPECT_EQ(popup->x + popup->width, px);
    EXPECT_EQ(popup->y + popup->height, py);
    EXPECT_EQ(popup->x, menu->x);
    EXPECT_EQ(popup->y, menu->y);
    EXPECT_EQ(popup->width, menu->width);
    EXPECT_EQ(popup->height, menu->height);

    // The menu holds pointer and keyboard once another grab fails.
    ASSERT_TRUE(WaitFor([&] {
        bool mine = x.GrabPointer();
        if (mine)
            x.UngrabPointer();
        return !mine;
    }));
    GetParam().act(x, *menu, installed.Folder());
    ASSERT_TRUE(WaitFor([&] { return !OpenMenu(installed.Folder()) && !x.FindPopup(); }))
        << "the menu stayed open";
    if (GetParam().disables) {
        EXPECT_TRUE(TrayShows("132"));
        EXPECT_TRUE(WaitFor([] { return EnableValue().find('0') != std::string::npos; }));
    } else {
        EXPECT_EQ(TrayIcon(), "131");
        EXPECT_NE(RunDesk({"reg", "get", kUninstallKey, "Enable"}).exitCode, 0);
    }

    // The grabs went with the menu: the next click opens it again, and desk
    // answers it beside the screen.
    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return x.FindPopup().has_value(); }));
    ASSERT_EQ(RunDesk({"menu", "dismiss"}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return !x.FindPopup(); }));

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

const Answer kAnswers[] = {
    {"PickDisable", true,
     [](XServer& x, const layer::MenuRecord& menu, const fs::path& machine) {
         // The pointer over an item highlights it, on the screen as in the
         // record; the screenshot shows it.
         int disable = ItemNamed(menu, "Disable");
         ASSERT_GE(disable, 0);
         const layer::MenuItemBox& r = menu.items[disable].rect;
         x.MoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
         ASSERT_TRUE(WaitFor([&] { return x.Screenshot().At(r.left, r.top) == kHighlight; }))
             << "the item under the pointer was not highlighted";
         EXPECT_EQ(OpenMenu(machine).value_or(layer::MenuRecord{}).highlighted, disable);
         KeepScreenshot(x.Screenshot(), "tray-menu-on-display");
         ClickItem(x, menu, "Disable");
     }},
    {"PickCancel", false,
     [](XServer& x, const layer::MenuRecord& menu, const fs::path&) {
         ClickItem(x, menu, "Cancel");
     }},
    {"ClickOutside", false,
     [](XServer& x, const layer::MenuRecord& menu, const fs::path&) {
         x.Click(menu.x / 2, menu.y / 2);
     }},
    {"ClickOnTheFrame", false,
     // Inside the menu but on no item: the menu stays open and still takes
     // keys after it; then Esc.
     [](XServer& x, const layer::MenuRecord& menu, const fs::path& machine) {
         x.Click(menu.x + 1, menu.y + 1);
         x.Key(kXkDown);
         EXPECT_TRUE(WaitFor([&] {
             auto open = OpenMenu(machine);
             return open && open->highlighted == 0;
         }));
         x.Key(kXkEscape);
     }},
    {"Esc", false, [](XServer& x, const layer::MenuRecord&, const fs::path&) { x.Key(kXkEscape); }},
    {"DownAndEnter", true,
     [](XServer& x, const layer::MenuRecord&, const fs::path&) {
         x.Key(kXkDown);  // the first item: Disable
         x.Key(kXkReturn);
     }},
};

INSTANTIATE_TEST_SUITE_P(Answers, TrayMenuOnDisplay, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Answer>& info) {
                             return std::string(info.param.name);
                         });

// Another client keeps the pointer: the menu waits a moment for it, opens
// without it and says so, and desk still answers it.
TEST(TrayMenuOnDisplayGrab, APointerHeldElsewhereLeavesTheMenuToDesk) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    InstalledOnDisplay installed(x);
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_TRUE(x.GrabPointer());
    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return x.FindPopup().has_value(); }));
    EXPECT_TRUE(WaitFor([] {
        return RunDesk({"journal", "display"}).out.find("menu grab refused") != std::string::npos;
    }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 0);
    EXPECT_TRUE(TrayShows("132"));
    EXPECT_TRUE(WaitFor([&] { return !x.FindPopup(); }));
    x.UngrabPointer();
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

}  // namespace
