// The controller's side of the driver, against the layer's simulated driver
// and service manager.
#include "controller/driver_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "src3/family.h"
#include "src3/file.h"
#include "src3/registry.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::TempMachine;

// Counts the journal entries of the given kind that have at least one field containing `word`. The
// break makes each entry count once, so an entry whose fields hold "StartService" twice adds 1.
int CountJournal(const TempMachine& machine, const std::string& kind, const std::string& word) {
    int n = 0;
    for (const auto& entry : testing_support::JournalEntries(machine, kind)) {
        for (const std::string& field : entry.fields)
            if (field.find(word) != std::string::npos) {
                ++n;
                break;
            }
    }
    return n;
}

// Each test gets a fresh simulated machine, NT family by default. The driver globals modelCode and
// driverHandle are reset so that no test sees another test's driver state.
class Driver : public ::testing::Test {
  protected:
    // The old machine is destroyed before the new one is built. SRefreshFamily then runs, so the
    // layer picks up the new family; Use(true) in the middle of a test switches to 9x.
    void Use(bool is9x) {
        machine_.reset();
        machine_ = std::make_unique<TempMachine>(is9x ? testing_support::Family9x()
                                                      : testing_support::FamilyNt());
        SRefreshFamily();
        modelCode = 0;
        driverHandle = INVALID_HANDLE_VALUE;
    }
    void SetUp() override { Use(false); }
    // UnloadDriver runs while the machine still exists, because it works on that machine's service
    // manager. The family is refreshed once the machine is gone.
    void TearDown() override {
        UnloadDriver();
        modelCode = 0;
        machine_.reset();
        SRefreshFamily();
    }
    const TempMachine& machine() const { return *machine_; }
    // Prepends "hw" to the arguments. A nonzero exit fails the test and shows the desk's stderr,
    // but the assertion returns only from this helper.
    void Hw(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"hw"};
        all.insert(all.end(), args.begin(), args.end());
        auto result = RunDesk(all);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    // A driver file on drive C: and a service left by an earlier run for it.
    void LoadFromC() {
        fs::create_directories(machine().C("drv"));
        std::ofstream(machine().C("drv/KESTRAND.sys")) << "driver";
        // The service is registered but not started, so LoadDriver has to start it from the C:
        // path.
        ExistingService(u"C:\\drv\\KESTRAND.sys", false);
        ASSERT_TRUE(LoadDriver());
    }
    // A service left by an earlier run, its driver file at `path`.
    void ExistingService(const char16_t* path, bool running) {
        // Creates a demand-start kernel driver service named KESTRAND whose ImagePath is `path`.
        // When `running` is true it is started here, so LoadDriver finds it already running.
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service =
            CreateServiceW(manager, u"KESTRAND", u"KESTRAND", SERVICE_ALL_ACCESS,
                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        if (running) {
            ASSERT_TRUE(StartServiceA(service, 0, nullptr));
        }
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    bool ServiceExists() {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // The handle is closed at once; only whether it was non-null is reported.
        SC_HANDLE service = OpenServiceW(manager, u"KESTRAND", SERVICE_ALL_ACCESS);
        if (service)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return service != nullptr;
    }

  private:
    std::unique_ptr<TempMachine> machine_;
};

TEST_F(Driver, LoadsFromTheProgramFolderAndUnloadRemovesTheService) {
    // The build ships the driver files beside the programs, this test's too;
    // started by a relative name its folder may not be found, as designed.
    SStrW folder = GetProgramFolder();
    // An empty folder means the program was started by a name that does not give its folder, so
    // the test is skipped.
    if (folder.Length() == 0)
        GTEST_SKIP() << "started by a name that does not give its folder";
    ASSERT_TRUE(LoadDriver());
    EXPECT_NE(driverHandle, INVALID_HANDLE_VALUE);
    SStrW imagePath;
    // LoadDriver must have registered the service at the program folder plus "\KESTRAND.sys".
    ASSERT_TRUE(SRegReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KESTRAND",
                               u"ImagePath", imagePath));
    EXPECT_EQ(std::u16string(imagePath.Text()), std::u16string(folder.Text()) + u"\\KESTRAND.sys");
    UnloadDriver();
    EXPECT_EQ(driverHandle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ServiceExists());
}

TEST_F(Driver, AnExistingRunningServiceIsUsedWithItsOldPath) {
    fs::create_directories(machine().C("old"));
    std::ofstream(machine().C("old/KESTRAND.sys")) << "driver";
    ExistingService(u"C:\\old\\KESTRAND.sys", true);
    ASSERT_TRUE(LoadDriver());
    // The one Create in the journal is the one made by ExistingService, so LoadDriver reused the
    // old service rather than creating another.
    EXPECT_EQ(CountJournal(machine(), "service", "Create"), 1);  // only ours above
}

TEST_F(Driver, ThreeAttemptsASecondApartThenTheMessage) {
    // The driver file is missing, so every start attempt fails.
    ExistingService(u"C:\\missing\\KESTRAND.sys", false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LoadDriver());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At least 2.9 s means about a second of waiting per attempt, three attempts in all. The 30 s
    // bound only catches a hang.
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(CountJournal(machine(), "msgbox", "Can not load driver Kestrand.sys"), 1);
    EXPECT_EQ(CountJournal(machine(), "service", "StartService"), 3);
}

TEST_F(Driver, UnloadWithoutADeviceStillRemovesTheService) {
    ExistingService(u"C:\\missing\\KESTRAND.sys", false);
    UnloadDriver();
    EXPECT_FALSE(ServiceExists());
}

TEST_F(Driver, TheVxdLoadsFromTheCurrentFolderOn9x) {
    Use(true);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_FALSE(LoadDriver());
    EXPECT_GE(CountJournal(machine(), "msgbox", "Can not load driver Kestrand.vxd"), 1);
    std::ofstream(machine().C("Kestrand.vxd")) << "driver";
    EXPECT_TRUE(LoadDriver());
}

TEST_F(Driver, OnlyTheExactModelTextIsKnown) {
    LoadFromC();
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"Pellamorra QX417     ", KNOWN_MODEL_CODE},
        {"pellamorra qx417     ", 0},
        {"Pellamorra QX417    ", 0},
        {"Pellamorra QX417      ", 0},
        {"", 0},
        {std::string(63, 'P'), 0},
    };
    for (const Case& c : cases) {
        // Reset before each case so that DetectModel asks the driver again.
        modelCode = 0;
        Hw({"model", c.text});
        DetectModel();
        EXPECT_EQ(modelCode, c.code) << "'" << c.text << "'";
    }
    // Once known, the model is not asked again.
    modelCode = KNOWN_MODEL_CODE;
    int asked = CountJournal(machine(), "driver", "IOCTL_READ_MODEL");
    // Six cases, each asked once, gives 6.
    EXPECT_EQ(asked, 6);
    DetectModel();
    EXPECT_EQ(CountJournal(machine(), "driver", "IOCTL_READ_MODEL"), asked);
}

