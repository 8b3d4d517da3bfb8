// The service manager: the service table in the registry, starting and
// stopping a kernel driver, deletion of a running service, and the family
// without a service manager.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;

const char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KESTRAND";

// A driver file on drive C: and its drive path.
std::u16string PutDriverFile(const TempMachine& machine) {
    // The folder has to exist first, because the stream does not create parent folders. The file
    // only has to be present on drive C:, so any content will do.
    fs::create_directories(machine.C("Kestrand"));
    std::ofstream(machine.C("Kestrand/Kestrand.sys")) << "driver";
    // Returns the drive form of the same file, which is what the service records as its image
    // path.
    return u"C:\\Kestrand\\Kestrand.sys";
}

// Every test creates the same name with the same kernel-driver, demand-start and normal-error
// settings, so only the image path varies. The remaining arguments are null: no load-order group,
// tag, dependencies or account.
SC_HANDLE Create(SC_HANDLE manager, const std::u16string& imagePath) {
    return CreateServiceW(manager, u"KESTRAND", u"KESTRAND", SERVICE_ALL_ACCESS,
                          SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                          imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Reports only whether the service's key can be opened, and closes it right away so the check
// leaves no handle behind.
bool ServiceKeyExists() {
    HKEY key;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, kServiceKey, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Failures are recorded without stopping the test and name the value that failed. The value is
// still returned, so a missing value reads as 0.
DWORD ReadDword(HKEY key, const char16_t* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS)
        << layer::WideToUtf8(name);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    return value;
}

// The buffer holds 260 UTF-16 units, so size is 520 bytes. Zero-filling it keeps a shorter value
// null-terminated, and the returned string stops at the first null.
std::u16string ReadText(HKEY key, const char16_t* name) {
    char16_t text[260] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    return text;
}

// Gives the current state only; other status fields are dropped.
DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    return status.dwCurrentState;
}

// Opening the device name works only while the driver is running, which makes this a check from
// outside the service calls. On failure the last error from CreateFileA is left in place, and the
// second test reads it.
bool DeviceOpens() {
    HANDLE h = CreateFileA("\\\\.\\KESTRAND", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

TEST(Service, CreateStartStopDeleteKeepsTheTableInTheRegistry) {
    TempMachine machine;
    const std::u16string image = PutDriverFile(machine);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);

    // Before creation the name is unknown, so opening it fails with does-not-exist instead of
    // returning a handle.
    EXPECT_EQ(OpenServiceW(manager, u"KESTRAND", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    SC_HANDLE service = Create(manager, image);
    ASSERT_NE(service, nullptr);
    {
        HKEY key;
        ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, kServiceKey, &key), ERROR_SUCCESS);
        // 1, 3 and 1 are the registry forms of SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START and
        // SERVICE_ERROR_NORMAL passed by Create.
        EXPECT_EQ(ReadDword(key, u"Type"), 1u);
        EXPECT_EQ(ReadDword(key, u"Start"), 3u);
        EXPECT_EQ(ReadDword(key, u"ErrorControl"), 1u);
        EXPECT_EQ(ReadText(key, u"ImagePath"), image);
        EXPECT_EQ(ReadText(key, u"DisplayName"), u"KESTRAND");
        RegCloseKey(key);
    }
    // A second create of an existing name is refused, not merged, and the first handle stays
    // valid.
    EXPECT_EQ(Create(manager, image), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(DeviceOpens());
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(DeviceOpens());
    // Starting a running service is refused with ERROR_SERVICE_ALREADY_RUNNING; this is the
    // refusal the journal check looks for below.
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Another handle (names ignore case) sees the same service.
    SC_HANDLE again = OpenServiceW(manager, u"kestrand", SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(State(again), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(CloseServiceHandle(again));

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(DeviceOpens());
    // Stopping an already stopped service fails rather than succeeding silently.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    // The service is stopped here, so deletion removes its key at once; the third test covers
    // deletion while running.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_EQ(OpenServiceW(manager, u"KESTRAND", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_TRUE(CloseServiceHandle(manager));

    // Every call is journaled with its outcome.
    bool sawStart = false, sawRefusal = false;
    // Only service entries are checked, and each must match all three fields exactly. The refusal
    // shows as error 1056, the numeric value of ERROR_SERVICE_ALREADY_RUNNING.
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile())) {
        if (e.kind != "service")
            continue;
        sawStart =
            sawStart || e.fields == std::vector<std::string>{"StartService", "KESTRAND", "ok"};
        sawRefusal = sawRefusal ||
                     e.fields == std::vector<std::string>{"StartService", "KESTRAND", "error 1056"};
    }
    EXPECT_TRUE(sawStart);
    EXPECT_TRUE(sawRefusal);
}

TEST(Service, StartWithoutItsDriverFileFailsAndTheDeviceStaysClosed) {
    TempMachine machine;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = Create(manager, u"C:\\Kestrand\\Kestrand.sys");
    ASSERT_NE(service, nullptr);
    // With no file at the image path, the start fails with ERROR_FILE_NOT_FOUND and the state
    // stays stopped.
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(DeviceOpens());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Once the file is there, the same service starts.
    PutDriverFile(machine);
    // The failed start left the service record usable, so no new create is needed.
    EXPECT_TRUE(StartServiceA(service, 0, nullptr));
    EXPECT_TRUE(DeviceOpens());
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(Service, ARunningServiceDeletedGoesWhenItStops) {
    TempMachine machine;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = Create(manager, PutDriverFile(machine));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));

    // Deletion succeeds while the driver runs, but only marks the service: its key and device stay
    // until it stops.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_TRUE(ServiceKeyExists());
    EXPECT_TRUE(DeviceOpens());
    // While marked, both a second delete and a create of the same name fail with
    // ERROR_SERVICE_MARKED_FOR_DELETE.
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(Create(manager, u"C:\\Kestrand\\Kestrand.sys"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));

    SERVICE_STATUS status;
    // Stopping a marked service finishes the deletion, removing the key and closing the device in
    // the same call.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_FALSE(DeviceOpens());
    // The service is gone, so a new one of that name can be made.
    SC_HANDLE fresh = Create(manager, u"C:\\Kestrand\\Kestrand.sys");
    EXPECT_NE(fresh, nullptr);
    EXPECT_TRUE(DeleteService(fresh));
    CloseServiceHandle(fresh);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(Service, AStartedDriverOutlivesItsHandlesAndIsFoundAgain) {
    TempMachine machine;
    const std::u16string image = PutDriverFile(machine);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = Create(manager, image);
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    // Closing every handle neither stops nor forgets the running driver.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    layer::ForgetCurrentMachine();  // as a new process would find the machine
    EXPECT_TRUE(DeviceOpens());
    // An empty machine name and the ServicesActive database name are accepted as the local
    // manager, like the null arguments in the other tests.
    manager = OpenSCManagerA("", "ServicesActive", SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    service = OpenServiceW(manager, u"KESTRAND", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    // The state comes back from the machine as it was left, not from any handle of this process.
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(Service, BadHandlesAndArgumentsFailCleanly) {
    TempMachine machine;
    SERVICE_STATUS status;
    // The value is one that no call returned, so it matches no open handle.
    const SC_HANDLE bogus = reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x7777));
    EXPECT_FALSE(StartServiceA(bogus, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null handle fails the same way as an unknown one.
    EXPECT_FALSE(ControlService(nullptr, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DeleteService(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseServiceHandle(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenServiceW(bogus, u"KESTRAND", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // A manager handle is not a service handle, and a closed handle is gone.
    EXPECT_FALSE(StartServiceA(manager, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null image path is refused with ERROR_INVALID_PARAMETER before anything is created.
    EXPECT_EQ(CreateServiceW(manager, u"KESTRAND", u"KESTRAND", SERVICE_ALL_ACCESS,
                             SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A backslash makes the name invalid, which differs from the does-not-exist error for a
    // well-formed unknown name.
    EXPECT_EQ(OpenServiceW(manager, u"a\\b", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_TRUE(CloseServiceHandle(manager));
    // A handle closed once is no longer known, so closing it again fails.
    EXPECT_FALSE(CloseServiceHandle(manager));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Only the local machine is served; a remote name yields no manager.
    EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
}

TEST(Service, The9xFamilyHasNoServiceManager) {
    TempMachine machine(testing_support::Family9x());
    // On this family every call fails with ERROR_CALL_NOT_IMPLEMENTED. This holds even with null
    // handles, which elsewhere give ERROR_INVALID_HANDLE, so the family check comes before handle
    // checks.
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(OpenServiceW(nullptr, u"KESTRAND", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_FALSE(StartServiceA(nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

}  // namespace
