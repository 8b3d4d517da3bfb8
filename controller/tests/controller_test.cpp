// The controller as a whole: the start-up decision in the process itself, and
// kestrand.exe run from its program folder and driven through desk.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "controller/controller_main.h"
#include "controller/controller_state.h"
#include "controller/driver_access.h"
#include "controller/listener_control.h"
#include "controller/serial_link.h"
#include "controller/tests/pty_port.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/test_seams.h"
#include "platform/machine/tray_record.h"
#include "src3/family.h"
#include "src3/product_names.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

const char DESK_UNINSTALL_KEY[] =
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
    // The window's WM_DESTROY posted the quit message, as in the program; left
    // on this thread's queue it would close every popup menu opened later.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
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
            ASSERT_EQ(RunDesk({"reg", "set", DESK_UNINSTALL_KEY, "Enable", c.enable}).exitCode, 0);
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

// The poll's rows: while the user has chosen Enable the listener follows the
// blocking bit; with Disable chosen, or on a model that is not recognised,
// a tick changes nothing.
TEST(Listener, ThePollFollowsTheBlockingBitWhileEnabled) {
    struct Case {
        const char* name;
        BYTE userChoice;
        bool listeningBefore;
        bool knownModel;
        bool blocked;
        bool listensAfter;
        int starts;  // driver requests the tick sends
        int stops;
    } cases[] = {
        {"enabled, listening, bit set", 1, true, true, true, false, 0, 1},
        {"enabled, listening, bit clear", 1, true, true, false, true, 0, 0},
        {"enabled, stopped, bit clear", 1, false, true, false, true, 1, 0},
        {"enabled, stopped, bit set", 1, false, true, true, false, 0, 0},
        {"enabled, other model, bit set", 1, true, false, true, true, 0, 0},
        {"disabled, stopped, bit clear", 0, false, true, false, false, 0, 0},
        {"disabled, stopped, bit set", 0, false, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        SRefreshFamily();
        AttachPtyPort(machine);
        ASSERT_EQ(RunDesk({"hw", "model", c.knownModel ? KNOWN_MODEL : "Other model"}).exitCode, 0);
        ASSERT_NO_FATAL_FAILURE(OpenControllerParts(machine));
        modelCode = 0;
        DetectModel();
        if (c.listeningBefore) {
            listening = 0;
            StartListening();
        } else {
            listening = 1;
            StopListening();
        }
        ASSERT_EQ(RunDesk({"hw", "block", c.blocked ? "on" : "off"}).exitCode, 0);
        std::string before = Desk({"journal", "driver"});
        userEnabled = c.userChoice;
        OnTimerTick();
        std::string after = Desk({"journal", "driver"});
        EXPECT_EQ(listening != 0, c.listensAfter);
        EXPECT_EQ(SerialReaderRunning(), c.listensAfter);
        EXPECT_EQ(Count(after, "reception on") - Count(before, "reception on"), c.starts);
        EXPECT_EQ(Count(after, "reception off") - Count(before, "reception off"), c.stops);
        EXPECT_EQ(TrayIcon(), c.listensAfter ? "131" : "132");
        StopListening();
        CloseControllerParts();
    }
    userEnabled = 0;
    SRefreshFamily();
}

// Sends the tray icon's notice to the window as the shell does and returns
// the first item of the menu it opened (nothing when none opened), dismissing
// the menu from desk as a person would.
std::optional<layer::MenuItemRecord> MenuFromTrayNotice(const TempMachine& machine, WPARAM iconId,
                                                        LPARAM mouse) {
    std::atomic<bool> returned{false};
    std::optional<layer::MenuItemRecord> firstItem;
    std::thread person([&] {
        std::vector<layer::MenuRecord> menus;
        WaitFor(
            [&] {
                menus = layer::ListMenuRecords(machine.Folder());
                return returned || !menus.empty();
            },
            std::chrono::seconds(30));
        if (menus.empty() || menus[0].items.empty())
            return;
        firstItem = menus[0].items[0];
        RunDesk({"menu", "dismiss"});
    });
    EXPECT_EQ(SendMessageA(mainWindow, WM_TRAYNOTIFY, iconId, mouse), 0);
    returned = true;
    person.join();
    return firstItem;
}

// Of the mouse notices on the tray icon only the release of the left or the
// right button opens the menu; moves, presses, double clicks, the middle
// button, another icon's notice and any click while the hardware blocks
// reception show nothing.
TEST(Tray, OnlyAButtonReleaseOverTheIconOpensTheMenu) {
    // The middle button's notices, which the layer's shell never names.
    constexpr LPARAM kMiddleDown = 0x0207, kMiddleUp = 0x0208, kMiddleDouble = 0x0209;
    struct Case {
        const char* name;
        WPARAM iconId;
        LPARAM mouse;
        bool blocked;
        bool listens;
        const char* firstItem;  // nullptr: no menu
    } cases[] = {
        {"move", TRAY_ICON_ID, WM_MOUSEMOVE, false, true, nullptr},
        {"left down", TRAY_ICON_ID, WM_LBUTTONDOWN, false, true, nullptr},
        {"left up", TRAY_ICON_ID, WM_LBUTTONUP, false, true, "Disable"},
        {"left double", TRAY_ICON_ID, WM_LBUTTONDBLCLK, false, true, nullptr},
        {"right down", TRAY_ICON_ID, WM_RBUTTONDOWN, false, true, nullptr},
        {"right up", TRAY_ICON_ID, WM_RBUTTONUP, false, true, "Disable"},
        {"right double", TRAY_ICON_ID, WM_RBUTTONDBLCLK, false, true, nullptr},
        {"middle down", TRAY_ICON_ID, kMiddleDown, false, true, nullptr},
        {"middle up", TRAY_ICON_ID, kMiddleUp, false, true, nullptr},
        {"middle double", TRAY_ICON_ID, kMiddleDouble, false, true, nullptr},
        {"another icon", TRAY_ICON_ID + 1, WM_LBUTTONUP, false, true, nullptr},
        {"stopped, left up", TRAY_ICON_ID, WM_LBUTTONUP, false, false, "Enable"},
        {"stopped, right up", TRAY_ICON_ID, WM_RBUTTONUP, false, false, "Enable"},
        {"blocked, left up", TRAY_ICON_ID, WM_LBUTTONUP, true, false, nullptr},
        {"blocked, right up", TRAY_ICON_ID, WM_RBUTTONUP, true, false, nullptr},
    };
    TempMachine machine;
    SRefreshFamily();
    AttachPtyPort(machine);
    ASSERT_EQ(RunDesk({"hw", "model", KNOWN_MODEL}).exitCode, 0);
    ASSERT_NO_FATAL_FAILURE(OpenControllerParts(machine));
    modelCode = 0;
    DetectModel();
    listening = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunDesk({"hw", "block", c.blocked ? "on" : "off"}).exitCode, 0);
        if (c.listens)
            StartListening();
        else
            StopListening();
        auto item = MenuFromTrayNotice(machine, c.iconId, c.mouse);
        if (!c.firstItem) {
            EXPECT_FALSE(item) << item->text;
        } else {
            ASSERT_TRUE(item);
            EXPECT_NE(item->text.find(c.firstItem), std::string::npos) << item->text;
            EXPECT_EQ(item->command, static_cast<uint32_t>(c.listens ? IDM_DISABLE : IDM_ENABLE));
        }
        EXPECT_TRUE(layer::ListMenuRecords(machine.Folder()).empty());
    }
    StopListening();
    CloseControllerParts();
    SRefreshFamily();
}