TEST_F(Driver, TheBlockingProbe) {
    LoadFromC();
    // An unknown model: false, and the driver is not asked.
    Hw({"block", "on"});
    // modelCode is still 0 from the fixture, so the answer is false without any IOCTL_PORT_IO.
    EXPECT_FALSE(IsReceptionBlocked());
    EXPECT_EQ(CountJournal(machine(), "driver", "IOCTL_PORT_IO"), 0);

    Hw({"model", "Pellamorra QX417     "});
    DetectModel();
    ASSERT_EQ(modelCode, KNOWN_MODEL_CODE);
    EXPECT_TRUE(IsReceptionBlocked());
    Hw({"block", "off"});
    EXPECT_FALSE(IsReceptionBlocked());
    // A failing driver reads as not blocked, never as a stale answer.
    Hw({"block", "on"});
    // With the driver's calls failing, the result is false even though the block bit is still on.
    Hw({"fail", "on"});
    EXPECT_FALSE(IsReceptionBlocked());
}

TEST_F(Driver, StartAndStopRequestsReachTheDriver) {
    LoadFromC();
    SendStartRequest();
    SendStopRequest();
    // Each request appears exactly once in the driver's journal.
    EXPECT_EQ(CountJournal(machine(), "driver", "reception on"), 1);
    EXPECT_EQ(CountJournal(machine(), "driver", "reception off"), 1);
}

}  // namespace
