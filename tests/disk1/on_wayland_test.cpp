// The product on a Wayland desktop: setup.exe and the controller's menu are
// X programs there, shown through the compositor's Xwayland (sway, headless),
// answered by clicks sent through XTest on the Xwayland display and seen in
// the compositor's own screen capture (grim).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/machine/dialog_record.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/serial_attach.h"
#include "platform/win32.h"
#include "tests/support/installed_controller.h"
#include "tests/support/temp_machine.h"
#include "tests/support/wayland_desktop.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WaylandDesktop;
using testing_support::XServer;
using testing_support::XWindowInfo;

constexpr char kTitle[] = "Kestrand 1.0.0.1";
constexpr uint32_t kNavy = 0x800000;        // an active caption, as pictures hold it
constexpr uint32_t kBackground = 0xa56e3a;  // the desktop's own colour (#3a6ea5)

fs::path SetupProgram() {
    return fs::path(KESTRAND_DISK1_DIR) / "setup.exe";
}

std::optional<XWindowInfo> WaitMapped(XServer& x, const std::string& title) {
    std::optional<XWindowInfo> found;
    WaitFor([&] { return (found = x.FindWindow(title)) && found->mapped; },
            std::chrono::seconds(20));
    return found && found->mapped ? found : std::nullopt;
}

template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> Owned(Reply* reply) {
    return {reply, &std::free};
}

// The layer's mapped window without a title (the progress window): the
// compositor's own Xwayland windows are untitled too, but not of our class.
std::optional<XWindowInfo> UntitledWindowOfOurs(XServer& x) {
    xcb_connection_t* c = x.Connection();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto tree = Owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return std::nullopt;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto wmClass = Owned(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
            nullptr));
        if (!wmClass || xcb_get_property_value_length(wmClass.get()) == 0 ||
            std::string(static_cast<const char*>(xcb_get_property_value(wmClass.get()))) !=
                "kestrand")
            continue;
        auto name =
            Owned(xcb_get_property_reply(c,
                                         xcb_get_property(c, 0, children[i], x.Atom("_NET_WM_NAME"),
                                                          x.Atom("UTF8_STRING"), 0, 64),
                                         nullptr));
        if (name && xcb_get_property_value_length(name.get()) > 0)
            continue;
        auto geometry = Owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
        auto attributes = Owned(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (geometry && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return XWindowInfo{children[i],
                               geometry->x,
                               geometry->y,
                               geometry->width,
                               geometry->height,
                               true,
                               attributes->override_redirect != 0};
    }
    return std::nullopt;
}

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

void ClickCentre(XServer& x, int left, int top, int right, int bottom) {
    x.Click((left + right) / 2, (top + bottom) / 2);
}

// The compositor's picture of the screen shows `check` true, within the
// deadline; each capture is kept as NAME.png (in KESTRAND_SHOTS when set).
bool ScreenShows(WaylandDesktop& desktop, const fs::path& folder, const std::string& name,
                 const std::function<bool(const layer::Picture&)>& check) {
    const char* shots = std::getenv("KESTRAND_SHOTS");
    fs::path png = (shots ? fs::path(shots) : folder) / ("wayland-" + name + ".png");
    return WaitFor([&] {
        std::optional<layer::Picture> screen = desktop.Capture(png);
        return screen && check(*screen);
    });
}

bool CaptionShown(const layer::Picture& screen, const XWindowInfo& w) {
    return screen.width > w.x + w.width && screen.At(w.x + w.width / 2, w.y + 5) == kNavy;
}

std::optional<layer::ControlRecord> Control(const fs::path& machine, int id) {
    for (const auto& d : layer::ListDialogRecords(machine)) {
        for (const auto& c : d.controls) {
            if (c.id == id && d.visible)
                return c;
        }
    }
    return std::nullopt;
}

layer::Settings OnDisplay(const XServer& x) {
    layer::Settings settings;
    EXPECT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    return settings;
}