// Both tray icons carry the three images, drawn by rule: every pixel a
// palette entry, a body that hides part of the square, and a picture that
// tells listening from switched off at every size.
TEST(Tray, BothIconsHoldTheirThreeImages) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    auto enabled = layer::IconImages(LoadIconA(self, MAKEINTRESOURCEA(IDI_ENABLED)));
    auto disabled = layer::IconImages(LoadIconA(self, MAKEINTRESOURCEA(IDI_DISABLED)));
    for (const auto* images : {&enabled, &disabled}) {
        EXPECT_EQ(layer::IconImagesText(*images), "32x32x16 32x32x256 16x16x16");
        for (const layer::IconImage& image : *images) {
            SCOPED_TRACE(layer::IconImagesText({image}));
            const size_t area = static_cast<size_t>(image.width) * image.height;
            ASSERT_EQ(image.palette.size(), static_cast<size_t>(image.colours));
            ASSERT_EQ(image.pixels.size(), area);
            ASSERT_EQ(image.mask.size(), area);
            size_t opaque = 0;
            for (size_t i = 0; i < area; ++i) {
                EXPECT_LT(image.pixels[i], image.colours);
                opaque += image.mask[i] == 0;
            }
            EXPECT_GT(opaque, area / 4);
            EXPECT_LT(opaque, area);
        }
    }
    ASSERT_EQ(enabled.size(), disabled.size());
    for (size_t i = 0; i < enabled.size(); ++i)
        EXPECT_NE(enabled[i].pixels, disabled[i].pixels) << "image " << i;
}

