// The controller as a whole: the start-up decision in the process itself, and
// kestrand.exe run from its program folder and driven through desk.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "controller/controller_main.h"
#include "controller/controller_state.h"
#include "controller/driver_access.h"
#include "controller/listener_control.h"
#include "controller/serial_link.h"
#include "controller/tests/pty_port.h"
#include "src3/family.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

const char UNINSTALL_KEY[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
const char KNOWN_MODEL[] = "Pellamorra QX417     ";

int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

std::string Desk(const std::vector<std::string>& args) {
    return RunDesk(args).out;
}

// The tray icon's number as desk shows it; empty when there is no icon.
std::string TrayIcon() {
    std::string out = Desk({"tray"});
    size_t line = out.find('\n');
    if (line == std::string::npos || line + 1 >= out.size())
        return "";
    std::string row = out.substr(line + 1);
    size_t first = row.find('\t');
    size_t second = row.find('\t', first + 1);
    size_t third = row.find('\t', second + 1);
    return row.substr(second + 1, third - second - 1);
}

// What the controller's start-up sets up in this process: a driver file and
// a service for it on drive C:, the driver loaded, the window and the tray
// icon.
void OpenControllerParts(const TempMachine& machine) {
    fs::create_directories(machine.C("drv"));
    std::ofstream(machine.C("drv/KESTRAND.sys")) << "driver";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        CreateServiceW(manager, u"KESTRAND", u"KESTRAND", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\drv\\KESTRAND.sys",
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    appInstance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(LoadDriver());
    // The class stays registered for the process after the first time.
    if (!CreateMainWindow())
        mainWindow =
            CreateWindowExA(0, CONTROLLER_WINDOW_NAME, CONTROLLER_WINDOW_NAME, WS_OVERLAPPEDWINDOW,
                            0, 0, 10, 10, nullptr, nullptr, appInstance, nullptr);
    ASSERT_TRUE(IsWindow(mainWindow));
    SetTrayIcon(NIM_ADD, IDI_ENABLED, "Kestrand 1.0.0.1");
}

void CloseControllerParts() {
    SetTrayIcon(NIM_DELETE, 0, nullptr);
    UnloadDriver();
    DestroyWindow(mainWindow);
    mainWindow = nullptr;
}

TEST(StartUp, TheDecisionFollowsTheBlockingBitAndTheUsersChoice) {
    struct Case {
        bool blocked;
        const char* enable;  // nullptr: absent
        bool listens;
        BYTE userChoice;
    } cases[] = {
        {false, nullptr, true, 1}, {false, "1", true, 1}, {false, "0", false, 0},
        {false, "10", true, 1},    {false, "", true, 1},  {true, nullptr, false, 0},
        {true, "1", false, 0},
    };
    for (const Case& c : cases) {
        TempMachine machine;
        SRefreshFamily();
        AttachPtyPort(machine);
        ASSERT_EQ(RunDesk({"hw", "model", KNOWN_MODEL}).exitCode, 0);
        ASSERT_EQ(RunDesk({"hw", "block", c.blocked ? "on" : "off"}).exitCode, 0);
        if (c.enable) {
            ASSERT_EQ(RunDesk({"reg", "set", UNINSTALL_KEY, "Enable", c.enable}).exitCode, 0);
        }
        ASSERT_NO_FATAL_FAILURE(OpenControllerParts(machine));
        modelCode = 0;
        DetectModel();
        listening = 0;
        userEnabled = 0;
        ApplyInitialState();
        EXPECT_EQ(listening != 0, c.listens) << c.blocked << " " << (c.enable ? c.enable : "-");
        EXPECT_EQ(SerialReaderRunning(), c.listens);
        EXPECT_EQ(userEnabled, c.userChoice);
        std::string journal = Desk({"journal", "driver"});
        EXPECT_EQ(Count(journal, "reception on"), c.listens ? 1 : 0);
        EXPECT_EQ(Count(journal, "reception off"), c.listens ? 0 : 1);
        EXPECT_EQ(TrayIcon(), c.listens ? "131" : "132");
        StopListening();
        CloseControllerParts();
    }
    SRefreshFamily();
}

// Enable and Disable in a row, KESTRAND_TOGGLE_CYCLES times (50 in CI; 1000
// by hand): nothing leaks, and every start request is paired with a stop.
TEST(Listener, EnableAndDisableInARowLeakNothing) {
    const char* text = std::getenv("KESTRAND_TOGGLE_CYCLES");
    const int cycles = text ? std::atoi(text) : 50;
    TempMachine machine;
    SRefreshFamily();
    AttachPtyPort(machine);
    ASSERT_NO_FATAL_FAILURE(OpenControllerParts(machine));
    listening = 0;
    OnEnableCommand();
    OnDisableCommand();
    size_t fds = testing_support::CountEntries("/proc/self/fd");
    size_t threads = testing_support::CountEntries("/proc/self/task");
    for (int i = 0; i < cycles; ++i) {
        OnEnableCommand();
        ASSERT_TRUE(SerialReaderRunning());
        OnDisableCommand();
        ASSERT_FALSE(SerialReaderRunning());
    }
    EXPECT_EQ(testing_support::CountEntries("/proc/self/fd"), fds);
    EXPECT_TRUE(
        WaitFor([&] { return testing_support::CountEntries("/proc/self/task") <= threads; }));
    std::string journal = Desk({"journal", "driver"});
    EXPECT_EQ(Count(journal, "reception on"), cycles + 1);
    EXPECT_EQ(Count(journal, "reception off"), cycles + 1);
    std::printf("%d enable/disable cycles: %zu descriptors, %zu threads before and after\n", cycles,
                fds, threads);
    CloseControllerParts();
    SRefreshFamily();
}

// A machine with the remote on a pseudo-terminal, the known model, and the
// product's files in its program folder, as the installer leaves them.
class InstalledController {
  public:
    InstalledController() {
        AttachPtyPort(machine_);
        folder_ = machine_.C("Program Files/Pemvo/Kestrand");
        fs::create_directories(folder_);
        for (const auto& entry : fs::directory_iterator(KESTRAND_SOURCE_DIR "/package"))
            fs::copy_file(entry.path(), folder_ / entry.path().filename());
        fs::copy_file(testing_support::BinPath("kestrand.exe"), folder_ / "kestrand.exe");
        RunDesk({"reg", "set", UNINSTALL_KEY, "DisplayName", "Kestrand"});
        RunDesk({"hw", "model", KNOWN_MODEL});
    }
    std::string Program() const { return (folder_ / "kestrand.exe").string(); }
    const fs::path& Folder() const { return folder_; }

  private:
    TempMachine machine_;
    fs::path folder_;
};

bool TrayShows(const std::string& icon) {
    return WaitFor([&] { return TrayIcon() == icon; });
}

TEST(Controller, ASessionDrivenThroughDeskAlone) {
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    EXPECT_NE(Desk({"tray"}).find("Kestrand 1.0.0.1"), std::string::npos);

    ASSERT_EQ(RunDesk({"remote", "up"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageUp") == 2; }));

    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Disable") != std::string::npos; }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("132"));
    EXPECT_EQ(Count(Desk({"journal", "driver"}), "reception off"), 1);
    EXPECT_NE(Desk({"reg", "get", UNINSTALL_KEY, "Enable"}).find('0'), std::string::npos);

    ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Enable") != std::string::npos; }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Enable"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "down"}).err.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageDown") == 2; }));

    // A second controller loads the driver, finds the first and leaves.
    RunningProgram second(installed.Program(), {});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(Desk({"msgbox"}).find("\n") == Desk({"msgbox"}).rfind("\n"));

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_EQ(TrayIcon(), "");
    std::string journal = Desk({"journal", "driver"});
    EXPECT_EQ(Count(journal, "reception on"), Count(journal, "reception off"));
    EXPECT_NE(Desk({"journal", "service"}).find("DeleteService"), std::string::npos);
}

TEST(Controller, ResumeCancelAndABlockedClick) {
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    // Resume while listening: one more start request.
    ASSERT_EQ(RunDesk({"power", "resume"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "driver"}), "reception on") == 2; }));

    // Cancel changes nothing and writes nothing.
    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Cancel") != std::string::npos; }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Cancel"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"menu"}), "\n") <= 1; }));
    EXPECT_EQ(TrayIcon(), "131");
    EXPECT_NE(RunDesk({"reg", "get", UNINSTALL_KEY, "Enable"}).exitCode, 0);

    // While the hardware blocks reception a click shows no menu, and resume
    // sends nothing without a reader. Once the block clears, the poll starts
    // listening again; by then the click and the resume have long been
    // handled, in the order they came.
    ASSERT_EQ(RunDesk({"hw", "block", "on"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("132"));
    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_EQ(RunDesk({"power", "resume"}).exitCode, 0);
    ASSERT_EQ(RunDesk({"hw", "block", "off"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "driver"}), "reception on") == 3; }));
    EXPECT_EQ(Count(Desk({"menu"}), "\n"), 1);  // the header only
    EXPECT_TRUE(TrayShows("131"));

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

TEST(Controller, SigtermStopsItCleanly) {
    InstalledController installed;
    RunningProgram controller(installed.Program(), {"/v"});
    ASSERT_TRUE(TrayShows("131"));
    EXPECT_NE(Desk({"windows"}).find("\tyes"), std::string::npos);  // /v shows the window
    kill(controller.Pid(), SIGTERM);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_EQ(TrayIcon(), "");
}

TEST(Controller, WithoutProjTxtItSaysSoAndEnds) {
    InstalledController installed;
    fs::remove(installed.Folder() / "proj.txt");
    RunningProgram controller(installed.Program(), {});
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_NE(Desk({"journal", "msgbox"}).find("Lauch Fail because can not open proj.txt."),
              std::string::npos);
}

}  // namespace