TEST(OnWayland, SetupItsBoxesAndTheMenuAnswerClicksThroughXwayland) {
    WaylandDesktop desktop;
    if (!desktop.Running())
        GTEST_SKIP() << desktop.Why();
    XServer x(desktop.XDisplay());
    ASSERT_TRUE(x.Running()) << "Xwayland " << desktop.XDisplay() << " does not answer";

    {  // A file where the install folder must be: the Fail box, and its OK.
        TempMachine machine(OnDisplay(x));
        fs::create_directories(machine.C("Program Files"));
        std::ofstream(machine.C("Program Files/Pemvo")) << "in the way";
        RunningProgram setup(SetupProgram().string(), {"/s"});
        std::optional<XWindowInfo> box = WaitMapped(x, "Kestrand");
        ASSERT_TRUE(box) << "the box was never mapped";
        std::vector<layer::MsgboxRecord> boxes;
        ASSERT_TRUE(WaitFor([&] {
            boxes = layer::ListMsgboxRecords(machine.Folder());
            return boxes.size() == 1 && boxes[0].placedButtons.size() == 1;
        }));
        EXPECT_TRUE(ScreenShows(desktop, machine.Folder(), "fail-box",
                                [&](const layer::Picture& s) { return CaptionShown(s, *box); }));
        const auto& ok = boxes[0].placedButtons[0].rect;
        ClickCentre(x, ok.left, ok.top, ok.right, ok.bottom);
        EXPECT_EQ(setup.Wait(std::chrono::seconds(20)), 1);
    }

    // The dialog, Yes, the progress window, then the controller's menu. The
    // controller setup.exe starts needs the receiver's port and the driver.
    TempMachine machine(OnDisplay(x));
    ASSERT_TRUE(layer::AttachSerialDevice(machine.Folder(), "COM1", "pty"));
    ASSERT_EQ(RunDesk({"hw", "model", testing_support::kKnownModel}).exitCode, 0);
    RunningProgram setup(SetupProgram().string(), {});
    std::optional<XWindowInfo> dialog = WaitMapped(x, kTitle);
    ASSERT_TRUE(dialog) << "the dialog was never mapped";
    ASSERT_TRUE(WaitFor([&] { return Control(machine.Folder(), IDOK).has_value(); }));
    EXPECT_TRUE(ScreenShows(desktop, machine.Folder(), "dialog",
                            [&](const layer::Picture& s) { return CaptionShown(s, *dialog); }));
    auto yes = Control(machine.Folder(), IDOK)->rect;
    ClickCentre(x, yes.left, yes.top, yes.right, yes.bottom);
    std::optional<XWindowInfo> progress;
    ASSERT_TRUE(WaitFor([&] { return (progress = UntitledWindowOfOurs(x)).has_value(); }))
        << "no progress window on the screen";
    EXPECT_TRUE(ScreenShows(desktop, machine.Folder(), "progress", [&](const layer::Picture& s) {
        // Drawn where the window is, over the desktop's colour.
        return s.width > progress->x + progress->width &&
               s.At(progress->x + progress->width / 2, progress->y + progress->height / 2) !=
                   kBackground;
    }));
    EXPECT_EQ(setup.Wait(std::chrono::seconds(40)), 0);
    ASSERT_TRUE(fs::exists(machine.C("Program Files/Pemvo/Kestrand/kestrand.exe")));

    // setup.exe started the controller; its menu opens at the icon's corner.
    ASSERT_TRUE(WaitFor([] { return TrayIcon() == "131"; }));
    ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
    // The compositor's own Xwayland windows are override-redirect too: the
    // menu is found by its record, and seen on the screen where that says.
    std::vector<layer::MenuRecord> menus;
    ASSERT_TRUE(WaitFor([&] {
        return !(menus = layer::ListMenuRecords(machine.Folder())).empty();
    })) << "no menu was opened";
    const layer::MenuRecord& menu = menus.back();
    EXPECT_TRUE(ScreenShows(desktop, machine.Folder(), "menu", [&](const layer::Picture& s) {
        return s.width > menu.x + menu.width &&
               s.At(menu.x + menu.width / 2, menu.y + menu.height / 2) != kBackground &&
               s.At(menu.x + 1, menu.y + 1) != kBackground;
    }));
    bool clicked = false;
    for (const auto& item : menu.items) {
        if (item.text == "Disable") {
            ClickCentre(x, item.rect.left, item.rect.top, item.rect.right, item.rect.bottom);
            clicked = true;
        }
    }
    ASSERT_TRUE(clicked) << "no Disable in the menu";
    EXPECT_TRUE(WaitFor([] { return TrayIcon() == "132"; }))
        << "the pick did not turn reception off";
    EXPECT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
}

}  // namespace