// A machine with the remote on a pseudo-terminal, the known model, and the
// product's files in its program folder, as the installer leaves them.
class InstalledController {
  public:
    explicit InstalledController(bool is9x = false)
        : machine_(is9x ? testing_support::Family9x() : testing_support::FamilyNt()) {
        AttachPtyPort(machine_, is9x);
        folder_ = machine_.C("Program Files/Pemvo/Kestrand");
        fs::create_directories(folder_);
        for (const auto& entry : fs::directory_iterator(KESTRAND_SOURCE_DIR "/package"))
            fs::copy_file(entry.path(), folder_ / entry.path().filename());
        fs::copy_file(testing_support::BinPath("kestrand.exe"), folder_ / "kestrand.exe");
        RunDesk({"reg", "set", DESK_UNINSTALL_KEY, "DisplayName", "Kestrand"});
        RunDesk({"hw", "model", KNOWN_MODEL});
    }
    std::string Program() const { return (folder_ / "kestrand.exe").string(); }
    const fs::path& Folder() const { return folder_; }
    const TempMachine& Machine() const { return machine_; }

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
    auto icons = layer::ListTrayRecords(installed.Machine().Folder());
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].images, "32x32x16 32x32x256 16x16x16");

    ASSERT_EQ(RunDesk({"remote", "up"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageUp") == 2; }));

    ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Disable") != std::string::npos; }));
    ASSERT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("132"));
    EXPECT_EQ(Count(Desk({"journal", "driver"}), "reception off"), 1);
    // The icon changes before the choice is written to the registry.
    EXPECT_TRUE(WaitFor([] {
        return Desk({"reg", "get", DESK_UNINSTALL_KEY, "Enable"}).find('0') != std::string::npos;
    }));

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
    EXPECT_NE(RunDesk({"reg", "get", DESK_UNINSTALL_KEY, "Enable"}).exitCode, 0);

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

// logind on a private bus standing in for the system bus: it owns logind's
// name and sends what logind sends around a suspend.
class TestLogind {
  public:
    explicit TestLogind(const testing_support::PrivateBus& bus) : connection_(bus.Connect()) {}
    ~TestLogind() {
        if (connection_)
            g_object_unref(connection_);
    }
    TestLogind(const TestLogind&) = delete;
    TestLogind& operator=(const TestLogind&) = delete;

    bool OwnName() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return false;
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer == 1;  // the primary owner
    }
    bool PrepareForSleep(bool start) {
        if (!connection_ ||
            !g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "PrepareForSleep",
                                           g_variant_new("(b)", start), nullptr))
            return false;
        return g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

  private:
    GDBusConnection* connection_;
};

TEST(Controller, AResumeLogindAnnouncesSendsTheStartRequestAgain) {
    testing_support::PrivateBus system;
    if (!system.Running())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system.Address().c_str(), 1);
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_TRUE(WaitFor([] {
        return Desk({"journal", "power"}).find("watch") != std::string::npos;
    }));

    TestLogind logind(system), impostor(system);
    ASSERT_TRUE(logind.OwnName());
    // Another client's signal is no resume, nor is the one before a suspend.
    ASSERT_TRUE(impostor.PrepareForSleep(false));
    ASSERT_TRUE(logind.PrepareForSleep(true));
    ASSERT_TRUE(logind.PrepareForSleep(false));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "driver"}), "reception on") == 2; }));
    EXPECT_EQ(Count(Desk({"journal", "power"}), "resume"), 1);

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_EQ(Count(Desk({"journal", "driver"}), "reception on"), 2);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The system bus restarted under the running controller: its resume watch
// is said lost, made again on the new bus, and logind's resume still reaches
// the window.
TEST(Controller, AResumeStillReachesItAfterTheSystemBusRestarts) {
    testing_support::PrivateBus system;
    if (!system.Running())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system.Address().c_str(), 1);
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "power"}), "watch") == 1; }));

    ASSERT_TRUE(system.Restart());
    ASSERT_TRUE(WaitFor([] {
        return Count(Desk({"journal", "power"}), "watch") == 2;
    })) << Desk({"journal", "power"});
    EXPECT_EQ(Count(Desk({"journal", "power"}), "lost\tsystem bus"), 1);

    TestLogind logind(system);
    ASSERT_TRUE(logind.OwnName());
    ASSERT_TRUE(logind.PrepareForSleep(false));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "driver"}), "reception on") == 2; }));
    EXPECT_EQ(Count(Desk({"journal", "power"}), "resume"), 1);

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(Controller, WithoutASystemBusItRunsAndSaysNothingOfIt) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
    EXPECT_EQ(Desk({"journal", "power"}), "");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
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

