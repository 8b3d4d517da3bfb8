// desk tray, desk menu and desk power against a tray program in its own
// process, as a person at the machine would use them.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

// What desk menu and desk tray print when nothing is listed: the header line alone.
const char kNoMenu[] = "# position\tcommand\ttext\tstate\n";
const char kNoTray[] = "# pid\tid\ticon\ttooltip\n";

// desk menu runs as its own process, so callers poll this through WaitFor until the menu appears
// or goes.
bool MenuShows(const std::string& text) {
    return RunDesk({"menu"}).out.find(text) != std::string::npos;
}

TEST(DeskTray, ClickOpensTheMenuAndAPickArrivesAsWmCommand) {
    struct Case {
        const char* family;
        const char* button;
        const char* pick;
        const char* downUp;  // the mouse messages the icon's owner gets
    };
    // The nt case picks by the item's text; the 9x case picks by its command number, 32772, which
    // the listing shows for Disable.
    const Case cases[] = {
        {"nt", "right", "Disable", "tray 13398 516\ntray 13398 517"},
        {"9x", "left", "32772", "tray 13398 513\ntray 13398 514"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Each case gets a fresh machine of the given family; the probe's messages must not differ
        // between the two families.
        TempMachine machine(std::string(c.family) == "9x" ? testing_support::Family9x()
                                                          : testing_support::FamilyNt());
        RunningProgram probe("tray_probe", {});
        auto ready = probe.ReadLine();
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
        // One row for the probe's icon: its pid, icon id 13398, icon 131 and its tooltip.
        EXPECT_EQ(RunDesk({"tray"}).out, std::string(kNoTray) + std::to_string(probe.Pid()) +
                                             "\t13398\t131\tTray Probe 1.0\n");

        auto clicked = RunDesk({"tray", "click", c.button});
        EXPECT_EQ(clicked.exitCode, 0) << clicked.err;
        // The down and up messages arrive as two lines; value_or("") turns a missing line into a
        // mismatch instead of a crash.
        std::string lines = probe.ReadLine().value_or("");
        lines.append("\n").append(probe.ReadLine().value_or(""));
        EXPECT_EQ(lines, c.downUp);
        // The menu opens where the click left the pointer: the tray corner.
        EXPECT_EQ(probe.ReadLine(), "menu at 1012 756");
        ASSERT_TRUE(WaitFor([] { return MenuShows("Cancel"); }));
        EXPECT_EQ(RunDesk({"menu"}).out, std::string(kNoMenu) +
                                             "0\t32772\tDisable\tenabled\n"
                                             "1\t2\tCancel\tenabled\n");

        // Either pick ends the menu with result 1 and then delivers the same WM_COMMAND, 32772.
        auto picked = RunDesk({"menu", "pick", c.pick});
        EXPECT_EQ(picked.exitCode, 0) << picked.err;
        EXPECT_EQ(probe.ReadLine(), "menu closed 1");
        EXPECT_EQ(probe.ReadLine(), "command 32772");
        EXPECT_EQ(RunDesk({"menu"}).out, kNoMenu);

        // A resume broadcast reaches the probe's window, which reports it as "power 7".
        EXPECT_EQ(RunDesk({"power", "resume"}).exitCode, 0);
        EXPECT_EQ(probe.ReadLine(), "power 7");

        // Closing the window by title ends the program, and its tray icon disappears with it.
        EXPECT_EQ(RunDesk({"close", "Tray Probe"}).exitCode, 0);
        EXPECT_EQ(probe.ReadLine(), "close");
        EXPECT_EQ(probe.Wait(), 0);
        EXPECT_EQ(RunDesk({"tray"}).out, kNoTray);
    }
}

TEST(DeskTray, DismissAndCloseWhileTheMenuIsOpen) {
    TempMachine machine;
    RunningProgram probe("tray_probe", {});
    ASSERT_TRUE(probe.ReadLine());
    // With no button named, the click still opens the menu; the later click names the icon by its
    // id instead.
    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return MenuShows("Cancel"); }));
    EXPECT_EQ(RunDesk({"menu", "dismiss"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return !MenuShows("Cancel"); }));

    // Open again; the window's WM_CLOSE ends the menu and then the program.
    ASSERT_EQ(RunDesk({"tray", "click", "13398"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return MenuShows("Cancel"); }));
    EXPECT_EQ(RunDesk({"close", "Tray Probe"}).exitCode, 0);
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(RunDesk({"menu"}).out, kNoMenu);
}

TEST(DeskTray, AKilledOwnerLeavesNothingBehind) {
    TempMachine machine;
    RunningProgram probe("tray_probe", {});
    ASSERT_TRUE(probe.ReadLine());
    ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return MenuShows("Cancel"); }));
    // SIGKILL gives the probe no chance to remove anything, yet the tray, menu and window lists
    // are empty afterwards; acting on them fails with 1.
    ASSERT_EQ(kill(probe.Pid(), SIGKILL), 0);
    EXPECT_EQ(probe.Wait(), -1);
    EXPECT_EQ(RunDesk({"tray"}).out, kNoTray);
    EXPECT_EQ(RunDesk({"menu"}).out, kNoMenu);
    EXPECT_EQ(RunDesk({"windows"}).out, "# handle\tpid\tclass\ttitle\tvisible\n");
    EXPECT_EQ(RunDesk({"tray", "click"}).exitCode, 1);
    EXPECT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 1);
}

TEST(DeskTray, WrongUsage) {
    TempMachine machine;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"tray", "list"},
             {"tray", "click", "middle"},
             {"menu", "pick"},
             {"menu", "choose", "x"},
             {"power"},
             {"power", "suspend"},
         }) {
        // 1 % size keeps a one-word command such as {"power"} from indexing past its end; it shows
        // args[0] twice.
        SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
        EXPECT_EQ(RunDesk(args).exitCode, 2);
    }
    EXPECT_EQ(RunDesk({"power", "resume"}).exitCode, 0);  // no windows: nothing to tell
}

}  // namespace
