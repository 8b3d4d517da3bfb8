// setup.exe on a machine with a display (display=x11): its dialog and boxes
// are X windows on a private Xvfb, answered by a person's pointer and keys
// sent through XTest, and by a window manager's close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/png_writer.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::KeepScreenshot;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

constexpr char kTitle[] = "Kestrand 1.0.0.1";
constexpr uint32_t kXkEscape = 0xff1b;
constexpr uint32_t kXkReturn = 0xff0d;
constexpr uint32_t kNavy = 0x800000;  // an active caption, as pictures hold it

layer::Settings OnDisplay(const XServer& x) {
    layer::Settings settings;
    EXPECT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    return settings;
}

fs::path SetupProgram() {
    return fs::path(KESTRAND_DISK1_DIR) / "setup.exe";
}

std::optional<XWindowInfo> WaitMapped(XServer& x, const std::string& title) {
    std::optional<XWindowInfo> found;
    WaitFor(
        [&] {
            found = x.FindWindow(title);
            return found && found->mapped;
        },
        std::chrono::seconds(20));
    return found && found->mapped ? found : std::nullopt;
}

// The dialog's control with this id, from its record (screen = root here).
std::optional<layer::ControlRecord> Control(const fs::path& machine, int id) {
    for (const auto& d : layer::ListDialogRecords(machine)) {
        for (const auto& c : d.controls) {
            if (c.id == id && d.visible)
                return c;
        }
    }
    return std::nullopt;
}

void ClickCentre(XServer& x, const layer::RecordRect& r) {
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

struct Answer {
    const char* name;
    bool installs;
    std::function<void(XServer&, const XWindowInfo&, const fs::path&)> act;
};

void PrintTo(const Answer& a, std::ostream* out) {
    *out << a.name;
}

class SetupOnDisplay : public testing::TestWithParam<Answer> {};

TEST_P(SetupOnDisplay, ThePersonAnswersTheDialogOnTheScreen) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    TempMachine machine(OnDisplay(x));
    RunningProgram setup(SetupProgram().string(), {});
    ASSERT_TRUE(setup.Started());
    std::optional<XWindowInfo> dialog = WaitMapped(x, kTitle);
    ASSERT_TRUE(dialog) << "the dialog was never mapped";
    // It wears the frame the layer draws: an active caption on the screen.
    ASSERT_TRUE(WaitFor([&] {
        layer::Picture screen = x.Screenshot();
        return screen.width > dialog->x + 40 &&
               screen.At(dialog->x + dialog->width / 2, dialog->y + 5) == kNavy;
    }));
    KeepScreenshot(x.Screenshot(), std::string("setup-") + GetParam().name);
    // The buttons are published once the dialog has settled.
    ASSERT_TRUE(WaitFor([&] { return Control(machine.Folder(), IDOK).has_value(); }));
    GetParam().act(x, *dialog, machine.Folder());
    EXPECT_EQ(setup.Wait(std::chrono::seconds(40)), 0);
    EXPECT_EQ(fs::exists(machine.C("Program Files/Pemvo/Kestrand/kestrand.exe")),
              GetParam().installs);
    // Everything it showed has gone from the screen.
    for (const char* title : {kTitle, ""}) {
        auto after = x.FindWindow(title);
        EXPECT_FALSE(after && after->mapped) << "still mapped: '" << title << "'";
    }
}

const Answer kAnswers[] = {
    {"Yes", true,
     [](XServer& x, const XWindowInfo&, const fs::path& m) {
         ClickCentre(x, Control(m, IDOK)->rect);
         // The untitled progress window is on the screen while the files
         // are copied, and the second after.
         EXPECT_TRUE(WaitMapped(x, "")) << "no progress window on the screen";
     }},
    {"No", false,
     [](XServer& x, const XWindowInfo&, const fs::path& m) {
         ClickCentre(x, Control(m, IDCANCEL)->rect);
     }},
    {"Enter", true,
     [](XServer& x, const XWindowInfo& w, const fs::path&) {
         x.Focus(w.id);
         x.Key(kXkReturn);
     }},
    {"Esc", false,
     [](XServer& x, const XWindowInfo& w, const fs::path&) {
         x.Focus(w.id);
         x.Key(kXkEscape);
     }},
    {"CloseBox", false,
     // The close box sits at the right of the caption: 3-pixel frame, 2
     // pixels from the edge, 16×14.
     [](XServer& x, const XWindowInfo& w, const fs::path&) {
         x.Click(w.x + w.width - 3 - 2 - 8, w.y + 3 + 8);
     }},
    {"WindowManagersClose", false,
     [](XServer& x, const XWindowInfo& w, const fs::path&) { x.SendDeleteWindow(w.id); }},
};

INSTANTIATE_TEST_SUITE_P(Answers, SetupOnDisplay, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Answer>& info) {
                             return std::string(info.param.name);
                         });

// Without a window manager the layer moves the window itself: the dialog's
// place in the layer follows, so a click at the new place still lands.
TEST(SetupOnDisplayDrag, TheCaptionDragsTheDialog) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    TempMachine machine(OnDisplay(x));
    RunningProgram setup(SetupProgram().string(), {});
    std::optional<XWindowInfo> dialog = WaitMapped(x, kTitle);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitFor([&] { return Control(machine.Folder(), IDCANCEL).has_value(); }));
    layer::RecordRect before = Control(machine.Folder(), IDCANCEL)->rect;
    x.MoveTo(dialog->x + 100, dialog->y + 8);
    x.Press();
    x.MoveTo(dialog->x + 130, dialog->y + 28);
    x.MoveTo(dialog->x + 150, dialog->y + 38);
    x.Release();
    EXPECT_TRUE(WaitFor([&] {
        auto moved = x.FindWindow(kTitle);
        return moved && moved->x == dialog->x + 50 && moved->y == dialog->y + 30;
    }));
    // The controls' places follow at the dialog's next paint.
    std::optional<layer::ControlRecord> no;
    EXPECT_TRUE(WaitFor([&] {
        no = Control(machine.Folder(), IDCANCEL);
        return no && no->rect.left == before.left + 50 && no->rect.top == before.top + 30;
    })) << "before "
        << before.Text() << " now " << (no ? no->rect.Text() : "none");
    ASSERT_TRUE(no);
    ClickCentre(x, no->rect);
    EXPECT_EQ(setup.Wait(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(fs::exists(machine.C("Program Files/Pemvo/Kestrand")));
}

TEST(SetupOnDisplayFailure, TheFailBoxWaitsForThePersonsClick) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    TempMachine machine(OnDisplay(x));
    // A file where the install folder must be.
    fs::create_directories(machine.C("Program Files"));
    std::ofstream(machine.C("Program Files/Pemvo")) << "in the way";
    RunningProgram setup(SetupProgram().string(), {"/s"});
    std::optional<XWindowInfo> box = WaitMapped(x, "Kestrand");
    ASSERT_TRUE(box) << "the box was never mapped";
    KeepScreenshot(x.Screenshot(), "setup-fail");
    // Even with msgbox=auto, a box on a display waits for its person.
    EXPECT_FALSE(setup.Wait(std::chrono::milliseconds(300)));
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].placedButtons.size(), 1u);
    ClickCentre(x, boxes[0].placedButtons[0].rect);
    EXPECT_EQ(setup.Wait(std::chrono::seconds(20)), 1);
    auto after = x.FindWindow("Kestrand");
    EXPECT_FALSE(after && after->mapped);
}

}  // namespace