// Sets an environment variable for one test; children started meanwhile
// inherit it.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
};

// The driver's requests in the order the journal has them, each as "REQUEST
// NOTE" (IOCTL_ prefix dropped), from the entry `from` on.
std::vector<std::string> DriverRequests(const TempMachine& machine, size_t from = 0) {
    std::vector<std::string> requests;
    size_t i = 0;
    for (const auto& entry : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (entry.kind != "driver" || entry.fields.size() < 2 ||
            entry.fields[0].rfind("IOCTL_", 0) != 0)
            continue;
        if (i++ >= from)
            requests.push_back(entry.fields[0].substr(6) + " " + entry.fields[1]);
    }
    return requests;
}

// The request that follows the first probe answering `answer`; "" when there
// is none yet.
std::string AfterFirstProbe(const std::vector<std::string>& requests, const std::string& answer) {
    for (size_t i = 0; i + 1 < requests.size(); ++i)
        if (requests[i] == "PORT_IO " + answer)
            return requests[i + 1];
    return "";
}

// The poll as the program runs it, its period shortened through the layer's
// test hook: the first probe that finds the bit set is followed at once by
// the stop request, the first that finds it clear by the start request, so
// the listener follows the bit within one period.
TEST(Controller, ThePollFollowsTheBlockingBitWithinOnePeriod) {
    InstalledController installed;
    ScopedVariable shortPoll(layer::kTestPeriodVariable, "100");
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    const TempMachine& machine = installed.Machine();

    size_t mark = DriverRequests(machine).size();
    ASSERT_EQ(RunDesk({"hw", "block", "on"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("132"));
    EXPECT_EQ(AfterFirstProbe(DriverRequests(machine, mark), "0x00000020"),
              "STOP_RECEIVER reception off");

    mark = DriverRequests(machine).size();
    ASSERT_EQ(RunDesk({"hw", "block", "off"}).exitCode, 0);
    ASSERT_TRUE(TrayShows("131"));
    EXPECT_EQ(AfterFirstProbe(DriverRequests(machine, mark), "0x00000000"),
              "START_RECEIVER reception on");
    ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "up"}).err.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageUp") == 2; }));

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

// A driver that fails every request, from the start or from the middle of a
// session: no message (the requests' results are not used), the model goes
// unrecognised or the probe reads "not blocked", the menu and the keys keep
// working, and WM_CLOSE still ends the program with 0.
TEST(Controller, ADriverFailingEveryRequestLeavesItWorking) {
    for (bool fromTheStart : {true, false}) {
        SCOPED_TRACE(fromTheStart ? "failing from the start" : "failing from the middle");
        InstalledController installed;
        ScopedVariable shortPoll(layer::kTestPeriodVariable, "100");
        if (fromTheStart) {
            ASSERT_EQ(RunDesk({"hw", "fail", "on"}).exitCode, 0);
        }
        RunningProgram controller(installed.Program(), {});
        ASSERT_TRUE(TrayShows("131"));
        if (!fromTheStart) {
            ASSERT_EQ(RunDesk({"hw", "fail", "on"}).exitCode, 0);
        }
        // Several polls pass with every probe failing.
        size_t mark = DriverRequests(installed.Machine()).size();
        ASSERT_TRUE(WaitFor(
            [&] { return fromTheStart || DriverRequests(installed.Machine(), mark).size() >= 3; }));

        ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
        ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Disable") != std::string::npos; }));
        ASSERT_EQ(RunDesk({"menu", "pick", "Disable"}).exitCode, 0);
        ASSERT_TRUE(TrayShows("132"));
        ASSERT_EQ(RunDesk({"tray", "click"}).exitCode, 0);
        ASSERT_TRUE(WaitFor([] { return Desk({"menu"}).find("Enable") != std::string::npos; }));
        ASSERT_EQ(RunDesk({"menu", "pick", "Enable"}).exitCode, 0);
        ASSERT_TRUE(TrayShows("131"));
        ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "down"}).err.empty(); }));
        ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageDown") == 2; }));

        std::vector<std::string> requests = DriverRequests(installed.Machine(), mark);
        EXPECT_NE(std::find(requests.begin(), requests.end(), "STOP_RECEIVER error 31"),
                  requests.end());
        EXPECT_EQ(Desk({"journal", "msgbox"}), "");

        ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
        EXPECT_EQ(controller.Wait(), 0);
        EXPECT_EQ(TrayIcon(), "");
    }
}

