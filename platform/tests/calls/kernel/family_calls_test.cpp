// What the machine's family lacks, asked by every call it concerns: on the 9x
// family each unit's wide calls (and the service manager) fail alike, having
// done nothing; on the NT family they work.
#include "platform/calls/kernel/family_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

using testing_support::TempMachine;

struct Call {
    const char* name;
    // Makes the call; its result says whether it did its work, *error the
    // code it reported (GetLastError, or what a registry call returns).
    std::function<bool(DWORD* error)> make;
};

const Call kCalls[] = {
    {"GetEnvironmentVariableW",
     [](DWORD* error) {
         WCHAR buffer[8];
         DWORD n = GetEnvironmentVariableW(u"HOME", buffer, 8);
         *error = GetLastError();
         return n != 0;
     }},
    {"CreateDirectoryW",
     [](DWORD* error) {
         BOOL ok = CreateDirectoryW(u"C:\\made", nullptr);
         *error = GetLastError();
         return ok != FALSE;
     }},
    {"LoadMenuW",
     [](DWORD* error) {
         HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(1));
         *error = GetLastError();
         return menu != nullptr;
     }},
    {"GetWindowsDirectoryW",
     [](DWORD* error) {
         WCHAR buffer[MAX_PATH];
         UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
         *error = GetLastError();
         return n != 0;
     }},
    {"RegOpenKeyW",
     [](DWORD* error) {
         HKEY key = nullptr;
         *error = static_cast<DWORD>(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &key));
         if (key)
             RegCloseKey(key);
         return *error == ERROR_SUCCESS;
     }},
    {"OpenSCManagerA",
     [](DWORD* error) {
         SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
         *error = GetLastError();
         if (manager)
             CloseServiceHandle(manager);
         return manager != nullptr;
     }},
};

TEST(FamilyCalls, The9xFamilyRefusesWideCallsAndTheServiceManagerAlike) {
    TempMachine machine(testing_support::Family9x());
    EXPECT_TRUE(layer::WideCallsMissing());
    EXPECT_TRUE(layer::ServiceManagerMissing());
    for (const Call& c : kCalls) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        DWORD error = ERROR_SUCCESS;
        EXPECT_FALSE(c.make(&error));
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    }
    EXPECT_FALSE(fs::exists(machine.Folder() / "c" / "made"));  // refused before any work
}

TEST(FamilyCalls, TheNtFamilyHasThem) {
    TempMachine machine(testing_support::FamilyNt());
    EXPECT_FALSE(layer::WideCallsMissing());
    EXPECT_FALSE(layer::ServiceManagerMissing());
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(layer::RefuseWideCall());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    for (const Call& c : kCalls) {
        SCOPED_TRACE(c.name);
        DWORD error = ERROR_SUCCESS;
        c.make(&error);
        EXPECT_NE(error, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    }
}

}  // namespace
