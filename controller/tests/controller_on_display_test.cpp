// kestrand.exe on a machine with a display (display=x11) when the person logs
// out: the X server ends under it, and it must close through its own path, as
// a close request gives it, and leave the port and the driver as it found
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/machine/machine_settings.h"
#include "platform/machine/tray_record.h"
#include "tests/support/installed_controller.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::WaitFor;
using testing_support::XServer;

int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// The icon of the one live tray record; empty without one.
std::string TrayIconOf(const fs::path& machine, int pid) {
    for (const auto& icon : layer::ListTrayRecords(machine)) {
        if (icon.owner.pid == pid)
            return std::to_string(icon.icon);
    }
    return "";
}

// Hidden, as it runs at log-on, and with its window shown on the screen (/v).
class ControllerOnDisplay : public testing::TestWithParam<const char*> {};

TEST_P(ControllerOnDisplay, ALogOutClosesItThroughItsOwnPathAndFreesThePort) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    layer::Settings settings = testing_support::FamilyNt();
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    testing_support::InstalledController machine(settings);
    ASSERT_TRUE(machine.Ready()) << machine.Why();
    const std::string program = machine.Program();

    const bool shown = *GetParam() != '\0';
    RunningProgram controller(
        program, shown ? std::vector<std::string>{GetParam()} : std::vector<std::string>{});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(WaitFor([&] { return TrayIconOf(machine.Folder(), controller.Pid()) == "131"; }));
    if (shown) {
        ASSERT_TRUE(WaitFor([&] {
            auto window = x.FindWindow("Kestrand Control");
            return window && window->mapped;
        }));
    }
    // Its hidden window connected it to the display, as any client of the
    // session is.
    EXPECT_EQ(RunDesk({"journal", "display"}).out.find("unavailable"), std::string::npos);

    x.Kill();
    // Ends by itself well within the deadline: no spin on the dead
    // connection, no wait for an answer that never comes.
    std::optional<int> code = controller.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << "the controller did not end after the log-out";
    EXPECT_EQ(*code, 0);
    // Its own shutdown ran, as `desk close` gives it: the window destroyed
    // after the loss, reception switched off as often as on, the driver's
    // service stopped, and its icon gone with it.
    std::string journal = RunDesk({"journal"}).out;
    size_t lost = journal.find("display\tlost");
    ASSERT_NE(lost, std::string::npos) << journal;
    EXPECT_NE(journal.find("window\tdestroy\t", lost), std::string::npos) << journal;
    EXPECT_TRUE(layer::ListTrayRecords(machine.Folder()).empty());
    std::string driver = RunDesk({"journal", "driver"}).out;
    EXPECT_GE(Count(driver, "reception on"), 1);
    EXPECT_EQ(Count(driver, "reception on"), Count(driver, "reception off"));
    EXPECT_NE(RunDesk({"journal", "service"}).out.find("ControlService"), std::string::npos);

    // COM1 is free: the next controller (on the now display-less session)
    // opens it and listens, with no word about the port.
    RunningProgram next(program, {});
    ASSERT_TRUE(WaitFor([&] { return TrayIconOf(machine.Folder(), next.Pid()) == "131"; }));
    ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "up"}).err.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Count(RunDesk({"keys"}).out, "PageUp") == 2; }));
    EXPECT_EQ(RunDesk({"journal", "msgbox"}).out.find("The COM port can not be opened!"),
              std::string::npos);
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(next.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(HiddenAndShown, ControllerOnDisplay, testing::Values("", "/v"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "Shown" : "Hidden");
                         });

}  // namespace