// A missing driver file: on the NT family the service cannot start, the
// device never opens, and after three attempts about a second apart the
// controller says so and ends with 0; on the 9x family the VxD cannot load
// and it says so at once. No window, no tray icon is left behind.
TEST(Controller, AMissingDriverFileGivesItsMessageAndEnds) {
    struct Case {
        bool is9x;
        const char* file;
        const char* message;
    } cases[] = {
        {false, "Kestrand.sys", "Can not load driver Kestrand.sys"},
        {true, "Kestrand.vxd", "Can not load driver Kestrand.vxd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        InstalledController installed(c.is9x);
        fs::remove(installed.Folder() / c.file);
        RunningProgram controller(installed.Program(), {});
        EXPECT_EQ(controller.Wait(), 0);
        std::string boxes = Desk({"journal", "msgbox"});
        EXPECT_NE(boxes.find(c.message), std::string::npos) << boxes;
        EXPECT_NE(boxes.find("Kestrand"), std::string::npos);
        EXPECT_EQ(TrayIcon(), "");
        EXPECT_EQ(Count(Desk({"windows"}), "Kestrand Control"), 0);
    }
}

// The tray icon of the program `pid`, and it alone, is published.
bool TrayOfOnly(int pid) {
    return WaitFor([&] {
        std::string tray = Desk({"tray"});
        return tray.find(std::to_string(pid) + "\t") != std::string::npos && Count(tray, "\n") == 2;
    });
}

// A controller killed outright leaves its records, its port's record and the
// running driver service behind; the next one ignores the stale records,
// finds the service and uses it, publishes its icon and injects keys. Killed
// KESTRAND_CONTROLLER_KILLS times in a row (2 in CI; more by hand).
TEST(Controller, AfterAKilledControllerTheNextStartsNormally) {
    const char* text = std::getenv("KESTRAND_CONTROLLER_KILLS");
    const int kills = text ? std::atoi(text) : 2;
    InstalledController installed;
    for (int i = 0; i < kills; ++i) {
        RunningProgram killed(installed.Program(), {});
        ASSERT_TRUE(TrayOfOnly(killed.Pid())) << "start " << i << ": " << Desk({"tray"});
        kill(killed.Pid(), SIGKILL);
        EXPECT_EQ(killed.Wait(), -1);
    }
    RunningProgram next(installed.Program(), {});
    ASSERT_TRUE(TrayOfOnly(next.Pid())) << Desk({"tray"});
    EXPECT_EQ(TrayIcon(), "131");
    // Class and title of the one window.
    EXPECT_EQ(Count(Desk({"windows"}), "Kestrand Control\tKestrand Control"), 1);
    ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "up"}).err.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageUp") == 2; }));
    EXPECT_EQ(Desk({"msgbox"}).find('\n'), Desk({"msgbox"}).rfind('\n'));
    std::printf("%d controllers killed, the next started normally\n", kills);

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_EQ(TrayIcon(), "");
}

