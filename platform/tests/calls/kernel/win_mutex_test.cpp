// Named mutexes: a name exists while a handle to it is open, and its lock
// file stays in the machine's run folder, private, whatever the name holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;

// Walks one name through its life: the first creation reports ERROR_SUCCESS, every later creation
// of the same name reports ERROR_ALREADY_EXISTS while any handle to it is open, and once the last
// handle closes the name starts fresh.
TEST(NamedMutex, TheNameExistsWhileAHandleIsOpen) {
    TempMachine machine;
    HANDLE first = CreateMutexA(nullptr, FALSE, "Kestrand Control Instance");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // Asking for initial ownership of an existing name still returns a handle; the ReleaseMutex
    // below is expected to succeed because this handle took ownership.
    HANDLE second = CreateMutexA(nullptr, TRUE, "Kestrand Control Instance");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // A different name is independent of the first, so its creation reports ERROR_SUCCESS even
    // while the first name is held.
    HANDLE other = CreateMutexA(nullptr, FALSE, "another name");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ReleaseMutex(second));

    // The name lives on in the second handle after the first has gone.
    EXPECT_TRUE(CloseHandle(first));
    // Only the first handle has been closed; the second still holds the name, so this creation
    // sees it as existing.
    HANDLE third = CreateMutexA(nullptr, FALSE, "Kestrand Control Instance");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_TRUE(CloseHandle(second));

    // Second and third are both closed and other holds a different name, so nothing holds this
    // name and it is created anew.
    HANDLE again = CreateMutexA(nullptr, FALSE, "Kestrand Control Instance");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(CloseHandle(other));

    // Once closed, the handle is no longer valid, so releasing through it fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReleaseMutex(again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Both a null and an empty name give unnamed mutexes: two creations in a row each succeed, and the
// second must not report ERROR_ALREADY_EXISTS.
TEST(NamedMutex, UnnamedOnesAreAlwaysNew) {
    TempMachine machine;
    for (LPCSTR name : {static_cast<LPCSTR>(nullptr), ""}) {
        HANDLE a = CreateMutexA(nullptr, FALSE, name);
        HANDLE b = CreateMutexA(nullptr, FALSE, name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        CloseHandle(a);
        CloseHandle(b);
    }
}

TEST(NamedMutex, AnyNameStaysAPrivateFileOfTheRunFolder) {
    TempMachine machine;
    // The name holds a parent step, slashes, a backslash, a dot and a colon; none of them may
    // shape the host path of the lock file.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "../a/b.c\\d:e");
    ASSERT_NE(mutex, nullptr);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(machine.Paths().RunFolder())) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 is a prefix test, so only files starting with "mutex-" are
        // counted.
        if (name.rfind("mutex-", 0) != 0)
            continue;
        ++files;
        EXPECT_EQ(name.find('.'), std::string::npos) << name;
        struct stat st;
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(files, 1u);
    // A name starting with "../a" must not have made a folder a beside the run folder in the
    // machine's folder.
    EXPECT_FALSE(fs::exists(machine.Folder() / "a"));
    CloseHandle(mutex);
}

}  // namespace
