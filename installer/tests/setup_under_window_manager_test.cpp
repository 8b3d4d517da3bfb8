// setup.exe under a real window manager, openbox from Debian, on a private
// Xvfb: its dialog managed as a person's desktop manages it (framed, in the
// task list with its title and icon, focused), moved by its caption through
// the window manager, closed by the window manager's close, answered with
// Tab and Space, and its progress window above it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine/dialog_record.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/desktop_program.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DesktopProgram;
using testing_support::KeepScreenshot;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

constexpr char kTitle[] = "Kestrand 1.0.0.1";
constexpr uint32_t kXkTab = 0xff09, kXkSpace = 0x0020;

fs::path SetupProgram() {
    return fs::path(KESTRAND_DISK1_DIR) / "setup.exe";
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

bool Holds(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

struct Answer {
    const char* name;
    bool installs;
    std::function<void(XServer&, const XWindowInfo& dialog, const fs::path& machine)> act;
};

void PrintTo(const Answer& a, std::ostream* out) {
    *out << a.name;
}

class SetupUnderWindowManager : public testing::TestWithParam<Answer> {};

TEST_P(SetupUnderWindowManager, TheDialogIsManagedAndAnsweredAsAPersonDoes) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    if (!testing_support::Installed("openbox"))
        GTEST_SKIP() << "openbox is not installed";
    DesktopProgram openbox({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
    ASSERT_TRUE(WaitFor([&] {
        return !x.Property32(x.Root(), "_NET_SUPPORTING_WM_CHECK").empty();
    })) << openbox.Output();

    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    TempMachine machine(settings);
    RunningProgram setup(SetupProgram().string(), {});
    ASSERT_TRUE(setup.Started());
    std::optional<XWindowInfo> dialog;
    ASSERT_TRUE(WaitFor(
        [&] {
            dialog = x.FindWindow(kTitle);
            return dialog && dialog->mapped;
        },
        std::chrono::seconds(20)))
        << "the dialog was never mapped";

    // Managed: in the task list, focused, with its title and its icon.
    EXPECT_TRUE(
        WaitFor([&] { return Holds(x.Property32(x.Root(), "_NET_CLIENT_LIST"), dialog->id); }));
    EXPECT_TRUE(WaitFor([&] {
        return x.Property32(x.Root(), "_NET_ACTIVE_WINDOW") == std::vector<uint32_t>{dialog->id};
    }));
    EXPECT_EQ(x.TextProperty(dialog->id, "_NET_WM_NAME"), kTitle);
    std::vector<uint32_t> icon = x.Property32(dialog->id, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u);
    EXPECT_GE(icon[0], 16u);
    EXPECT_GE(icon.size(), 2u + icon[0] * icon[1]);
    // Modal over nothing: no owner, and no modal state for the window
    // manager to hold it over every other window.
    EXPECT_TRUE(x.Property32(dialog->id, "WM_TRANSIENT_FOR").empty());
    EXPECT_FALSE(Holds(x.Property32(dialog->id, "_NET_WM_STATE"), x.Atom("_NET_WM_STATE_MODAL")));
    ASSERT_TRUE(WaitFor([&] { return Control(machine.Folder(), IDOK).has_value(); }));
    KeepScreenshot(x.Screenshot(), std::string("openbox-setup-") + GetParam().name);

    GetParam().act(x, *dialog, machine.Folder());
    EXPECT_EQ(setup.Wait(std::chrono::seconds(40)), 0);
    EXPECT_EQ(fs::exists(machine.C("Program Files/Pemvo/Kestrand/kestrand.exe")),
              GetParam().installs);
    // Everything it showed has left the task list.
    EXPECT_TRUE(WaitFor([&] { return x.Property32(x.Root(), "_NET_CLIENT_LIST").empty(); }));
}

void ClickCentre(XServer& x, const layer::RecordRect& r) {
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

const Answer kAnswers[] = {
    {"YesThenProgressAboveTheDialog", true,
     [](XServer& x, const XWindowInfo& dialog, const fs::path& m) {
         ClickCentre(x, Control(m, IDOK)->rect);
         // The progress window: the client listed after the dialog, above it.
         EXPECT_TRUE(WaitFor([&] {
             std::vector<uint32_t> stacking = x.Property32(x.Root(), "_NET_CLIENT_LIST_STACKING");
             auto at = std::find(stacking.begin(), stacking.end(), dialog.id);
             if (at == stacking.end() || at + 1 == stacking.end())
                 return false;
             auto progress = x.Info(stacking.back());
             return progress && progress->mapped;
         })) << "no progress window above the dialog";
         KeepScreenshot(x.Screenshot(), "openbox-setup-progress");
     }},
    {"TabToNoThenSpace", false,
     [](XServer& x, const XWindowInfo&, const fs::path&) {
         x.Key(kXkTab);
         x.Key(kXkSpace);
     }},
    {"SpaceOnYes", true, [](XServer& x, const XWindowInfo&, const fs::path&) { x.Key(kXkSpace); }},
    {"WindowManagersClose", false,
     [](XServer& x, const XWindowInfo& dialog, const fs::path&) {
         // What a task list or a frame's close button asks of the manager,
         // which then sends WM_DELETE_WINDOW.
         xcb_client_message_event_t m{};
         m.response_type = XCB_CLIENT_MESSAGE;
         m.format = 32;
         m.window = dialog.id;
         m.type = x.Atom("_NET_CLOSE_WINDOW");
         m.data.data32[1] = 2;  // from a pager or task list
         xcb_send_event(x.Connection(), 0, x.Root(),
                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                        reinterpret_cast<const char*>(&m));
         xcb_flush(x.Connection());
     }},
    {"CaptionDragThenNo", false,
     [](XServer& x, const XWindowInfo& dialog, const fs::path& m) {
         layer::RecordRect before = Control(m, IDCANCEL)->rect;
         x.MoveTo(dialog.x + 100, dialog.y + 8);
         x.Press();
         for (int step = 1; step <= 5; ++step)
             x.MoveTo(dialog.x + 100 + 10 * step, dialog.y + 8 + 6 * step);
         // The window manager follows the pointer once it holds the move.
         EXPECT_TRUE(WaitFor([&] {
             auto moved = x.FindWindow(kTitle);
             x.MoveTo(dialog.x + 150, dialog.y + 38);
             return moved && moved->x == dialog.x + 50 && moved->y == dialog.y + 30;
         })) << "the window manager did not move the dialog";
         x.Release();
         std::optional<layer::ControlRecord> no;
         EXPECT_TRUE(WaitFor([&] {
             no = Control(m, IDCANCEL);
             return no && no->rect.left == before.left + 50 && no->rect.top == before.top + 30;
         })) << "the dialog's controls did not follow";
         KeepScreenshot(x.Screenshot(), "openbox-setup-moved");
         ClickCentre(x, no ? no->rect : before);
     }},
};

INSTANTIATE_TEST_SUITE_P(Answers, SetupUnderWindowManager, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Answer>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