// Two controllers started at the same instant, as the log-on start and
// another may be, with the race between the window search and the window
// widened through the layer's test hook: each round one runs with its one
// tray icon and the other ends at once with 0, without a box.
// KESTRAND_RACE_ROUNDS rounds (20 in CI).
TEST(Controller, TwoStartsAtTheSameInstantLeaveOneRunning) {
    const char* text = std::getenv("KESTRAND_RACE_ROUNDS");
    const int rounds = text ? std::atoi(text) : 20;
    InstalledController installed;
    ScopedVariable wideRace(layer::kTestNoWindowDelayVariable, "300");
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunningProgram first(installed.Program(), {});
        RunningProgram second(installed.Program(), {});
        std::optional<int> code;
        RunningProgram* survivor = nullptr;
        ASSERT_TRUE(WaitFor(
            [&] {
                if ((code = first.Wait(std::chrono::milliseconds(0))))
                    survivor = &second;
                else if ((code = second.Wait(std::chrono::milliseconds(0))))
                    survivor = &first;
                return survivor != nullptr;
            },
            std::chrono::seconds(5)))
            << "both run: " << Desk({"tray"});
        EXPECT_EQ(*code, 0);
        ASSERT_TRUE(TrayOfOnly(survivor->Pid())) << Desk({"tray"});
        EXPECT_EQ(Desk({"journal", "msgbox"}), "");
        ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
        EXPECT_EQ(survivor->Wait(), 0);
    }
}

// The receiver pulled out and plugged in again while the controller runs:
// the next press gives its key within a second, with no Disable/Enable, and
// the journal has the loss and the return once each.
TEST(Controller, ARePluggedReceiverWorksAgainWithoutTheUser) {
    InstalledController installed;
    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(TrayShows("131"));
    ASSERT_TRUE(WaitFor([] { return RunDesk({"remote", "up"}).err.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageUp") == 2; }));

    ASSERT_EQ(RunDesk({"remote", "unplug"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"journal", "serial"}), "\tlost\t") == 1; }));
    ASSERT_EQ(RunDesk({"remote", "plug"}).err, "");
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(RunDesk({"remote", "down"}).err, "");
    ASSERT_TRUE(WaitFor([] { return Count(Desk({"keys"}), "PageDown") == 2; }));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    std::printf("plugged in again: the press's key seen after %.3f s\n", took);
    EXPECT_LT(took, 1.0);
    std::string serial = Desk({"journal", "serial"});
    EXPECT_EQ(Count(serial, "\tlost\t"), 1) << serial;
    EXPECT_EQ(Count(serial, "\tback\t"), 1) << serial;
    EXPECT_EQ(TrayIcon(), "131");
    EXPECT_EQ(Desk({"journal", "msgbox"}), "");

    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

}  // namespace
