// The Windows folder, and Notepad started by its full path there as the
// installer starts it: the machine's viewer runs, given the quoted file.
#include "platform/calls/kernel/win_system_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_environment.h"
#include "platform/calls/kernel/win_files.h"
#include "platform/calls/kernel/win_process.h"
#include "platform/machine/machine.h"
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

namespace {

TEST(WindowsFolder, TheViewerGetsAUtf8CopyOfTheFile) {
    const struct {
        uint16_t lang;
        std::string written;  // in the machine's OEM code page
        std::string seen;
    } cases[] = {
        {0x0407, "Mit Kestrand bl\x84ttern Sie\r\n", "Mit Kestrand bl\xC3\xA4ttern Sie\r\n"},
        {0x0411, "\x83\x8A\x83\x82\x83\x52\x83\x93",
         "\xE3\x83\xAA\xE3\x83\xA2\xE3\x82\xB3\xE3\x83\xB3"},
        {0x0409, "Read me first.\n", "Read me first.\n"},
        // A file marked as UTF-8 is handed on as it is, without its mark.
        {0x0411, "\xEF\xBB\xBF\xE3\x83\xAA", "\xE3\x83\xAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        layer::Settings settings = testing_support::FamilyNt(c.lang);
        settings.viewer = "/bin/cat";
        TempMachine machine(settings);
        fs::create_directories(machine.C("setup/disk one"));
        testing_support::WriteHost(machine.C("setup/disk one/readme_us.txt"), c.written);
        ASSERT_EQ(StartAndWait(u"C:\\WINDOWS\\notepad.exe \"disk one\\readme_us.txt\""),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(ReadHost(machine.C("out.txt")), c.seen);
        // The file itself stays as it was written.
        EXPECT_EQ(ReadHost(machine.C("setup/disk one/readme_us.txt")), c.written);
    }
}

}  // namespace
