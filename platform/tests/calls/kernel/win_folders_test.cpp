// Folders made and refused: names found without regard to case, a trailing
// backslash, a name a file or folder holds, a missing parent.
#include "platform/calls/kernel/win_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_files.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;
using testing_support::WriteHost;

TEST(CreateDirectory, NewExistingAndBlockedNames) {
    TempMachine machine;
    WriteHost(machine.C("taken/file.txt"), "x");
    struct Case {
        std::u16string path;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {u"C:\\fresh", TRUE, 0},
        {u"C:\\Fresh\\inner\\", TRUE, 0},  // found case-insensitively; trailing backslash
        {u"C:\\TAKEN", FALSE, ERROR_ALREADY_EXISTS},
        {u"C:\\taken\\file.txt", FALSE, ERROR_ALREADY_EXISTS},  // a file holds the name
        {u"C:\\no\\such\\parent", FALSE, ERROR_PATH_NOT_FOUND},
        {u"C:\\taken\\file.txt\\sub", FALSE, ERROR_PATH_NOT_FOUND},  // a file where a folder goes
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateDirectoryW(c.path.c_str(), nullptr), c.ok) << layer::WideToUtf8(c.path);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << layer::WideToUtf8(c.path);
        }
    }
    EXPECT_TRUE(fs::is_directory(machine.C("fresh/inner")));
    EXPECT_TRUE(fs::is_regular_file(machine.C("taken/file.txt")));
}

}  // namespace
