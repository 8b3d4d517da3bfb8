// The Windows folder, and Notepad started by its full path there as the
// installer starts it: the machine's viewer runs, given the quoted file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/calls/win_environment.h"
#include "platform/calls/win_files.h"
#include "platform/calls/win_process.h"
#include "platform/calls/win_system_folder.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHost;
using testing_support::TempMachine;

TEST(WindowsFolder, IsCWindowsAndExistsOnANewMachine) {
    TempMachine machine;
    WCHAR wide[MAX_PATH];
    ASSERT_EQ(GetWindowsDirectoryW(wide, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(wide), u"C:\\Windows");
    EXPECT_EQ(GetFileAttributesW(wide), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    char narrow[MAX_PATH];
    ASSERT_EQ(GetWindowsDirectoryA(narrow, MAX_PATH), 10u);
    EXPECT_EQ(std::string(narrow), "C:\\Windows");
    // Too small a buffer: the size needed, terminator included, and nothing written.
    char small[10] = "untouched";
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);
    EXPECT_EQ(std::string(small), "untouched");
    EXPECT_EQ(GetWindowsDirectoryW(nullptr, 0), 11u);
}

TEST(WindowsFolder, TheWideCallIsMissingOn9x) {
    TempMachine machine(testing_support::Family9x());
    WCHAR wide[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetWindowsDirectoryW(wide, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    char narrow[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(narrow, MAX_PATH), 10u);
    EXPECT_EQ(GetFileAttributesA(narrow), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

// Starts `line` from the folder C:\setup, its output going to C:\out.txt,
// and waits for it.
DWORD StartAndWait(std::u16string line) {
    HANDLE out = CreateFileW(u"C:\\out.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION info = {};
    BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                             nullptr, u"C:\\setup", &startup, &info);
    DWORD error = GetLastError();
    CloseHandle(out);
    if (!ok)
        return error;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return ERROR_SUCCESS;
}

TEST(WindowsFolder, NotepadByItsFullPathRunsTheViewerWithTheQuotedFile) {
    const std::u16string line = u"C:\\WINDOWS\\notepad.exe \"disk one\\readme_us.txt\"";
    // Without a viewer the request is recorded: the name as written and its full path.
    {
        TempMachine machine;
        fs::create_directories(machine.C("setup/disk one"));
        testing::internal::CaptureStdout();
        DWORD error = StartAndWait(line);
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(error, DWORD(ERROR_SUCCESS));
        EXPECT_EQ(printed, "disk one\\readme_us.txt\n");
        std::vector<layer::JournalEntry> viewed;
        for (auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
            if (e.kind == "viewer")
                viewed.push_back(e);
        ASSERT_EQ(viewed.size(), 1u);
        EXPECT_EQ(viewed[0].fields,
                  (std::vector<std::string>{"disk one\\readme_us.txt",
                                            "C:\\setup\\disk one\\readme_us.txt"}));
    }
    // With a viewer set, the viewer runs on the file's host path.
    layer::Settings settings;
    settings.viewer = "/bin/cat";
    TempMachine machine(settings);
    fs::create_directories(machine.C("setup/disk one"));
    std::ofstream(machine.C("setup/disk one/readme_us.txt")) << "Read me first.\n";
    ASSERT_EQ(StartAndWait(line), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(ReadHost(machine.C("out.txt")), "Read me first.\n");
}

}  // namespace
